// AWS Signature Version 4 with a chunk-signed streaming body (STREAMING-AWS4-HMAC-SHA256-PAYLOAD):
// the request is signed as in the header form, and the body is then sent in chunks of 64 KiB,
// each framed with its size and a signature chained to the one before.
//
// Thread-safety: the functions are pure. A streaming body reader belongs to its one request and
// is not shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "objectstore/credentials.h"
#include "objectstore/digest.h"
#include "objectstore/sign_v4.h"
#include "transport/http.h"

namespace s3timer::objectstore {

inline constexpr std::string_view kStreamingPayload = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD";
inline constexpr int64_t kStreamingChunkSize = 65536;

// Encoded length of a streamed body of body_length bytes (chunk framing and signatures).
int64_t StreamingEncodedLength(int64_t body_length);

// Lower-case hexadecimal signature of one chunk of a streamed body, chained to the previous
// signature (the seed signature for the first chunk).
std::string ChunkSignature(const HmacSha256Key& signing_key, std::string_view timestamp,
                           std::string_view scope, std::string_view previous_signature,
                           std::string_view chunk);

// The streaming form. request.body is the payload (nullptr for an empty one) of body_length
// bytes. Adds X-Amz-Content-Sha256, X-Amz-Security-Token (only with a session token),
// X-Amz-Date, X-Amz-Decoded-Content-Length and Authorization. Afterwards request.body points to
// the returned reader, which produces the chunk-signed stream while it is read, and
// request.content_length is the encoded length. The caller keeps the reader alive while the
// request is sent. If the payload ends early, Read fails with
// "http: ContentLength=<n> with Body length <read>".
std::unique_ptr<transport::BodyReader> SignStreamingForm(transport::Request& request,
                                                         const Credentials& creds,
                                                         int64_t body_length, V4Signing& v4);

}  // namespace s3timer::objectstore
