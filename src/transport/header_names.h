// The names of the HTTP headers that the transport and the object-store client write or read
// themselves. Header names match without regard to case; these are the spellings sent.
#pragma once

#include <string_view>

namespace s3timer::transport {

inline constexpr std::string_view kAcceptEncodingHeader = "Accept-Encoding";
inline constexpr std::string_view kAuthorizationHeader = "Authorization";
inline constexpr std::string_view kContentEncodingHeader = "Content-Encoding";
inline constexpr std::string_view kContentLengthHeader = "Content-Length";
inline constexpr std::string_view kContentMd5Header = "Content-Md5";
inline constexpr std::string_view kContentTypeHeader = "Content-Type";
inline constexpr std::string_view kCookieHeader = "Cookie";
inline constexpr std::string_view kCookie2Header = "Cookie2";
inline constexpr std::string_view kDateHeader = "Date";
inline constexpr std::string_view kETagHeader = "ETag";
inline constexpr std::string_view kExpiresHeader = "Expires";
inline constexpr std::string_view kHostHeader = "Host";
inline constexpr std::string_view kLastModifiedHeader = "Last-Modified";
inline constexpr std::string_view kLocationHeader = "Location";
inline constexpr std::string_view kProxyAuthorizationHeader = "Proxy-Authorization";
inline constexpr std::string_view kRangeHeader = "Range";
inline constexpr std::string_view kServerHeader = "Server";
inline constexpr std::string_view kSetCookieHeader = "Set-Cookie";
inline constexpr std::string_view kTransferEncodingHeader = "Transfer-Encoding";
inline constexpr std::string_view kUserAgentHeader = "User-Agent";
inline constexpr std::string_view kWwwAuthenticateHeader = "Www-Authenticate";

}  // namespace s3timer::transport
