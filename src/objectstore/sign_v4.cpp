#include "objectstore/sign_v4.h"

#include <utility>
#include <vector>

#include "objectstore/encoding.h"
#include "objectstore/signed_headers.h"
#include "transport/header_names.h"
#include "util/text.h"

namespace s3timer::objectstore {

using namespace transport::header_names;

namespace {

using transport::FindHeader;
using transport::Headers;
using transport::SetHeader;

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
// A scope ends in the service and the terminator, the last two strings its key is derived from.
constexpr std::string_view kScopeSuffix = "/s3/aws4_request";
constexpr std::string_view kService = kScopeSuffix.substr(1, 2);
constexpr std::string_view kScopeTerminator = kScopeSuffix.substr(4);
static_assert(kService == "s3" && kScopeTerminator == "aws4_request");

// Whether the query is already in canonical form, so that parsing and writing it again would
// give the same text. Only names without escapes are recognised, since escaped names sort by
// their decoded bytes; anything else takes the long way, which is always right.
bool IsCanonicalQuery(std::string_view query) {
  std::string_view previous_name;
  while (true) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string_view name = pair.substr(0, eq);
    if (name.find('%') != std::string_view::npos || !IsEncodedQueryComponent(name)) return false;
    if (name < previous_name || !IsEncodedQueryComponent(pair.substr(eq + 1))) return false;
    previous_name = name;
    if (amp == std::string_view::npos) return true;
    query.remove_prefix(amp + 1);
  }
}

bool LeftOutOfV4(std::string_view name, V4Form form) {
  return util::EqualsIgnoreCase(name, kAuthorizationHeader) ||
         util::EqualsIgnoreCase(name, kUserAgentHeader) ||
         util::EqualsIgnoreCase(name, kHostHeader) ||
         (form == V4Form::kStreaming && util::EqualsIgnoreCase(name, kContentTypeHeader));
}

}  // namespace

std::string SigningScope(std::string_view date, std::string_view region) {
  std::string out;
  out.reserve(date.size() + 1 + region.size() + kScopeSuffix.size());
  out.append(date).append("/").append(region).append(kScopeSuffix);
  return out;
}

Sha256Digest DeriveSigningKey(std::string_view secret, std::string_view date,
                              std::string_view region) {
  std::string seed;
  seed.reserve(4 + secret.size());
  seed.append("AWS4").append(secret);
  Sha256Digest key = HmacSha256(seed, date);
  key = HmacSha256(key, region);
  key = HmacSha256(key, kService);
  return HmacSha256(key, kScopeTerminator);
}

std::string CanonicalQuery(std::string_view query) {
  if (query.empty()) return {};
  // The queries this client forms are canonical already; checking that is much cheaper than
  // parsing them into a map and writing them again.
  if (IsCanonicalQuery(query)) return std::string(query);
  return EncodeQuery(ParseQuery(query));
}

std::string CanonicalUri(std::string_view path) {
  if (path.empty()) return "/";
  // A path of unreserved characters and slashes (so without a '%') decodes and encodes to itself.
  if (IsKeptInObjectName(path)) return std::string(path);
  return EncodeObjectName(util::PercentDecode(path));
}

namespace {

// The canonical request into `text` and the signed headers into `signed_headers`, both empty.
void WriteCanonicalRequest(std::string_view method, std::string_view canonical_uri,
                           std::string_view canonical_query, std::string_view host,
                           const Headers& headers, std::string_view payload_hash, V4Form form,
                           std::string& text, std::string& signed_headers) {
  const std::string* host_header = FindHeader(headers, kHostHeader);
  std::string_view host_value = host_header ? std::string_view(*host_header) : host;

  // Sorted by lower-cased name; a stable sort keeps the values of one name in their order.
  // The host line has no header of its own and is marked by the index headers.size().
  std::vector<size_t> order;
  order.reserve(headers.size() + 1);
  size_t size_estimate = method.size() + canonical_uri.size() + canonical_query.size() +
                         2 * host_value.size() + payload_hash.size() + 16;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (LeftOutOfV4(headers[i].name, form)) continue;
    order.push_back(i);
    size_estimate += 2 * headers[i].name.size() + headers[i].value.size() + 2;
  }
  order.push_back(headers.size());
  auto name_of = [&](size_t i) -> std::string_view {
    return i == headers.size() ? kHostHeader : std::string_view(headers[i].name);
  };
  SortByNameIgnoringCase(order, name_of);

