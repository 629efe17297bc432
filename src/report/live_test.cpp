#include "report/live.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <thread>

#include "report/process_test_support.h"
#include "report/run_test_support.h"
#include "report/statistics.h"
#include "report/units.h"

namespace s3timer::report {
namespace {

// A pseudo-terminal of the given width. What is written to slave() is read from master() as the
// terminal receives it: after the line discipline, so a line feed arrives as "\r\n".
class Terminal {
 public:
  explicit Terminal(unsigned short columns) {
    winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      master_ = slave_ = -1;
      return;
    }
    // Only the descriptors a child is given on purpose reach it.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
  }
  ~Terminal() {
    CloseSlave();
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& received() const { return received_; }

  void CloseSlave() {
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
  }
  // Reads what arrives until `mark` is among it; false if it has not come within ten seconds.
  bool ReadUntil(std::string_view mark) {
    for (int i = 0; i < 100 && received_.find(mark) == std::string::npos; ++i) ReadSome(100);
    return received_.find(mark) != std::string::npos;
  }
  // Reads to the end: call once every writer, this one's slave() included, has closed.
  void ReadToEnd() {
    CloseSlave();
    while (ReadSome(10'000)) {
    }
  }

 private:
  // False once the terminal is closed and empty (or nothing came within the time).
  bool ReadSome(int timeout_ms) {
    pollfd ready{.fd = master_, .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;  // EIO: every slave closed
    received_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string received_;
};

pid_t StartLive(int in, int out, int err) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execl(REPORT_BINARY, REPORT_BINARY, "--live", nullptr);
    _exit(127);
  }
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `text` as a terminal receives it: each line feed after a carriage return.
std::string OnTerminal(std::string text) {
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
    text.insert(at, "\r");
  }
  return text;
}

// The transcript with each run of progress draws ("\r", a text, erase to the end of the line,
// "\r") written as "[progress]"; the texts drawn are added to `drawn`.
std::string CollapseDraws(std::string_view transcript, std::vector<std::string>& drawn) {
  constexpr std::string_view kDrawEnd = "\x1b[K\r";
  std::string collapsed;
  for (size_t i = 0; i < transcript.size();) {
    if (transcript[i] == '\r') {
      const size_t end = transcript.find(kDrawEnd, i + 1);
      const std::string_view text =
          transcript.substr(i + 1, end == std::string_view::npos ? 0 : end - i - 1);
      if (end != std::string_view::npos && text.find_first_of("\r\n\x1b") == text.npos) {
        drawn.emplace_back(text);
        if (!collapsed.ends_with("[progress]")) collapsed += "[progress]";
        i = end + kDrawEnd.size();
        continue;
      }
    }
    collapsed += transcript[i++];
  }
  return collapsed;
}

TEST(LiveTest, RunningMedianAgreesWithTheQuantileAtEveryStep) {
  RunningMedian running;
  std::vector<int64_t> seen;
  uint64_t state = 7;
  for (int i = 0; i < 300; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const int64_t value = static_cast<int64_t>(state >> 54) + 1;  // many ties
    running.Add(value);
    seen.push_back(value);
    std::vector<int64_t> sorted = seen;
    std::ranges::sort(sorted);
    ASSERT_DOUBLE_EQ(running.Median(), Quantile(sorted, 0.5)) << i;
  }
}

TEST(LiveTest, ProgressLineFitsSixtyColumnsWhateverItShows) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  const struct {
    Progress progress;
    std::string_view line;
    bool cut = false;  // figures beyond any run's: `line` is only the start that must survive
  } cases[] = {
      {{}, "waiting for the first row"},
      {{true, Operation::kListBuckets, 1, 2'000'000, milliseconds(0)},
       "1/5 listbuckets  1/100  median 2.00 ms  0.0 s"},
      {{true, Operation::kPutObject, 37, 2'214'000, milliseconds(1340)},
       "2/5 putobject  37/100  median 2.21 ms  1.3 s"},
      {{true, Operation::kRemoveObject, 100, 845'300, milliseconds(99'940)},
       "5/5 removeobject  100/100  median 845 µs  99.9 s"},
      {{true, Operation::kGetObject, 100, 640, milliseconds(99'960)},
       "4/5 getobject  100/100  median 0.640 µs  100 s"},
      // A day-long run of slow calls in an overfull phase still fits whole.
      {{true, Operation::kRemoveObject, 1'000'000'000, 86'400e9, hours(48)},
       "5/5 removeobject  1000000000/100  median 86400 s  172800 s"},
      {{true, Operation::kRemoveObject, kMost, 9.2e18, nanoseconds(kMost)},
       "5/5 removeobject  9223372036854775807/100  median ",
       true},
  };
  for (const auto& c : cases) {
    const std::string line = FormatProgress(c.progress);
    EXPECT_LE(DisplayWidth(line), kProgressWidth) << line;
    if (c.cut) {
      EXPECT_TRUE(line.starts_with(c.line)) << line;
    } else {
      EXPECT_EQ(line, c.line);
    }
  }
}

TEST(LiveTest, SavesWhatArrivesAndSummarisesAnEarlyEnd) {
  const test_support::TemporaryDirectory scratch;
  const std::string& directory = scratch.path();
  const std::string saved = directory + "/run.csv";
  // The whole first phase, then one call of the second.
  const std::string input =
      test_support::CsvOf({std::vector<int64_t>(kCallsPerPhase, 2'000'000), {58'000'000}});
  const test_support::Finished done =
      test_support::RunProgram({REPORT_BINARY, "--live", "--save", saved}, input, directory);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(test_support::Slurp(saved), input);
  // Standard error is no terminal here: no progress line, only the early end.
  EXPECT_EQ(done.err, "s3timer-report: the input ended after 101 of the 500 calls\n");
  EXPECT_TRUE(done.out.starts_with(saved + ": stopped early after 101 of the 500 calls"))
      << done.out;
  EXPECT_NE(done.out.find("\nputobject         1  58.0 ms"), std::string::npos) << done.out;
}

// A run saved before is never lost to the next one saved under its name: the report refuses
// before it takes any of the new run, and leaves the file as it was. A name that could forge a
// line is shown in its \xNN form, in the refusal and as the saved run's name.
TEST(LiveTest, SaveNeverOverwritesAFile) {
  const test_support::TemporaryDirectory scratch;
  const std::string& directory = scratch.path();
  const std::string input = test_support::CsvOf({{2'000'000}});
  const std::string existing = directory + "/run.csv";
  const std::string forging = directory + "/new\nrun.csv";
  const std::string kept = test_support::CsvOf({{3'000'000, 4'000'000}});
  std::ofstream(existing, std::ios::binary) << kept;
  std::ofstream(forging, std::ios::binary) << kept;
  const struct {
    std::string saved;
    std::string shown;
  } kCases[] = {{existing, existing}, {forging, directory + "/new\\x0arun.csv"}};
  for (const auto& [saved, shown] : kCases) {
    SCOPED_TRACE(shown);
    const test_support::Finished refused =
        test_support::RunProgram({REPORT_BINARY, "--live", "--save", saved}, input, directory);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "s3timer-report: will not overwrite " + shown +
                               ": --save writes a new file, and this one exists\n");
    EXPECT_EQ(test_support::Slurp(saved), kept);
  }
  ASSERT_EQ(std::remove(forging.c_str()), 0);
  const test_support::Finished saved =
      test_support::RunProgram({REPORT_BINARY, "--live", "--save", forging}, input, directory);
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(test_support::Slurp(forging), input);
  EXPECT_TRUE(saved.out.starts_with(directory + "/new\\x0arun.csv: stopped early")) << saved.out;
}

// A kill loses nothing received: rows are on disk while the report still waits for more.
TEST(LiveTest, RowsAreSavedTheMomentTheyArrive) {
  const test_support::TemporaryDirectory scratch;
  const std::string& directory = scratch.path();
  const std::string saved = directory + "/run.csv";
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[0], 0);
    close(pipe_fds[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(REPORT_BINARY, REPORT_BINARY, "--live", "--save", saved.c_str(), nullptr);
    _exit(127);
  }
  close(pipe_fds[0]);
  const std::string rows = "endpoint,nanoseconds\nlistbuckets,2000000\nlistbuckets,2100000\n";
  ASSERT_EQ(write(pipe_fds[1], rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
  // Generous: the point is that the rows get there without the input ending.
  for (int i = 0; i < 1000 && test_support::Slurp(saved) != rows; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(test_support::Slurp(saved), rows);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(pipe_fds[1]);
  EXPECT_EQ(test_support::Slurp(saved), rows);
}

// s3timer | s3timer-report --live, both on one terminal: rows arrive, s3timer's fatal line is
// written to the terminal while the progress line is up, and the input ends. The fatal line must
// start at column 0 and the report's own lines below it; on a narrow terminal the progress line
// is cut to fit.
TEST(LiveTest, OnATerminalOtherLinesNeverLandOnTheProgressLine) {
  const test_support::TemporaryDirectory scratch;
  const std::string rows = test_support::CsvOf({{2'000'000, 2'100'000}});
  const test_support::Finished plain =
      test_support::RunProgram({REPORT_BINARY, "--live"}, rows, scratch.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string ended = "s3timer-report: the input ended after 2 of the 500 calls\n";
  ASSERT_EQ(plain.err, ended);
  const struct {
    unsigned short columns;
    std::string fatal;      // written to the terminal as s3timer would, "" for none
    std::string_view mark;  // in the draw that shows both rows arrived
    std::string draw;       // every text drawn matches this
  } cases[] = {
      // Shorter than the progress line: its end stays visible beside it (see live.h).
      {80, "2027/02/03 09:05:07 out of memory\n", "2/100  median 2.05 ms",
       R"(waiting for the first row|1/5 listbuckets  [12]/100  median 2\.0[05] ms  \d+\.\d s)"},
      {30, "", "2/100  media", "waiting for the first row|1/5 listbuckets  [12]/100  media"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    Terminal terminal(c.columns);
    ASSERT_TRUE(terminal.ok());
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    const pid_t pid = StartLive(input[0], terminal.slave(), terminal.slave());
    close(input[0]);
    ASSERT_EQ(write(input[1], rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    EXPECT_TRUE(terminal.ReadUntil(c.mark)) << terminal.received();
    ASSERT_EQ(write(terminal.slave(), c.fatal.data(), c.fatal.size()),
              static_cast<ssize_t>(c.fatal.size()));
    close(input[1]);
    EXPECT_EQ(Reap(pid), 0);
    terminal.ReadToEnd();

    std::vector<std::string> drawn;
    const std::string collapsed = CollapseDraws(terminal.received(), drawn);
    const std::string cleared = "\r\x1b[K" + OnTerminal(ended + plain.out);
    // A draw may still come between the fatal line and the end of the input: on the row below.
    EXPECT_TRUE(collapsed == "[progress]" + OnTerminal(c.fatal) + cleared ||
                collapsed == "[progress]" + OnTerminal(c.fatal) + "[progress]" + cleared)
        << collapsed;
    const std::regex draw(c.draw);
    for (const std::string& text : drawn) {
      EXPECT_TRUE(std::regex_match(text, draw)) << text;
      EXPECT_LE(DisplayWidth(text), std::min<size_t>(kProgressWidth, c.columns - 1U)) << text;
    }
  }
}

// A user who forgot the pipe is told so, once, and the rows typed are still read; no progress
// line is drawn over the typing.
TEST(LiveTest, InputFromTheTerminalIsWarnedOfAndStillRead) {
  const test_support::TemporaryDirectory scratch;
  const std::string rows = test_support::CsvOf({{2'000'000, 2'100'000}});
  const test_support::Finished plain =
      test_support::RunProgram({REPORT_BINARY, "--live"}, rows, scratch.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  Terminal terminal(80);
  ASSERT_TRUE(terminal.ok());
  // Without the echo, the terminal shows only what the report writes.
  termios modes{};
  ASSERT_EQ(tcgetattr(terminal.slave(), &modes), 0);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &modes), 0);
  const std::string out_path = scratch.path() + "/out";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  const pid_t pid = StartLive(terminal.slave(), out, terminal.slave());
  close(out);
  const std::string typed = rows + static_cast<char>(modes.c_cc[VEOF]);
  ASSERT_EQ(write(terminal.master(), typed.data(), typed.size()),
            static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(Reap(pid), 0);
  terminal.ReadToEnd();
  EXPECT_EQ(terminal.received(),
            OnTerminal("s3timer-report: " + std::string(kTerminalInputWarning) + "\n" + plain.err));
  EXPECT_EQ(test_support::Slurp(out_path), plain.out);
}

}  // namespace
}  // namespace s3timer::report
