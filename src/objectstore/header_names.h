// The names of the S3 headers the client writes or reads, beside HTTP's own (in
// transport/header_names.h, brought into this namespace so that either is named the same way).
// Header names match without regard to case; these are the spellings the client sends.
#pragma once

#include <string_view>

#include "transport/header_names.h"

namespace s3timer::objectstore {

using transport::kAuthorizationHeader;
using transport::kContentLengthHeader;
using transport::kContentMd5Header;
using transport::kContentTypeHeader;
using transport::kDateHeader;
using transport::kETagHeader;
using transport::kExpiresHeader;
using transport::kHostHeader;
using transport::kLastModifiedHeader;
using transport::kServerHeader;
using transport::kUserAgentHeader;

// Written by the signers.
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

}  // namespace s3timer::objectstore
