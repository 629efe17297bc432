#include "objectstore/retry_policy.h"

#include <algorithm>
#include <array>

namespace s3timer::objectstore {

namespace {

constexpr std::array<std::string_view, 10> kRetryableCodes = {
    "RequestError",          "RequestTimeout",   "Throttling",    "ThrottlingException",
    "RequestLimitExceeded",  "RequestThrottled", "InternalError", "ExpiredToken",
    "ExpiredTokenException", "SlowDown"};
constexpr std::array<int, 5> kRetryableStatuses = {429, 500, 502, 503, 504};
constexpr std::array<std::string_view, 3> kRegionErrorCodes = {"AuthorizationHeaderMalformed",
                                                               "InvalidRegion", "AccessDenied"};

template <class List, class T>
bool Contains(const List& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool IsRetryableCode(std::string_view code) { return Contains(kRetryableCodes, code); }

bool IsRetryableStatus(int status) { return Contains(kRetryableStatuses, status); }

bool IsRegionErrorCode(std::string_view code) { return Contains(kRegionErrorCodes, code); }

bool IsRetryableFailure(TransportFailureKind kind) {
  // Every kind: a server that closed, reset or garbled one exchange may well answer the next, a
  // redirect may lead elsewhere the next time, and a body is read again from its start. Only the
  // caller's cancellation would end a request at once, and the benchmark never cancels.
  switch (kind) {
    case TransportFailureKind::kConnect:
    case TransportFailureKind::kTimeout:
    case TransportFailureKind::kClosedBeforeAnswer:
    case TransportFailureKind::kClosedMidAnswer:
    case TransportFailureKind::kSocket:
    case TransportFailureKind::kProtocol:
    case TransportFailureKind::kRedirect:
    case TransportFailureKind::kBody:
      return true;
  }
  return true;
}

bool IsClosedConnection(TransportFailureKind kind) {
  return kind == TransportFailureKind::kClosedBeforeAnswer ||
         kind == TransportFailureKind::kClosedMidAnswer;
}

std::chrono::nanoseconds Backoff(int i, JitterSource& jitter) {
  using std::chrono::nanoseconds;
  const int64_t unit = kBackoffUnit.count();
  const int64_t cap = kBackoffCap.count();
  // 2^i overflows long before 64; any i at which unit * 2^i passes the cap gives the cap.
  int64_t s = cap;
  if (i < 63 && (INT64_MAX >> i) >= unit) s = std::min(cap, unit << i);
  if (i >= 64) s = 0;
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
