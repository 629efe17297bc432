#include "objectstore/request_executor.h"

#include "objectstore/endpoints.h"
#include "objectstore/service_error.h"
#include "objectstore/xml.h"
#include "transport/header_names.h"
#include "util/text.h"

namespace s3timer::objectstore {

using namespace transport::header_names;

namespace {

// The region a request without a bucket of its own is signed for: the configured one, else the
// one an Amazon S3 host name carries, else the default.
std::string RegionOfClient(const ClientSettings& settings) {
  if (!settings.region.empty()) return settings.region;
  if (std::string derived = RegionFromHost(settings.endpoint.host); !derived.empty()) {
    return derived;
  }
  return std::string(kDefaultRegion);
}

// A connection the server closed reads as the user is used to: the host hung up.
Error ExplainClosedConnection(Error error) {
  const TransportFailure* failure = error.transport();
  if (failure == nullptr || !IsClosedConnection(failure->kind)) return error;
  TransportFailure replaced = *failure;
  replaced.cause = "Connection closed by foreign host " + failure->url + ". Retry again.";
  return Error::Transport(std::move(replaced));
}

// Reads the refused answer's body, at most what the conversion reads (the rest is read and
// dropped), and keeps the record it converts to; a body that could not be read whole gives the
// fallback record for the status. Returns how the read went.
Status ReadRefusal(ServiceAnswer& answer, const RequestDescription& d) {
  std::string body;
  Status read = answer.response.ReadAll(body, kMaxErrorBodyBytes);
  answer.refusal = ConvertAnswer(answer.status(), answer.response.status_text(), answer.headers(),
                                 body, d.bucket, d.object, !read);
  return read;
}

}  // namespace

RequestExecutor::RequestExecutor(ClientSettings settings, Credentials credentials,
                                 transport::TransportSettings transport, uint64_t jitter_seed)
    : settings_(std::move(settings)),
      credentials_(std::move(credentials)),
      http_(std::move(transport)),
      jitter_(jitter_seed) {
  http_.set_redirect_check(&redirects_);
}

Result<ServiceAnswer> RequestExecutor::Execute(RequestDescription& d) {
  // A body that cannot be set back to its start is sent once.
  const bool has_body = d.length != 0;
  return Execute(d, RetryPolicy::Judged(has_body && d.body == nullptr ? 1 : kMaxAttempts));
}

Result<ServiceAnswer> RequestExecutor::Execute(RequestDescription& d, const RetryPolicy& policy) {
  AttemptSchedule schedule(policy.max_attempts, jitter_, schedule_clock_);
  // Formed anew for each attempt; a live answer takes it along, since its upload may go on.
  auto formed = std::make_unique<FormedRequest>();
  std::optional<Result<ServiceAnswer>> last;  // the latest attempt's, once it was tried again

  while (schedule.Next() != 0) {
    if (auto rewound = Rewind(d); !rewound) return std::unexpected(std::move(rewound.error()));
    Attempt attempt = Try(d, policy, formed);
    const Decision decision = Judge(attempt.Outcome(), policy, RegionContextOf(d));
    switch (decision.action) {
      case Decision::Action::kReturnAnswer:
      case Decision::Action::kGiveUp:
        return std::move(attempt.result);
      case Decision::Action::kRetryInRegion:
        if (decision.target == Decision::RegionTarget::kRememberedForBucket) {
          region_memory_.Replace(d.bucket, decision.region);
        } else {
          d.region = decision.region;
        }
        break;
      case Decision::Action::kRetry:
        break;
    }
    last = std::move(attempt.result);
  }
  // The schedule has ended: the request ends with its last attempt's outcome.
  return std::move(*last);
}

AttemptOutcome RequestExecutor::Attempt::Outcome() const {
  if (!result) return {kind, &result.error()};
  return {kind, nullptr, result->refusal ? &*result->refusal : nullptr};
}

Status RequestExecutor::Rewind(RequestDescription& d) {
  // A body that cannot be set back to its start has its single attempt, and nothing to rewind.
  if (d.length == 0 || d.body == nullptr) return {};
  return d.body->Seek(d.body_start);
}

RequestExecutor::Attempt RequestExecutor::Try(RequestDescription& d, const RetryPolicy& policy,
                                              std::unique_ptr<FormedRequest>& formed) {
  using Kind = AttemptOutcome::Kind;
  auto region = ChooseRegion(d);
  if (!region) return {Kind::kNotFormed, std::unexpected(std::move(region.error()))};

  if (formed == nullptr) formed = std::make_unique<FormedRequest>();
  FormRequest(settings_, d, *region, credentials_.Get(), signer_, std::chrono::system_clock::now(),
              *formed);
  auto sent = http_.Send(formed->request);
  if (!sent) {
    // Unjudged, a failure goes back in the transport's own words.
    Error failure = std::move(sent.error());
    if (policy.judged) failure = ExplainClosedConnection(std::move(failure));
    return {Kind::kNotSent, std::unexpected(std::move(failure))};
  }
  if (!policy.Judges(sent->status())) {
    return {Kind::kAnswered, ServiceAnswer{std::move(formed), std::move(*sent), {}}};
  }

  // Read whole, so the upload has ended and `formed` may be formed anew for the next attempt.
  ServiceAnswer answer{nullptr, std::move(*sent), {}};
  if (auto read = ReadRefusal(answer, d); !read) {
    return {Kind::kRefusalUnread, std::unexpected(std::move(read.error()))};
  }
  return {Kind::kAnswered, std::move(answer)};
}

RegionContext RequestExecutor::RegionContextOf(const RequestDescription& d) const {
  return {!settings_.region.empty(), d.bucket, d.region, &region_memory_};
}

Error ToServiceError(ServiceAnswer& answer, const RequestDescription& d) {
  // A body that cannot be read whole still yields an error: the fallback for the status.
  if (!answer.refusal) static_cast<void>(ReadRefusal(answer, d));
  return ServiceError(*answer.refusal);
}

Status RequestExecutor::RedirectRule::CheckRedirect(transport::Request& next,
                                                    const std::vector<transport::Request>& via) {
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
    if (util::EqualsIgnoreCase(h.name, kAuthorizationHeader) && previous_host != next_host) {
      sign_again = true;
      continue;
    }
    if (transport::FindHeader(next.headers, h.name) == nullptr) next.headers.push_back(h);
  }
  return executor_.FollowRedirect(next, sign_again);
}

