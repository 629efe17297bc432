// Request signers: AWS Signature Version 4 in the Authorization header, Version 4 with a
// chunk-signed streaming body (STREAMING-AWS4-HMAC-SHA256-PAYLOAD), and Version 2 (HMAC-SHA1).
// The lower-level functions below the Signer compute each step on its own, so that published
// examples can be checked against them.
//
// Thread-safety: a Signer may be used from several threads at once; its only state is the
// cache of derived signing keys, guarded by a mutex that is held for the look-up alone. The
// free functions are pure. A streaming body reader belongs to its one request and is not
// shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "objectstore/credentials.h"
#include "objectstore/digest.h"
#include "transport/http.h"
#include "util/url.h"

namespace s3timer::objectstore {

using Clock = std::chrono::system_clock;

inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
inline constexpr std::string_view kStreamingPayload = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD";
inline constexpr int64_t kStreamingChunkSize = 65536;

class Signer {
 public:
  Signer() = default;
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // Version 4, header form. Adds X-Amz-Date, X-Amz-Security-Token (only with a session token)
  // and Authorization; rewrites request.url.query to its canonical form. The payload hash is
  // the request's X-Amz-Content-Sha256 header, or UNSIGNED-PAYLOAD when it has none. The host
  // signed is request.url.host (with its port when one was kept); the HTTP client adds Host and
  // Content-Length itself, so neither is in request.headers and Content-Length is not signed.
  void SignV4(transport::Request& request, const Credentials& creds, std::string_view region,
              Clock::time_point now);

  // Version 4, streaming form. request.body is the payload (nullptr for an empty one) of
  // body_length bytes. Afterwards request.body points to the returned reader, which produces
  // the chunk-signed stream while it is read, and request.content_length is the encoded
  // length. The caller keeps the reader alive while the request is sent. If the payload ends
  // early, Read fails with "http: ContentLength=<n> with Body length <read>".
  std::unique_ptr<transport::BodyReader> SignV4Streaming(transport::Request& request,
                                                         const Credentials& creds,
                                                         std::string_view region,
                                                         int64_t body_length,
                                                         Clock::time_point now);

  // Version 2. Adds Date (when absent) and Authorization.
  void SignV2(transport::Request& request, const Credentials& creds, bool virtual_host_style,
              Clock::time_point now);

 private:
  // The key depends only on the secret, the date and the region, so it is derived once per
  // day and region instead of four HMACs per request.
  HmacSha256Key SigningKey(std::string_view secret, std::string_view date, std::string_view region);

  struct CachedKey {
    std::string secret;
    std::string date;
    std::string region;
    HmacSha256Key key;
  };
  std::mutex mu_;
  std::vector<CachedKey> keys_;  // guarded by mu_; a handful at most, the newest last
};

// Encoded length of a streamed body of body_length bytes (chunk framing and signatures).
int64_t StreamingEncodedLength(int64_t body_length);

// --- The steps, one by one. ---

// "20130524T000000Z": the request time in UTC, ISO 8601 basic form.
std::string AmzTimestamp(Clock::time_point t);
// "Tue, 27 Mar 2007 19:36:42 GMT": the request time in UTC as an HTTP date.
std::string HttpDate(Clock::time_point t);

// date (eight digits) + "/" + region + "/s3/aws4_request".
std::string SigningScope(std::string_view date, std::string_view region);
Sha256Digest DeriveSigningKey(std::string_view secret, std::string_view date,
                              std::string_view region);

// The query string parsed and written again: names sorted, one pair per value, names and
// values percent-encoded with only ASCII letters, digits and - _ . ~ kept.
std::string CanonicalQuery(std::string_view query);
// The URL path decoded, then encoded again as an object name (slashes kept).
std::string CanonicalUri(std::string_view path);

// Which headers a Version 4 signature leaves out: Authorization and User-Agent always, and
// Content-Type too in the streaming form.
enum class V4Form { kHeader, kStreaming };

struct CanonicalRequest {
  std::string text;
  std::string signed_headers;  // lower-case names, sorted, joined by ';'
};

// The canonical request over every header in `headers` that `form` does not leave out, plus
// host (from a Host header in `headers` when there is one, else `host`). Header values are
// trimmed and their inner runs of white space folded to one space.
CanonicalRequest BuildCanonicalRequest(std::string_view method, std::string_view canonical_uri,
                                       std::string_view canonical_query, std::string_view host,
                                       const transport::Headers& headers,
                                       std::string_view payload_hash, V4Form form);

// Lower-case hexadecimal signature of the canonical request at `timestamp` within `scope`.
std::string V4Signature(const HmacSha256Key& signing_key, std::string_view timestamp,
                        std::string_view scope, std::string_view canonical_request);
// Lower-case hexadecimal signature of one chunk of a streamed body, chained to the previous
// signature (the seed signature for the first chunk).
std::string ChunkSignature(const HmacSha256Key& signing_key, std::string_view timestamp,
                           std::string_view scope, std::string_view previous_signature,
                           std::string_view chunk);

// The Version 2 canonical resource: the decoded path (behind "/" and the host's first label in
// virtual-host style) encoded as an object name, then the sub-resources the query holds.
std::string V2CanonicalResource(const util::Url& url, bool virtual_host_style);
// The Version 2 string to sign of a request, with the Date header as the request carries it.
std::string V2StringToSign(const transport::Request& request, bool virtual_host_style);
// Base64 of the HMAC-SHA1 of the string to sign.
std::string V2Signature(std::string_view secret, std::string_view string_to_sign);

}  // namespace s3timer::objectstore
