/*
 * Carries a request through its attempts until an answer or error is final. Execute takes attempt
 * numbers from the schedule, rewinds the body, picks a region, then forms and sends the request;
 * statuses 200, 204 and 206 go back unread, while others are read and converted to a record that
 * decides between retry and return. The latest outcome is kept in `last` and becomes the result
 * when attempts run out. Refuse turns an answer into an error afterwards.
 */
#include "objectstore/request_path.h"

#include <algorithm>
#include <array>

#include "objectstore/client.h"
#include "objectstore/service_error.h"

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

bool Unjudged(int status) { return status == 200 || status == 204 || status == 206; }

// A connection the server closed reads as the user is used to: the host hung up.
Error ExplainClosedConnection(Error error) {
  const TransportFailure* failure = error.transport();
  if (failure == nullptr || failure->cause.find("EOF") == std::string::npos) return error;
  TransportFailure replaced = *failure;
  replaced.cause = "Connection closed by foreign host " + failure->url + ". Retry again.";
  return Error::Transport(std::move(replaced));
}

}  // namespace

bool IsRetryableCode(std::string_view code) { return Contains(kRetryableCodes, code); }

bool IsRegionErrorCode(std::string_view code) { return Contains(kRegionErrorCodes, code); }

std::chrono::nanoseconds Backoff(int i, JitterSource& jitter) {
  using std::chrono::nanoseconds;
  const int64_t unit = kBackoffUnit.count();
  const int64_t cap = kBackoffCap.count();
  // 2^i overflows long before 64; any i at which unit * 2^i passes the cap gives the cap.
  int64_t s = cap;
  // Comparing against INT64_MAX >> i first keeps the shift from overflowing. With a 200 ms unit
  // and 1 s cap, i = 0, 1, 2 give 200, 400 and 800 ms, and i = 3 gives 1600, cut to 1000.
  if (i < 63 && (INT64_MAX >> i) >= unit) s = std::min(cap, unit << i);
  if (i >= 64) s = 0;
  double u;
  // Numbers just below 2^63 round up to 2^63 as a double, making u exactly 1.0 and the wait zero,
  // so those are drawn again.
  do {
    u = static_cast<double>(jitter.Next63()) / 9223372036854775808.0;  // 2^63
  } while (u >= 1.0);
  return nanoseconds(s - static_cast<int64_t>(u * static_cast<double>(s)));
}

int AttemptSchedule::Next() {
  // Counting from the previous start means a slow attempt uses up its own wait: after one that
  // took 2 s, the next begins at once.
  if (handed_out_ > 0) clock_.sleep_until(last_start_ + Backoff(handed_out_ - 1, jitter_));
  if (handed_out_ == max_) return 0;
  last_start_ = clock_.now();
  return ++handed_out_;
}

Result<Answer> Client::Execute(RequestDescription& d) {
  const bool has_body = d.length != 0;
  // Without a source to rewind, a body cannot be repeated, so there is one attempt.
  const int max_attempts = has_body && d.body == nullptr ? 1 : settings_.max_attempts;
  AttemptSchedule schedule(max_attempts, jitter_, schedule_clock_);
  std::optional<Result<Answer>> last;
  auto formed = std::make_unique<FormedRequest>();

  while (schedule.Next() != 0) {
    if (has_body && d.body != nullptr) {
      if (auto rewound = d.body->Seek(d.body_start); !rewound) {
        return std::unexpected(rewound.error());
      }
    }

    auto region = ChooseRegion(d);
    if (!region) {
      // A failed region choice uses up an attempt when its service code is retryable; any other
      // failure ends the request.
      const ServiceErrorRecord* record = region.error().service();
      if (record != nullptr && IsRetryableCode(record->code)) {
        last = std::unexpected(std::move(region.error()));
        continue;
      }
      return std::unexpected(std::move(region.error()));
    }

    FormRequest(settings_, d, *region, credentials_.Get(), signer_,
                std::chrono::system_clock::now(), *formed);
    auto sent = http_.Send(formed->request);
    if (!sent) {
      last = std::unexpected(ExplainClosedConnection(std::move(sent.error())));
      continue;
    }
    if (Unjudged(sent->status())) return Answer{std::move(formed), std::move(*sent), false, {}};

    // Read whole, so the upload has ended and `formed` may be formed anew for the next attempt.
    Answer answer{nullptr, std::move(*sent), true, {}};
    // At most what the conversion reads; the rest is read and dropped.
    if (auto read = answer.response.ReadAll(answer.body, kMaxErrorBodyBytes); !read) {
      return std::unexpected(Error::Plain(std::move(read.error())));
    }
    const ServiceErrorRecord record =
        ConvertAnswer(answer.status(), answer.response.status_text(), answer.headers(), answer.body,
                      d.bucket, d.object);

    if (settings_.region.empty() && IsRegionErrorCode(record.code)) {
      // Without a region to switch to, the answer is final, before the retry tests below.
      if (record.region.empty()) return answer;
      if (!d.bucket.empty()) {
        const auto known = region_memory_.Get(d.bucket);
        // A remembered region equal to the named one means switching would change nothing, so the
        // ordinary retry tests decide.
        if (known && *known != record.region) {
          region_memory_.Replace(d.bucket, record.region);
          last = std::move(answer);
          continue;
        }
      } else if (record.region != d.region) {
        // This changes the caller's description, so the new region remains there after Execute
        // returns.
        d.region = record.region;
        last = std::move(answer);
        continue;
      }
    }
    if (IsRetryableCode(record.code) || Contains(kRetryableStatuses, record.status)) {
      last = std::move(answer);
      continue;
    }
    return answer;
  }
  // Every `continue` above sets `last` first, so it holds a value once an attempt has been made.
  return std::move(*last);
}

Error Client::Refuse(Answer& answer, const RequestDescription& d) {
  bool read_failed = false;
  // Answers that Execute refused already hold their body; only live ones are read here.
  if (!answer.buffered) {
    // A body that cannot be read whole still yields an error: the fallback for the status.
    read_failed = !answer.response.ReadAll(answer.body, kMaxErrorBodyBytes);
    answer.buffered = true;
  }
  return MakeServiceError(answer.status(), answer.response.status_text(), answer.headers(),
                          answer.body, d.bucket, d.object, read_failed);
}

}  // namespace s3timer::objectstore
