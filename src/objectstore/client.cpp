#include "objectstore/client.h"

#include "objectstore/digest.h"
#include "objectstore/endpoints.h"
#include "objectstore/name_checks.h"
#include "objectstore/service_error.h"
#include "objectstore/xml.h"
#include "util/text.h"

namespace s3timer::objectstore {

Client::Client(ClientSettings settings, Credentials credentials,
               transport::TransportSettings transport, uint64_t jitter_seed)
    : settings_(std::move(settings)),
      credentials_(std::move(credentials)),
      http_(std::move(transport)),
      jitter_(jitter_seed) {
  http_.set_redirect_check(this);
}

Status Client::CheckRedirect(transport::Request& next, const std::vector<transport::Request>& via) {
  if (via.size() >= 5) return Fail("stopped after 5 redirects");
  const transport::Request& previous = via.back();
  // A request made to follow a redirect names no host of its own.
  // Both arms are views: with a "" arm the result would be a temporary string, and the view
  // would outlive it.
  const std::string_view previous_host =
      previous.names_host ? std::string_view(previous.url.host) : std::string_view();
  const std::string_view next_host =
      next.names_host ? std::string_view(next.url.host) : std::string_view();
  bool sign_again = false;
  for (const transport::Header& h : previous.headers) {
    if (util::EqualsIgnoreCase(h.name, "Authorization") && previous_host != next_host) {
      sign_again = true;
      continue;
    }
    if (transport::FindHeader(next.headers, h.name) == nullptr) next.headers.push_back(h);
  }
  // Every later request of the run goes where the service sent this one.
  settings_.endpoint = next.url;

  const Credentials credentials = credentials_.Get();
  const SignatureType type = EffectiveSignature(settings_, credentials);
  if (!sign_again || type == SignatureType::kAnonymous) return {};
  if (type == SignatureType::kV2) return Fail("signature V2 cannot support redirection");
  std::string region = settings_.region;
  if (region.empty()) region = RegionFromHost(settings_.endpoint.host);
  if (region.empty()) region = kDefaultRegion;
  std::erase_if(next.headers, [](const transport::Header& h) {
    return util::EqualsIgnoreCase(h.name, "Authorization");
  });
  signer_.SignV4(next, credentials, region, std::chrono::system_clock::now());
  return {};
}

Result<std::string> Client::ChooseRegion(const RequestDescription& d) {
  if (!d.region.empty()) return d.region;
  if (!d.bucket.empty()) {
    if (auto checked = CheckBucketNameRelaxed(d.bucket); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    if (!settings_.region.empty()) return settings_.region;
    if (auto known = region_memory_.Get(d.bucket)) return std::move(*known);
    return LookupRegion(d.bucket);
  }
  if (!settings_.region.empty()) return settings_.region;
  if (std::string derived = RegionFromHost(settings_.endpoint.host); !derived.empty()) {
    return derived;
  }
  return std::string(kDefaultRegion);
}

// GetBucketLocation, sent once outside the retry loop: its answer is what the bucket's later
// requests are signed for.
Result<std::string> Client::LookupRegion(std::string_view bucket) {
  transport::Request request;
  request.method = "GET";
  request.url.scheme = settings_.endpoint.scheme;
  // No regional host replacement for the lookup: only the default port is dropped.
  const std::string host = DropDefaultPort(settings_.endpoint.scheme, settings_.endpoint.host);
  RequestDescription probe;
  probe.method = "GET";
  probe.bucket = std::string(bucket);
  probe.query["location"] = {""};
  const bool virtual_host =
      IsAlibabaOssEndpoint(settings_.endpoint.host) && UsesVirtualHost(settings_, probe);
  if (virtual_host) {
    request.url.host = std::string(bucket) + "." + host;
    request.url.path = "/";
    request.url.query = "location";
  } else {
    request.url.host = host;
    request.url.path = "/" + std::string(bucket) + "/";
    request.url.query = "location=";
  }
  request.headers.push_back({"User-Agent", std::string(UserAgent())});

  const Credentials credentials = credentials_.Get();
  const auto now = std::chrono::system_clock::now();
  switch (EffectiveSignature(settings_, credentials)) {
    case SignatureType::kAnonymous:
      break;
    case SignatureType::kV2:
      signer_.SignV2(request, credentials, false, now);
      break;
    case SignatureType::kV4:
      request.headers.push_back({"X-Amz-Content-Sha256", settings_.secure
                                                             ? std::string("UNSIGNED-PAYLOAD")
                                                             : std::string(kEmptyPayloadSha256)});
      signer_.SignV4(request, credentials, kDefaultRegion, now);
      break;
  }

  auto sent = http_.Send(request);
  if (!sent) return std::unexpected(std::move(sent.error()));
  std::string body;
  auto read = sent->ReadAll(body, sent->status() == 200 ? SIZE_MAX : kMaxErrorBodyBytes);
  std::string region;
  if (sent->status() == 200) {
    if (!read) return std::unexpected(Error::Plain(std::move(read.error())));
    auto doc = ParseXml(std::span<char>(body.data(), body.size()));
    if (!doc) return std::unexpected(std::move(doc.error()));
    region = Text((*doc)->Root());
    if (region.empty()) region = kDefaultRegion;
    if (region == "EU") region = "eu-west-1";
  } else {
    ServiceErrorRecord record = ConvertAnswer(sent->status(), sent->status_text(), sent->headers(),
                                              body, bucket, {}, !read);
    if (IsRegionErrorCode(record.code)) {
      region = record.region.empty() ? std::string(kDefaultRegion) : record.region;
    } else if (record.code == "NotImplemented" && record.server == "AmazonSnowball") {
      region = "snowball";
    } else {
      return std::unexpected(ServiceError(std::move(record)));
    }
  }
  region_memory_.Set(bucket, region);
  return region;
}

}  // namespace s3timer::objectstore