  text.reserve(size_estimate);
  signed_headers.reserve(size_estimate / 3);
  text.append(method).push_back('\n');
  text.append(canonical_uri).push_back('\n');
  text.append(canonical_query).push_back('\n');
  AppendHeaderLines(
      text, order, name_of,
      [&](std::string_view name) {
        if (!signed_headers.empty()) signed_headers.push_back(';');
        util::AppendLowerAscii(signed_headers, name);
      },
      [&](size_t i) {
        if (i == headers.size()) {
          text.append(host_value);
        } else {
          util::AppendSpaceFolded(text, headers[i].value);
        }
      });
  text.append("\n\n");
  text.append(signed_headers).push_back('\n');
  text.append(payload_hash);
}

// The signature of the canonical request, its string to sign built in `string_to_sign`.
std::string V4SignatureIn(const HmacSha256Key& signing_key, std::string_view timestamp,
                          std::string_view scope, std::string_view canonical_request,
                          std::string& string_to_sign) {
  string_to_sign.clear();
  string_to_sign.reserve(kAlgorithm.size() + timestamp.size() + scope.size() + 67);
  string_to_sign.append(kAlgorithm).push_back('\n');
  string_to_sign.append(timestamp).push_back('\n');
  string_to_sign.append(scope).push_back('\n');
  AppendSha256Hex(string_to_sign, canonical_request);
  return util::HexLower(signing_key.Mac(string_to_sign));
}

}  // namespace

CanonicalRequest BuildCanonicalRequest(std::string_view method, std::string_view canonical_uri,
                                       std::string_view canonical_query, std::string_view host,
                                       const Headers& headers, std::string_view payload_hash,
                                       V4Form form) {
  CanonicalRequest out;
  WriteCanonicalRequest(method, canonical_uri, canonical_query, host, headers, payload_hash, form,
                        out.text, out.signed_headers);
  return out;
}

std::string V4Signature(const HmacSha256Key& signing_key, std::string_view timestamp,
                        std::string_view scope, std::string_view canonical_request) {
  std::string string_to_sign;
  return V4SignatureIn(signing_key, timestamp, scope, canonical_request, string_to_sign);
}

void SignCanonical(transport::Request& request, std::string_view payload_hash, V4Form form,
                   V4Signing& v4) {
  // A query this client forms is canonical already and stays as it is.
  if (!request.url.query.empty() && !IsCanonicalQuery(request.url.query)) {
    request.url.query = CanonicalQuery(request.url.query);
  }
  // Every request signs, so the texts it only hashes are built in buffers each thread keeps,
  // without allocating for them again.
  thread_local std::string uri, canonical, string_to_sign;
  std::string_view canonical_uri = request.url.path;
  if (request.url.path.empty() || !IsKeptInObjectName(request.url.path)) {
    uri = CanonicalUri(request.url.path);
    canonical_uri = uri;
  }
  canonical.clear();
  v4.signed_headers.clear();
  WriteCanonicalRequest(request.method, canonical_uri, request.url.query, request.url.host,
                        request.headers, payload_hash, form, canonical, v4.signed_headers);
  v4.signature = V4SignatureIn(v4.key, v4.timestamp, v4.scope, canonical, string_to_sign);
}

std::string AuthorizationV4(std::string_view access_key_id, const V4Signing& v4,
                            std::string_view separator) {
  std::string out;
  out.reserve(kAlgorithm.size() + access_key_id.size() + v4.scope.size() +
              v4.signed_headers.size() + kSignatureLength + 48);
  out.append(kAlgorithm).append(" Credential=").append(access_key_id).push_back('/');
  out.append(v4.scope).append(separator).append("SignedHeaders=").append(v4.signed_headers);
  out.append(separator).append("Signature=").append(v4.signature);
  return out;
}

void SignHeaderForm(transport::Request& request, const Credentials& creds, V4Signing& v4) {
  SetHeader(request.headers, kAmzDateHeader, v4.timestamp);
  if (!creds.session_token.empty()) {
    SetHeader(request.headers, kAmzSecurityTokenHeader, creds.session_token);
  }
  const std::string* hash = FindHeader(request.headers, kAmzContentSha256Header);
  SignCanonical(request, hash ? std::string_view(*hash) : kUnsignedPayload, V4Form::kHeader, v4);
  SetHeader(request.headers, kAuthorizationHeader, AuthorizationV4(creds.access_key_id, v4, ", "));
}

}  // namespace s3timer::objectstore
