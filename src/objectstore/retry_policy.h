// How the request executor tries a request again: the policy (how many attempts, and which outcomes
// are tried again), the judge that says what to do with each attempt's outcome, and the schedule
// the attempts run on (the back-off after each attempt, with jitter).
//
// The schedule waits on the requesting thread; its clock and sleeper can be replaced so that
// tests need not wait. Thread-compatible: a JitterSource or a schedule serves one thread, as the
// client that owns them does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "objectstore/region_memory.h"
#include "objectstore/service_error.h"
#include "util/error.h"

namespace s3timer::objectstore {

inline constexpr int kMaxAttempts = 10;
inline constexpr std::chrono::nanoseconds kBackoffUnit = std::chrono::milliseconds(200);
inline constexpr std::chrono::nanoseconds kBackoffCap = std::chrono::seconds(1);

// Statuses whose answers go back live, body unread, without judgement.
bool IsHandedBackUnjudged(int status);
// Service error codes that are tried again.
bool IsRetryableCode(std::string_view code);
// Statuses that are tried again, whatever their code.
bool IsRetryableStatus(int status);
// Codes that may mean the request was signed for the wrong region.
bool IsRegionErrorCode(std::string_view code);
// Whether a failure of this kind is the server having closed the connection, which its text says
// in the words the user is used to.
bool IsClosedConnection(TransportFailureKind kind);

// One request's policy, as a value beside the schedule it runs on.
struct RetryPolicy {
  // The most attempts. Every attempt is followed by its back-off before the next one, the last
  // by its own before the request ends.
  int max_attempts = kMaxAttempts;
  // Whether outcomes are judged: a refused answer read and converted, and the retry rules applied
  // to it and to transport failures. Unjudged, the request is sent once and its outcome goes back
  // as it came, any answer live and a failure in the transport's words, with no wait after it.
  bool judged = true;

  // The executor's own for the operations: every outcome judged, `max_attempts` attempts.
  static constexpr RetryPolicy Judged(int max_attempts) { return {max_attempts, true}; }
  // Sent once, unjudged: the region lookup, whose answer is read by its own rules.
  static constexpr RetryPolicy Once() { return {1, false}; }

  // Whether an answer with this status is read whole and judged; any other goes back live.
  bool Judges(int status) const { return judged && !IsHandedBackUnjudged(status); }
};

// One attempt's outcome, as the judge sees it. Views into what the attempt left; they live as
// long as it does.
struct AttemptOutcome {
  enum class Kind {
    kNotFormed,      // no request to send: the region lookup failed
    kNotSent,        // the transport failed
    kRefusalUnread,  // an answer to judge whose body could not be read whole
    kAnswered,       // an answer
  };
  Kind kind;
  // Every kind but kAnswered: the failure.
  const Error* failure = nullptr;
  // kAnswered: the refused answer's record, or null for an answer that goes back live.
  const ServiceErrorRecord* refusal = nullptr;
};

// What the region-error rule reads besides the answer. A view of the executor's state, made for
// each attempt.
struct RegionContext {
  // A client region turns the rule off.
  bool client_region_set = false;
  std::string_view bucket{};          // empty for a request without a bucket: the bucket listing
  std::string_view request_region{};  // the description's own; empty unless fixed or corrected
  const RegionMemory* memory = nullptr;
};

// What the request path does after an attempt.
struct Decision {
  enum class Action {
    kReturnAnswer,   // hand the attempt's answer back
    kRetry,          // try again when the schedule allows
    kRetryInRegion,  // the same, signed for `region` from now on
    kGiveUp,         // end the request with the attempt's failure
  };
  // Where a corrected region is kept: it replaces the bucket's entry in the region memory, or,
  // for a request without a bucket, becomes the request's own.
  enum class RegionTarget { kRememberedForBucket, kRequestsOwn };

  Action action;
  RegionTarget target = RegionTarget::kRememberedForBucket;  // kRetryInRegion only
  std::string region{};                                      // kRetryInRegion only
};

// The retry rules, applied in their order: which outcomes end the request (and how) and which
// are tried again. Pure: it changes nothing, and the caller applies a region correction.
Decision Judge(const AttemptOutcome& outcome, const RetryPolicy& policy,
               const RegionContext& where);

// The seeded generator of 63-bit numbers behind the back-off jitter.
class JitterSource {
 public:
  explicit JitterSource(uint64_t seed) : engine_(seed) {}
  // A uniformly distributed number in [0, 2^63).
  uint64_t Next63() { return engine_() >> 1; }

 private:
  std::mt19937_64 engine_;
};

// The wait after attempt i (0-based, any i >= 0): s = min(cap, unit * 2^i), then s - trunc(U * s)
// with U uniform in [0, 1), so each wait lies in (0, s]. s grows with i up to the cap and stays
// there, however far past the width of the shift i goes.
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
// it; after the last attempt's wait the schedule ends. Holds references: the jitter source and
// the clock outlive it.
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

}  // namespace s3timer::objectstore
