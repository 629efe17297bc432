// The names of the headers that the signers write or read. Header names match without regard to
// case; these are the spellings the client sends.
#pragma once

#include <string_view>

namespace s3timer::objectstore {

// Written by the signers.
inline constexpr std::string_view kAuthorizationHeader = "Authorization";
inline constexpr std::string_view kAmzDateHeader = "X-Amz-Date";
inline constexpr std::string_view kAmzSecurityTokenHeader = "X-Amz-Security-Token";
inline constexpr std::string_view kAmzContentSha256Header = "X-Amz-Content-Sha256";
inline constexpr std::string_view kAmzDecodedContentLengthHeader = "X-Amz-Decoded-Content-Length";
inline constexpr std::string_view kDateHeader = "Date";

// Read by the signers: signed, left out of a signature, or taken into the string to sign.
inline constexpr std::string_view kContentMd5Header = "Content-Md5";
inline constexpr std::string_view kContentTypeHeader = "Content-Type";
inline constexpr std::string_view kHostHeader = "Host";
inline constexpr std::string_view kUserAgentHeader = "User-Agent";

}  // namespace s3timer::objectstore
