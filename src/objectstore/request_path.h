// The one path every request takes: attempts with back-off, each formed and signed anew, sent,
// judged, and retried or returned. RequestPath owns what a request needs on the way (settings,
// credentials, the HTTP client, region memory, jitter, signer and the schedule's clock); the
// client's operations describe their requests and hand them to it.
//
// The attempt schedule waits on the requesting thread; its clock and sleeper can be replaced so
// that tests need not wait. JitterSource is safe to share between threads (its own lock). A
// RequestPath carries one request at a time, as its HTTP client does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "objectstore/credentials.h"
#include "objectstore/forming.h"
#include "objectstore/region_memory.h"
#include "objectstore/request.h"
#include "objectstore/service_error.h"
#include "objectstore/signing.h"
#include "transport/http_client.h"
#include "util/error.h"

namespace s3timer::objectstore {

inline constexpr std::chrono::nanoseconds kBackoffUnit = std::chrono::milliseconds(200);
inline constexpr std::chrono::nanoseconds kBackoffCap = std::chrono::seconds(1);
// Service error codes that the request path retries.
bool IsRetryableCode(std::string_view code);
// Codes that may mean the request was signed for the wrong region.
bool IsRegionErrorCode(std::string_view code);

// The seeded generator of 63-bit numbers behind the back-off jitter.
class JitterSource {
 public:
  explicit JitterSource(uint64_t seed) : engine_(seed) {}
  // A uniformly distributed number in [0, 2^63).
  uint64_t Next63() {
    std::lock_guard lock(mu_);
    return engine_() >> 1;
  }

 private:
  std::mutex mu_;
  std::mt19937_64 engine_;  // guarded by mu_
};

// The wait after attempt i (0-based): s = min(cap, unit * 2^i), then s - trunc(U * s) with U
// uniform in [0, 1), so each wait lies in (0, s].
std::chrono::nanoseconds Backoff(int i, JitterSource& jitter);

// Time and sleep for the schedule, replaceable in tests.
struct ScheduleClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::steady_clock::time_point)> sleep_until =
      [](std::chrono::steady_clock::time_point t) { std::this_thread::sleep_until(t); };
};

// Hands out attempt numbers 1..max. Each wait is counted from the start of the attempt before
// it; after the last attempt's wait the schedule ends.
class AttemptSchedule {
 public:
  AttemptSchedule(int max_attempts, JitterSource& jitter, const ScheduleClock& clock)
      : max_(max_attempts), jitter_(jitter), clock_(clock) {}
  // Waits as needed and returns the next attempt number, or 0 when the schedule has ended.
  int Next();

 private:
  const int max_;
  JitterSource& jitter_;
  const ScheduleClock& clock_;
  int handed_out_ = 0;
  std::chrono::steady_clock::time_point last_start_;
};

// What a request hands back: a live answer (200, 204, 206: body unread), or a refused answer,
// read whole and already converted into its service-error record.
struct Answer {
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

// Turns an answer the operation does not accept into its service error: the record the request
// path made, or, for a live answer, the one its body gives now.
Error Refuse(Answer& answer, const RequestDescription& description);

class RequestPath {
 public:
  RequestPath(ClientSettings settings, Credentials credentials,
              transport::TransportSettings transport, uint64_t jitter_seed);
  // The HTTP client keeps a pointer to the redirect rule inside.
  RequestPath(const RequestPath&) = delete;
  RequestPath& operator=(const RequestPath&) = delete;

  // Attempts, forming, sending, judging and retrying. Answers with status 200, 204 or 206 come
  // back live; others come back refused when the retries end on them. A bucket named in the
  // description must have passed CheckBucketNameRelaxed (or the strict check) already.
  Result<Answer> Execute(RequestDescription& description);

  RegionMemory& region_memory() { return region_memory_; }
  const ClientSettings& settings() const { return settings_; }
  void set_schedule_clock(ScheduleClock clock) { schedule_clock_ = std::move(clock); }

 private:
  // Before each redirect: the five-request limit, the headers carried over, the endpoint URL
  // moved to the target for the rest of the run, and a new signature where one is needed.
  class RedirectRule final : public transport::RedirectCheck {
   public:
    explicit RedirectRule(RequestPath& path) : path_(path) {}
    Status CheckRedirect(transport::Request& next,
                         const std::vector<transport::Request>& via) override;

   private:
    RequestPath& path_;
  };

  Result<std::string> ChooseRegion(const RequestDescription& description);
  Result<std::string> LookupRegion(std::string_view bucket);

  ClientSettings settings_;  // the endpoint changes only in RedirectRule
  CredentialStore credentials_;
  transport::HttpClient http_;
  RegionMemory region_memory_;
  JitterSource jitter_;
  Signer signer_;
  ScheduleClock schedule_clock_;
  RedirectRule redirects_{*this};
};

}  // namespace s3timer::objectstore
