#include "report/live.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
  std::array<RunningMedian, kOperationCount> medians;
  Progress progress;
  Clock::time_point first_row;
  RunReader reader(std::string(kStandardInputName), [&](Operation op, int64_t value) {
    if (!progress.started) first_row = Clock::now();
    progress.started = true;
    progress.operation = op;
    RunningMedian& median = medians[PhaseIndex(op)];
    median.Add(value);
    progress.calls_in_phase = median.count();
  });
  ProgressLine line(progress_fd);
  Clock::time_point last_draw = Clock::now() - kRedrawInterval;
  const auto redraw = [&](bool force) {
    const Clock::time_point now = Clock::now();
    if (!force && now - last_draw < kRedrawInterval) return;
    if (progress.started) {
      progress.median = medians[PhaseIndex(progress.operation)].Median();
      progress.since_first_row = now - first_row;
    }
    line.Draw(progress);
    last_draw = now;
  };
  const auto fail = [&](Error error, int status) {
    line.Clear();
    return std::unexpected(LiveFailure{std::move(error), status});
  };

  char buffer[1 << 16];
  redraw(true);
  for (;;) {
    pollfd ready{.fd = input_fd, .events = POLLIN, .revents = 0};
    const int polled = poll(&ready, 1, static_cast<int>(kRedrawInterval.count()));
    if (polled < 0 && errno != EINTR) {
      return fail(Error::Plain(std::string(kStandardInputName) +
                               ": cannot wait for input: " + std::strerror(errno)),
                  2);
    }
    if (polled <= 0) {
      redraw(false);
      continue;
    }
    const ssize_t got = read(input_fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      return fail(
          Error::Plain(std::string(kStandardInputName) + ": cannot read: " + std::strerror(errno)),
          2);
    }
    if (got == 0) break;
    const std::string_view chunk(buffer, static_cast<size_t>(got));
    if (save_fd >= 0) {
      if (const int error = WriteAll(save_fd, chunk); error != 0) {
        return fail(Error::Plain("cannot write " + save_name + ": " + std::strerror(error)), 1);
      }
    }
    if (Status fed = reader.Feed(chunk); !fed) return fail(fed.error(), 2);
    redraw(false);
  }
  line.Clear();
  Result<RunSamples> run = std::move(reader).Finish();
  if (!run) return std::unexpected(LiveFailure{run.error(), 2});
  return std::move(*run);
}

}  // namespace s3timer::report
