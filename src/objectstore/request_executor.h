// The retrying executor, the one way every request takes to the HTTP client: attempts under a
// retry policy, each formed and signed anew, sent, judged, and retried or handed back. It owns
// what a request needs on the way (settings, credentials, the HTTP client, region memory, jitter,
// signer and the schedule's clock); the client's operations describe their requests and hand them
// to it, and the region lookup goes the same way, sent once.
//
// Thread-compatible, as the client that owns it (client.h): one request at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objectstore/credentials.h"
#include "objectstore/forming.h"
#include "objectstore/region_memory.h"
#include "objectstore/request.h"
#include "objectstore/retry_policy.h"
#include "objectstore/service_error.h"
#include "objectstore/signing.h"
#include "transport/http_client.h"
#include "util/error.h"

namespace s3timer::objectstore {

// What a request hands back: the service's answer, live (200, 204, 206: body unread), or
// refused, read whole and already converted into its service-error record. It wraps the
// transport's Response with what the object-store client knows of it. Like the Response, it must
// not outlive the executor that made it.
struct ServiceAnswer {
  // A server may answer before it has taken the whole body; the upload then goes on while the
  // answer is read or closed, from this request's reader. Declared first, so that it outlives
  // `response`.
  std::unique_ptr<FormedRequest> sent;
  transport::Response response;
  // Set exactly when the answer was refused (and so read whole); the body is not kept, since the
  // record holds all of it that anyone reads.
  std::optional<ServiceErrorRecord> refusal;

  int status() const { return response.status(); }
  const transport::Headers& headers() const { return response.headers(); }
};

// Turns an answer the operation does not accept into its service error: the record the executor
// made, or, for a live answer, the one its body gives now.
Error ToServiceError(ServiceAnswer& answer, const RequestDescription& description);

namespace test_support {
class ClientTestPeer;
}  // namespace test_support

class RequestExecutor {
 public:
  RequestExecutor(ClientSettings settings, Credentials credentials,
                  transport::TransportSettings transport, uint64_t jitter_seed);
  // The HTTP client keeps a pointer to the redirect rule inside.
  RequestExecutor(const RequestExecutor&) = delete;
  RequestExecutor& operator=(const RequestExecutor&) = delete;

  // Attempts, forming, sending, judging and retrying under the description's policy: every
  // outcome judged, with all attempts unless the body cannot be set back to its start. Answers
  // with status 200, 204 or 206 come back live; others come back refused when the retries end on
  // them. A bucket named in the description must have passed CheckBucketNameRelaxed (or the
  // strict check) already.
  Result<ServiceAnswer> Execute(RequestDescription& description);
  // The same under `policy`; an unjudged one hands back every answer live.
  Result<ServiceAnswer> Execute(RequestDescription& description, const RetryPolicy& policy);

  RegionMemory& region_memory() { return region_memory_; }
  const ClientSettings& settings() const { return settings_; }

 private:
  friend class test_support::ClientTestPeer;

  // Before each redirect: the five-request limit and the headers carried over; the rule then
  // reports the target to FollowRedirect.
  class RedirectRule final : public transport::RedirectCheck {
   public:
    explicit RedirectRule(RequestExecutor& executor) : executor_(executor) {}
    Status CheckRedirect(transport::Request& next,
                         const std::vector<transport::Request>& via) override;

   private:
    RequestExecutor& executor_;
  };

  // One attempt's result, and which kind of outcome it is, for the judge.
  struct Attempt {
    AttemptOutcome::Kind kind;
    Result<ServiceAnswer> result;
    AttemptOutcome Outcome() const;
  };

  // The steps of one attempt, in their order. Rewind sets the body back to its start.
  Status Rewind(RequestDescription& description);
  // Describes (chooses the region), forms, signs and sends; an answer the policy judges is read
  // whole and converted. `formed` goes along with a live answer.
  Attempt Try(RequestDescription& description, const RetryPolicy& policy,
              std::unique_ptr<FormedRequest>& formed);
  RegionContext RegionContextOf(const RequestDescription& description) const;

  // The endpoint URL moves to the redirect's target for the rest of the run; the request that
  // follows is signed again by forming when `sign_again`.
  Status FollowRedirect(transport::Request& next, bool sign_again);
  Result<std::string> ChooseRegion(const RequestDescription& description);
  Result<std::string> LookupRegion(std::string_view bucket);

  ClientSettings settings_;  // the endpoint changes only in FollowRedirect
  CredentialStore credentials_;
  transport::HttpClient http_;
  RegionMemory region_memory_;
  JitterSource jitter_;
  Signer signer_;
  ScheduleClock schedule_clock_;
  RedirectRule redirects_{*this};
};

}  // namespace s3timer::objectstore
