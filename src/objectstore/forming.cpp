#include "objectstore/forming.h"

#include "objectstore/digest.h"
#include "objectstore/encoding.h"
#include "objectstore/endpoints.h"
#include "s3timer_version.h"
#include "transport/header_names.h"
#include "util/text.h"
#include "util/url.h"

namespace s3timer::objectstore {

using namespace transport::header_names;

namespace {

#if defined(__x86_64__)
#define S3TIMER_ARCH "amd64"
#elif defined(__aarch64__)
#define S3TIMER_ARCH "arm64"
#elif defined(__i386__)
#define S3TIMER_ARCH "386"
#else
#define S3TIMER_ARCH "unknown"
#endif

// The User-Agent of every request: maker, (operating system; processor), library/version.
constexpr std::string_view kUserAgent =
    "s3timer (linux; " S3TIMER_ARCH ") s3timer/" S3TIMER_VERSION;

// The parameters' names alone, joined by '&' ("location"): how a request on the bucket's own
// host names its sub-resource when it is addressed as configured.
std::string SubResourceQuery(const QueryParameters& params) {
  std::string out;
  for (const auto& entry : params) {
    if (!out.empty()) out.push_back('&');
    AppendEncodedQueryComponent(out, entry.first);
  }
  return out;
}

// Virtual-host style for a bucket request unless it is the bucket creation, when the endpoint
// is a public cloud service that supports it for this bucket.
bool UsesVirtualHost(const ProviderTraits& traits, const ClientSettings& state,
                     const RequestDescription& d) {
  if (d.bucket.empty()) return false;
  const bool creation = d.object.empty() && d.method == "PUT" && d.query.empty();
  if (creation) return false;
  if (state.endpoint.scheme == "https" && d.bucket.find('.') != std::string::npos) return false;
  return traits.virtual_host;
}

// The endpoint's host for an attempt in `region`, without a default port.
std::string TargetHost(const ProviderTraits& traits, const ClientSettings& state,
                       std::string_view region) {
  std::string host = traits.dual_stack ? std::string(DualStackHost(region)) : state.endpoint.host;
  return DropDefaultPort(state.endpoint.scheme, std::move(host));
}

// Sets where the request goes: the scheme, the host (the bucket's own where virtual-host style
// applies), the path to the bucket and object, and the query.
void AddressRequest(const ClientSettings& state, const RequestDescription& d,
                    std::string_view region, FormedRequest& out) {
  util::Url& url = out.request.url;
  const bool as_configured = d.addressing == Addressing::kAsConfigured;
  const ProviderTraits traits = ClassifyHost(state.endpoint.host);
  out.virtual_host =
      UsesVirtualHost(traits, state, d) && (!as_configured || traits.virtual_host_as_configured);

  url.scheme = state.endpoint.scheme;
  const std::string host = as_configured
                               ? DropDefaultPort(state.endpoint.scheme, state.endpoint.host)
                               : TargetHost(traits, state, region);
  url.path.clear();
  if (d.bucket.empty()) {
    url.host = host;
    url.path = "/";
  } else if (out.virtual_host) {
    url.host.assign(d.bucket).append(".").append(host);
    url.path = "/";
  } else {
    url.host = host;
    url.path.assign("/").append(d.bucket).append("/");
  }
  if (!d.object.empty()) url.path += EncodeObjectName(d.object);
  if (d.query.empty()) {
    url.query.clear();
  } else {
    url.query =
        as_configured && out.virtual_host ? SubResourceQuery(d.query) : EncodeQuery(d.query);
  }
}

// Replaces the headers with the User-Agent, the caller's headers in canonical case (the first of
// a name sent twice) and the body's Content-MD5.
void WriteHeaders(const RequestDescription& d, transport::Request& r) {
  r.headers.clear();
  r.headers.reserve(8);
  r.headers.push_back({std::string(kUserAgentHeader), std::string(kUserAgent)});
  for (const transport::Header& h : d.headers) {
    std::string name = CanonicalHeaderName(h.name);
    if (transport::FindHeader(r.headers, name) == nullptr) {
      r.headers.push_back({std::move(name), h.value});
    }
  }
  if (!d.body_md5.empty()) r.headers.push_back({std::string(kContentMd5Header), d.body_md5});
}

// Gives the request the description's body, no more than its declared length, or none; drops
// any streaming body of an earlier attempt.
void AttachBody(const RequestDescription& d, FormedRequest& out) {
  transport::Request& r = out.request;
  if (d.length != 0) {
    out.payload.Reset(d.body, d.length);
    r.body = &out.payload;
    r.content_length = d.length;
  } else {
    r.body = nullptr;
    r.content_length = 0;
  }
  out.streaming_body.reset();
}

// Whether a V4 request sends its body in signed chunks: an upload of an object's data (no copy,
// no sub-resource) in a run not set up over TLS.
bool StreamsSigned(const ClientSettings& state, const RequestDescription& d,
                   const transport::Request& r) {
  return !d.object.empty() && d.query.empty() && d.method == "PUT" &&
         transport::FindHeader(r.headers, kAmzCopySourceHeader) == nullptr &&
         !state.set_up_over_tls;
}

// Signs the formed request as the credentials and settings ask, and records how.
void SignFormed(const ClientSettings& state, const RequestDescription& d, std::string_view region,
                const Credentials& credentials, Signer& signer,
                std::chrono::system_clock::time_point now, FormedRequest& out) {
  transport::Request& r = out.request;
  switch (EffectiveSignature(state, credentials)) {
    case SignatureType::kAnonymous:
      out.mode = SigningMode::kUnsigned;
      return;
    case SignatureType::kV2:
      out.mode = SigningMode::kV2;
      // A request addressed as configured is signed over the path it sends, bucket host or not.
      signer.SignV2(r, credentials, out.virtual_host && d.addressing != Addressing::kAsConfigured,
                    now);
      return;
    case SignatureType::kV4:
      break;
  }
  if (StreamsSigned(state, d, r)) {
    out.mode = SigningMode::kV4Streaming;
    out.streaming_body = signer.SignV4Streaming(r, credentials, region, d.length, now);
    return;
  }
  out.mode = SigningMode::kV4;
  r.headers.push_back({std::string(kAmzContentSha256Header), d.payload_sha256.empty()
                                                                 ? std::string(kUnsignedPayload)
                                                                 : d.payload_sha256});
  signer.SignV4(r, credentials, region, now);
}

}  // namespace

SignatureType EffectiveSignature(const ClientSettings& state, const Credentials& credentials) {
  if (credentials.type == SignatureType::kAnonymous) return SignatureType::kAnonymous;
  return state.signature_override.value_or(credentials.type);
}

std::string DropDefaultPort(std::string_view scheme, std::string host) {
  // A port is what follows the last colon outside an IPv6 literal's brackets. A default port is
  // all digits, so text after the last colon that equals one has no ']' behind it: that colon
  // lies outside any brackets.
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos &&
      std::string_view(host).substr(colon + 1) == util::DefaultPort(scheme)) {
    host.resize(colon);
  }
  return host;
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    upper = c == '-';
  }
  return out;
}

