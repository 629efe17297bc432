#include "report/live.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "report/run_reader.h"
#include "report/units.h"
#include "report/write_all.h"

namespace s3timer::report {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kRedrawInterval{100};

// The line fits the terminal, else a long line would wrap and the carriage return could no
// longer go back over all of it. One column is left free: a text that fills the last column
// leaves the cursor waiting to wrap, where "erase to the end of the line" would take that
// column's character.
std::string FitToTerminal(int fd, std::string line) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    line.resize(TruncateToWidth(line, size.ws_col - 1U).size());
  }
  return line;
}

// Whole seconds from 100 s on: a tenth is no news after minutes, and the field stays short.
std::string FormatElapsed(std::chrono::nanoseconds elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  char text[32];
  std::snprintf(text, sizeof text, seconds < 99.95 ? "%.1f s" : "%.0f s", seconds);
  return text;
}

class ProgressLine {
 public:
  explicit ProgressLine(int fd) : fd_(fd) {}

  void Draw(const Progress& progress) {
    if (fd_ < 0) return;
    // One write, so that a line another program writes to the terminal cannot land inside the
    // draw; it ends at column 0 (see live.h).
    (void)WriteAll(fd_, "\r" + FitToTerminal(fd_, FormatProgress(progress)) + "\x1b[K\r");
    drawn_ = true;
  }
  void Clear() {
    if (fd_ >= 0 && drawn_) (void)WriteAll(fd_, "\r\x1b[K");
    drawn_ = false;
  }

 private:
  int fd_;
  bool drawn_ = false;
};

// The progress of the rows read so far, and its line, redrawn at most once an interval.
class ProgressTracker {
 public:
  explicit ProgressTracker(int fd) : line_(fd) {}

  void Count(Operation op, int64_t value) {
    if (!progress_.started) first_row_ = Clock::now();
    progress_.started = true;
    progress_.operation = op;
    RunningMedian& median = medians_[PhaseIndex(op)];
    median.Add(value);
    progress_.calls_in_phase = median.count();
  }
  // Redraws the line where forced or an interval has passed since the last draw.
  void Redraw(bool force) {
    const Clock::time_point now = Clock::now();
    if (!force && now - last_draw_ < kRedrawInterval) return;
    if (progress_.started) {
      progress_.median = medians_[PhaseIndex(progress_.operation)].Median();
      progress_.since_first_row = now - first_row_;
    }
    line_.Draw(progress_);
    last_draw_ = now;
  }
  void Clear() { line_.Clear(); }

 private:
  std::array<RunningMedian, kOperationCount> medians_;
  Progress progress_;
  Clock::time_point first_row_;
  ProgressLine line_;
  Clock::time_point last_draw_ = Clock::now() - kRedrawInterval;
};

// What one wait on the input brought: nothing within the interval (the line is due a redraw),
// an interrupted read to retry, `size` bytes, or the input's end.
struct Arrival {
  enum class Kind { kIdle, kRetry, kBytes, kEnd } kind;
  size_t size = 0;
};

// Waits up to one redraw interval for input and reads what came into `buffer`; an error naming
// standard input where it can be neither waited for nor read.
Result<Arrival> Await(int fd, std::span<char> buffer) {
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  const int polled = poll(&ready, 1, static_cast<int>(kRedrawInterval.count()));
  if (polled < 0 && errno != EINTR) {
    return Fail(std::string(kStandardInputName) +
                ": cannot wait for input: " + std::strerror(errno));
  }
  if (polled <= 0) return Arrival{.kind = Arrival::Kind::kIdle};
  const ssize_t got = read(fd, buffer.data(), buffer.size());
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Arrival{.kind = Arrival::Kind::kRetry};
  if (got < 0)
    return Fail(std::string(kStandardInputName) + ": cannot read: " + std::strerror(errno));
  if (got == 0) return Arrival{.kind = Arrival::Kind::kEnd};
  return Arrival{.kind = Arrival::Kind::kBytes, .size = static_cast<size_t>(got)};
}

// Saves the chunk where there is a file to save to, then reads its rows; why not where either
// refuses it. The save comes first: a report killed then has lost nothing it received.
std::optional<LiveFailure> SaveAndFeed(std::string_view chunk, int save_fd,
                                       const std::string& save_name, RunReader& reader) {
  if (save_fd >= 0) {
    if (const int error = WriteAll(save_fd, chunk); error != 0) {
      return LiveFailure{Error::Plain("cannot write " + save_name + ": " + std::strerror(error)),
                         1};
    }
  }
  if (Status fed = reader.Feed(chunk); !fed) return LiveFailure{fed.error(), 2};
  return std::nullopt;
}

}  // namespace

void RunningMedian::Add(int64_t value) {
  if (lower_.empty() || value <= lower_.top()) {
    lower_.push(value);
  } else {
    upper_.push(value);
  }
  if (lower_.size() > upper_.size() + 1) {
    upper_.push(lower_.top());
    lower_.pop();
  } else if (upper_.size() > lower_.size()) {
    lower_.push(upper_.top());
    upper_.pop();
  }
}

double RunningMedian::Median() const {
  if (lower_.empty()) return 0;
  if (lower_.size() > upper_.size()) return static_cast<double>(lower_.top());
  return (static_cast<double>(lower_.top()) + static_cast<double>(upper_.top())) / 2;
}

std::string FormatProgress(const Progress& progress) {
  if (!progress.started) return "waiting for the first row";
  std::string line =
      std::to_string(PhaseIndex(progress.operation) + 1) + "/" + std::to_string(kOperationCount) +
      " " + std::string(Label(progress.operation)) + "  " +
      std::to_string(progress.calls_in_phase) + "/" + std::to_string(kCallsPerPhase) + "  median " +
      FormatDuration(progress.median) + "  " + FormatElapsed(progress.since_first_row);
  line.resize(TruncateToWidth(line, kProgressWidth).size());
  return line;
}

std::expected<RunSamples, LiveFailure> ReadLive(int input_fd, int save_fd, int progress_fd,
                                                const std::string& save_name) {
  ProgressTracker progress(progress_fd);
  RunReader reader(std::string(kStandardInputName),
                   [&](Operation op, int64_t value) { progress.Count(op, value); });
  const auto fail = [&](Error error, int status) {
    progress.Clear();
    return std::unexpected(LiveFailure{std::move(error), status});
  };

  char buffer[1 << 16];
  progress.Redraw(true);
  for (;;) {
    const Result<Arrival> arrival = Await(input_fd, buffer);
    if (!arrival) return fail(arrival.error(), 2);
    if (arrival->kind == Arrival::Kind::kIdle) progress.Redraw(false);
    if (arrival->kind == Arrival::Kind::kEnd) break;
    if (arrival->kind != Arrival::Kind::kBytes) continue;
    if (std::optional<LiveFailure> refused =
            SaveAndFeed(std::string_view(buffer, arrival->size), save_fd, save_name, reader)) {
      return fail(std::move(refused->error), refused->exit_status);
    }
    progress.Redraw(false);
  }
  progress.Clear();
  Result<RunSamples> run = std::move(reader).Finish();
  if (!run) return std::unexpected(LiveFailure{run.error(), 2});
  return std::move(*run);
}

}  // namespace s3timer::report
