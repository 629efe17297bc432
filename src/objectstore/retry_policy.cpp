#include "objectstore/retry_policy.h"

#include <algorithm>
#include <array>
#include <optional>

namespace s3timer::objectstore {

namespace {

constexpr std::array<std::string_view, 10> kRetryableCodes = {
    "RequestError",          "RequestTimeout",   "Throttling",    "ThrottlingException",
    "RequestLimitExceeded",  "RequestThrottled", "InternalError", "ExpiredToken",
    "ExpiredTokenException", "SlowDown"};
constexpr std::array<int, 3> kUnjudgedStatuses = {200, 204, 206};
constexpr std::array<int, 5> kRetryableStatuses = {429, 500, 502, 503, 504};
constexpr std::array<std::string_view, 3> kRegionErrorCodes = {"AuthorizationHeaderMalformed",
                                                               "InvalidRegion", "AccessDenied"};

template <class List, class T>
bool Contains(const List& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The region-error rule, for a refusal with a region error's code: a request signed for the
// wrong region is signed again for the one the answer names, once that differs from what it was
// signed for. An answer that names none is returned; nullopt leaves the refusal to the other rules.
std::optional<Decision> JudgeRegionError(const ServiceErrorRecord& record,
                                         const RegionContext& where) {
  using Action = Decision::Action;
  if (record.region.empty()) return Decision{Action::kReturnAnswer};
  if (!where.bucket.empty()) {
    // Only an entry the memory has is replaced; none is ever made here.
    const auto known = where.memory->Get(where.bucket);
    if (known && *known != record.region) {
      return Decision{Action::kRetryInRegion, Decision::RegionTarget::kRememberedForBucket,
                      record.region};
    }
  } else if (record.region != where.request_region) {
    return Decision{Action::kRetryInRegion, Decision::RegionTarget::kRequestsOwn, record.region};
  }
  return std::nullopt;
}

}  // namespace

bool IsHandedBackUnjudged(int status) { return Contains(kUnjudgedStatuses, status); }

bool IsRetryableCode(std::string_view code) { return Contains(kRetryableCodes, code); }

bool IsRetryableStatus(int status) { return Contains(kRetryableStatuses, status); }

bool IsRegionErrorCode(std::string_view code) { return Contains(kRegionErrorCodes, code); }

bool IsClosedConnection(TransportFailureKind kind) {
  return kind == TransportFailureKind::kClosedBeforeAnswer ||
         kind == TransportFailureKind::kClosedMidAnswer;
}

Decision Judge(const AttemptOutcome& outcome, const RetryPolicy& policy,
               const RegionContext& where) {
  using Action = Decision::Action;
  switch (outcome.kind) {
    case AttemptOutcome::Kind::kNotFormed: {
      // Only the region lookup fails a forming; a service error it met with a retryable code may
      // pass, and any other failure (a refused lookup, a garbled one) will not.
      const ServiceErrorRecord* record = ServiceRecordOf(*outcome.failure);
      const bool passing = record != nullptr && IsRetryableCode(record->code);
      return {policy.judged && passing ? Action::kRetry : Action::kGiveUp};
    }
    case AttemptOutcome::Kind::kNotSent:
      // Every kind of transport failure: a server that closed, reset or garbled one exchange may
      // well answer the next, a redirect may lead elsewhere the next time, and a body is read
      // again from its start. Only the caller's cancellation would end a request at once, and
      // the benchmark never cancels.
      return {policy.judged ? Action::kRetry : Action::kGiveUp};
    case AttemptOutcome::Kind::kRefusalUnread:
      return {Action::kGiveUp};
    case AttemptOutcome::Kind::kAnswered:
      break;
  }
  if (outcome.refusal == nullptr) return {Action::kReturnAnswer};
  const ServiceErrorRecord& record = *outcome.refusal;
  if (!where.client_region_set && IsRegionErrorCode(record.code)) {
    if (auto decision = JudgeRegionError(record, where)) return *decision;
  }
  if (IsRetryableCode(record.code) || IsRetryableStatus(record.status)) return {Action::kRetry};
  return {Action::kReturnAnswer};
}

std::chrono::nanoseconds Backoff(int i, JitterSource& jitter) {
  using std::chrono::nanoseconds;
  const int64_t unit = kBackoffUnit.count();
  const int64_t cap = kBackoffCap.count();
  // 2^i overflows long before 64; any i at which unit * 2^i passes the cap gives the cap, so the
  // wait is defined for every i and never falls back once it reached the cap.
  int64_t s = cap;
  if (i < 63 && (INT64_MAX >> i) >= unit) s = std::min(cap, unit << i);
  double u;
  do {
    u = static_cast<double>(jitter.Next63()) / 9223372036854775808.0;  // 2^63
  } while (u >= 1.0);
  return nanoseconds(s - static_cast<int64_t>(u * static_cast<double>(s)));
}

int AttemptSchedule::Next() {
  if (handed_out_ > 0) clock_.sleep_until(last_start_ + Backoff(handed_out_ - 1, jitter_));
  if (handed_out_ == max_) return 0;
  last_start_ = clock_.now();
  return ++handed_out_;
}

}  // namespace s3timer::objectstore