Status RequestExecutor::FollowRedirect(transport::Request& next, bool sign_again) {
  // Every later request of the run goes where the service sent this one, even when this one
  // cannot be signed for it.
  settings_.endpoint = next.url;
  if (!sign_again) return {};
  return SignRedirected(settings_, credentials_.Get(), RegionOfClient(settings_), signer_,
                        std::chrono::system_clock::now(), next);
}

Result<std::string> RequestExecutor::ChooseRegion(const RequestDescription& d) {
  if (!d.region.empty()) return d.region;
  if (!d.bucket.empty()) {
    // The name is not checked here, on every attempt inside the timed window: each operation
    // checks it once before its first request (CheckObjectTarget for objects, ListObjects,
    // RemoveBucket, MakeBucket with the strict rule), and neither the retries nor the region
    // lookup nor a redirect changes it.
    if (!settings_.region.empty()) return settings_.region;
    if (auto known = region_memory_.Get(d.bucket)) return std::move(*known);
    return LookupRegion(d.bucket);
  }
  return RegionOfClient(settings_);
}

// GetBucketLocation, sent once and unjudged: its answer is what the bucket's later requests are
// signed for, and this reads it by rules of its own.
Result<std::string> RequestExecutor::LookupRegion(std::string_view bucket) {
  RequestDescription lookup = RegionLookup(bucket, settings_.set_up_over_tls);
  auto answer = Execute(lookup, RetryPolicy::Once());
  if (!answer) return std::unexpected(std::move(answer.error()));
  transport::Response& sent = answer->response;
  std::string body;
  auto read = sent.ReadAll(body, sent.status() == 200 ? SIZE_MAX : kMaxErrorBodyBytes);
  std::string region;
  if (sent.status() == 200) {
    if (!read) return std::unexpected(std::move(read.error()));
    auto doc = ParseXml(std::span<char>(body.data(), body.size()));
    if (!doc) return std::unexpected(std::move(doc.error()));
    region = Text((*doc)->Root());
    if (region.empty()) region = kDefaultRegion;
    if (region == "EU") region = "eu-west-1";
  } else {
    ServiceErrorRecord record =
        ConvertAnswer(sent.status(), sent.status_text(), sent.headers(), body, bucket, {}, !read);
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