Result<size_t> LimitedBody::Read(std::span<char> out) {
  if (remaining_ <= 0 || source_ == nullptr) return 0;
  if (static_cast<int64_t>(out.size()) > remaining_) out = out.first(remaining_);
  auto n = source_->Read(out);
  if (n) remaining_ -= static_cast<int64_t>(*n);
  return n;
}

RequestDescription RegionLookup(std::string_view bucket, bool set_up_over_tls) {
  RequestDescription d;
  d.method = "GET";
  d.bucket = std::string(bucket);
  d.query["location"] = {""};
  d.payload_sha256 = set_up_over_tls ? kUnsignedPayload : kEmptyPayloadSha256;
  // The bucket's own region is what the answer tells.
  d.region = std::string(kDefaultRegion);
  d.addressing = Addressing::kAsConfigured;
  return d;
}

void FormRequest(const ClientSettings& state, const RequestDescription& d, std::string_view region,
                 const Credentials& credentials, Signer& signer,
                 std::chrono::system_clock::time_point now, FormedRequest& out) {
  out.request.method = d.method;
  AddressRequest(state, d, region, out);
  WriteHeaders(d, out.request);
  AttachBody(d, out);
  SignFormed(state, d, region, credentials, signer, now, out);
}

Status SignRedirected(const ClientSettings& state, const Credentials& credentials,
                      std::string_view region, Signer& signer,
                      std::chrono::system_clock::time_point now, transport::Request& next) {
  switch (EffectiveSignature(state, credentials)) {
    case SignatureType::kAnonymous:
      return {};
    case SignatureType::kV2:
      return Fail("signature V2 cannot support redirection");
    case SignatureType::kV4:
      break;
  }
  std::erase_if(next.headers, [](const transport::Header& h) {
    return util::EqualsIgnoreCase(h.name, kAuthorizationHeader);
  });
  signer.SignV4(next, credentials, region, now);
  return {};
}

}  // namespace s3timer::objectstore
