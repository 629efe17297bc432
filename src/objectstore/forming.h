// Forming one attempt's request from a description: addressing style, target URL, common
// headers, body framing and signing mode. Forming is a pure function of the client state, the
// description, the region chosen for the attempt, the credentials and the time; the region
// choice itself (which may need a lookup) is the client's.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "objectstore/credentials.h"
#include "objectstore/request.h"
#include "objectstore/signing.h"
#include "transport/http.h"
#include "util/url.h"

namespace s3timer::objectstore {

// The region a request is signed for when nothing names one.
inline constexpr std::string_view kDefaultRegion = "us-east-1";

// The client's settings, fixed at set-up except the endpoint URL, which a followed redirect may
// replace for the rest of the run.
struct ClientSettings {
  // Its scheme is the scheme of every request.
  util::Url endpoint;
  // Whether the run was set up over TLS (SSL): it chooses how payloads are hashed and signed, and
  // stays as set up when a redirect moves the endpoint to another scheme.
  bool set_up_over_tls = false;
  std::string region;  // may be empty
  // The configured endpoint's ProviderTraits::signature, kept when a redirect moves the endpoint.
  std::optional<SignatureType> signature_override;
};

enum class SigningMode { kUnsigned, kV2, kV4Streaming, kV4 };

// The signature type in force: the override when set, else the credentials' own; anonymous
// credentials always stay unsigned.
SignatureType EffectiveSignature(const ClientSettings& state, const Credentials& credentials);

// The host without its port when the port is the scheme's default; IPv6 brackets stay.
std::string DropDefaultPort(std::string_view scheme, std::string host);

// "content-type" -> "Content-Type".
std::string CanonicalHeaderName(std::string_view name);

// Reads at most a fixed number of bytes from a body source: a retry must send exactly the
// declared bytes, however long the source is.
class LimitedBody final : public transport::BodyReader {
 public:
  void Reset(BodySource* source, int64_t length) {
    source_ = source;
    remaining_ = length;
  }
  Result<size_t> Read(std::span<char> out) override;

 private:
  BodySource* source_ = nullptr;
  int64_t remaining_ = 0;
};

// One attempt's request, ready for the HTTP client. It owns what the request's body points to,
// so it stays where it was formed.
struct FormedRequest {
  FormedRequest() = default;
  FormedRequest(const FormedRequest&) = delete;
  FormedRequest& operator=(const FormedRequest&) = delete;

  transport::Request request;
  SigningMode mode = SigningMode::kUnsigned;
  bool virtual_host = false;
  LimitedBody payload;
  std::unique_ptr<transport::BodyReader> streaming_body;
};

// The region lookup (GetBucketLocation) of `bucket`, which is sent to the endpoint as
// configured and signed for the default region.
RequestDescription RegionLookup(std::string_view bucket, bool set_up_over_tls);

void FormRequest(const ClientSettings& state, const RequestDescription& description,
                 std::string_view region, const Credentials& credentials, Signer& signer,
                 std::chrono::system_clock::time_point now, FormedRequest& out);

// Signs `next`, a request that follows a redirect to another host, again for `region`, as the
// signature in force signs in the header form: unsigned stays unsigned, and Version 2 cannot.
Status SignRedirected(const ClientSettings& state, const Credentials& credentials,
                      std::string_view region, Signer& signer,
                      std::chrono::system_clock::time_point now, transport::Request& next);

}  // namespace s3timer::objectstore
