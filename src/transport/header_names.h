// The names of the headers that the transport and the object-store client write or read
// themselves: HTTP's own, then S3's. One list for both modules, in the lower of the two; the
// object-store client's files bring them in with `using namespace transport::header_names`.
// Header names match without regard to case; these are the spellings sent.
#pragma once

#include <string_view>

namespace s3timer::transport {
inline namespace header_names {

// HTTP's.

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

// S3's. // Written by the signers.
inline constexpr std::string_view kAmzDateHeader = "X-Amz-Date";
inline constexpr std::string_view kAmzSecurityTokenHeader = "X-Amz-Security-Token";
inline constexpr std::string_view kAmzContentSha256Header = "X-Amz-Content-Sha256";
inline constexpr std::string_view kAmzDecodedContentLengthHeader = "X-Amz-Decoded-Content-Length";

// Sent with some requests.
inline constexpr std::string_view kAmzCopySourceHeader = "X-Amz-Copy-Source";
inline constexpr std::string_view kAmzObjectLockEnabledHeader = "x-amz-bucket-object-lock-enabled";

// Read from answers.
inline constexpr std::string_view kAmzBucketRegionHeader = "x-amz-bucket-region";
inline constexpr std::string_view kAmzDeleteMarkerHeader = "X-Amz-Delete-Marker";
inline constexpr std::string_view kAmzExpirationHeader = "X-Amz-Expiration";
inline constexpr std::string_view kAmzHostIdHeader = "x-amz-id-2";
inline constexpr std::string_view kAmzReplicationStatusHeader = "X-Amz-Replication-Status";
inline constexpr std::string_view kAmzRequestIdHeader = "x-amz-request-id";
inline constexpr std::string_view kAmzRestoreHeader = "X-Amz-Restore";
inline constexpr std::string_view kAmzTaggingCountHeader = "X-Amz-Tagging-Count";
inline constexpr std::string_view kAmzTaggingHeader = "X-Amz-Tagging";
inline constexpr std::string_view kAmzVersionIdHeader = "X-Amz-Version-Id";
// User metadata headers begin with this.
inline constexpr std::string_view kAmzMetaPrefix = "X-Amz-Meta-";

}  // namespace header_names

}  // namespace s3timer::transport
