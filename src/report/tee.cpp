/*
 * Drains the input in chunks, writing each one out before RowClock times its lines. RowClock keeps
 * its state between chunks, so a row may be split anywhere. End must come before Into, or a last
 * row without a line end would be missing from the times.
 */
#include "report/tee.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "report/write_all.h"

namespace s3timer::report {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

// The remainder is padded to nine digits: 1700000000000000001 ns gives 1700000000.000000001, which
// without the padding would end in .1.
std::string FormatSeconds(int64_t ns) {
  char text[48];
  std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64, ns / kNanosecondsPerSecond,
                ns % kNanosecondsPerSecond);
  return text;
}

// Follows the lines of the input across reads, whatever the split.
class RowClock {
 public:
  // The chunk arrived at `now`.
  void Feed(std::string_view chunk, int64_t now) {
    for (const char byte : chunk) {
      if (byte == '\n') {
        // A line end counts only after a data byte, so the header and empty lines, CR LF ones
        // included, leave no time.
        if (in_row_) Arrived(now);
        ++lines_;
        in_row_ = false;
      } else if (lines_ > 0 && byte != '\r') {
        in_row_ = true;
        last_byte_ns_ = now;
      }
    }
  }
  // A last row without its line end arrived with its last byte.
  void End() {
    // The end of input has no time of its own, hence the last byte's.
    if (in_row_) Arrived(last_byte_ns_);
    in_row_ = false;
  }
  void Into(RowTimes& times) const {
    times.first_row_ns = first_;
    times.last_row_ns = last_;
  }

 private:
  void Arrived(int64_t at) {
    if (!first_) first_ = at;
    last_ = at;
  }

  int64_t lines_ = 0;  // ended so far; the first is the header
  bool in_row_ = false;
  int64_t last_byte_ns_ = 0;
  std::optional<int64_t> first_, last_;
};

}  // namespace

int64_t WallClockNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

RowTimes CopyRows(int input_fd, int output_fd, const std::string& output_name,
                  const WallClockSource& clock) {
  RowTimes times;
  RowClock rows;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(input_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // An earlier write failure keeps its text and status 1.
      if (!times.failure) {
        times.failure =
            Error::Plain(std::string("cannot read standard input: ") + std::strerror(errno));
        times.exit_status = 2;
      }
      break;
    }
    if (got == 0) break;
    const std::string_view chunk(buffer, static_cast<size_t>(got));
    // Saved first: a reader stopped right after has lost nothing it received.
    if (output_fd >= 0 && !times.failure) {
      if (const int error = WriteAll(output_fd, chunk); error != 0) {
        times.failure = Error::Plain("cannot write " + output_name + ": " + std::strerror(error));
        times.exit_status = 1;
      }
    }
    // The clock is read once per chunk, so rows that arrive together share one time.
    rows.Feed(chunk, clock());
  }
  rows.End();
  rows.Into(times);
  return times;
}

std::string FormatRowTimes(const RowTimes& times) {
  if (!times.first_row_ns || !times.last_row_ns) return "\n";
  return FormatSeconds(*times.first_row_ns) + " " + FormatSeconds(*times.last_row_ns) + "\n";
}

}  // namespace s3timer::report
