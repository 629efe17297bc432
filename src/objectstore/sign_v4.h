// AWS Signature Version 4 in the Authorization header: the steps one by one (so that published
// examples can be checked against each), and the header form's signing of a request. The
// streaming form (sign_v4_streaming.h) reuses the canonical request and the Authorization value.
//
// Thread-safety: pure functions of their arguments. Deriving the signing key is left to the
// caller, which keeps the keys it has derived (see Signer in signing.h).
#pragma once

#include <string>
#include <string_view>

#include "objectstore/credentials.h"
#include "objectstore/digest.h"
#include "transport/http.h"

namespace s3timer::objectstore {

inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
// A signature is 64 lower-case hexadecimal digits.
inline constexpr size_t kSignatureLength = 64;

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

// One Version 4 signature: what it is made with, then (after SignCanonical) what it yields.
struct V4Signing {
  std::string timestamp;  // "20130524T000000Z"; its first eight digits are the scope's date
  std::string scope;
  HmacSha256Key key;  // derived for the scope's date and region
  std::string signed_headers;
  std::string signature;
};

// Steps 3 to 7 over the request as it stands: the query string is rewritten to its canonical
// form, and v4 gets the signed headers and the signature.
void SignCanonical(transport::Request& request, std::string_view payload_hash, V4Form form,
                   V4Signing& v4);
// The Authorization value of a signed v4; the header form separates its parts with ", ", the
// streaming form with ",".
std::string AuthorizationV4(std::string_view access_key_id, const V4Signing& v4,
                            std::string_view separator);

// The header form: adds X-Amz-Date, X-Amz-Security-Token (only with a session token) and
// Authorization, and rewrites the query to its canonical form. The payload hash is the
// request's X-Amz-Content-Sha256 header, or UNSIGNED-PAYLOAD when it has none.
void SignHeaderForm(transport::Request& request, const Credentials& creds, V4Signing& v4);

}  // namespace s3timer::objectstore
