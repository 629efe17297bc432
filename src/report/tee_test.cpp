#include "report/tee.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "report/process_test_support.h"

namespace s3timer::report {
namespace {

// 1700000000 s since the epoch; the clock of a test reads it plus the number of reads so far, so
// that each row's time names the read that brought it.
constexpr int64_t kBase = 1'700'000'000'000'000'000;

// A socket that hands over each chunk written to it as one read, as a pipe would when s3timer's
// rows arrive apart; every chunk is written, and the writing end closed, before it is read.
int ChunkedInput(const std::vector<std::string>& chunks) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) return -1;
  for (const std::string& chunk : chunks) {
    if (write(ends[1], chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
      return -1;
    }
  }
  close(ends[1]);
  return ends[0];
}

struct Copied {
  RowTimes times;
  std::string line;
  std::string file;
};

Copied Copy(const std::vector<std::string>& chunks, const std::string& output_path) {
  const int input = ChunkedInput(chunks);
  const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int64_t reads = 0;
  Copied copied;
  copied.times = CopyRows(input, output, "out.csv", [&] { return kBase + ++reads; });
  close(input);
  close(output);
  copied.line = FormatRowTimes(copied.times);
  copied.file = test_support::Slurp(output_path);
  return copied;
}

TEST(TeeTest, NotesTheReadsThatBroughtTheFirstAndLastRows) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string line;  // what the reader prints
  };
  const std::string header = "endpoint,nanoseconds\n";
  const std::vector<Case> cases = {
      {"all at once",
       {header + "listbuckets,5\nlistbuckets,6\n"},
       "1700000000.000000001 1700000000.000000001\n"},
      {"a row split across reads: it arrives with its line's end",
       {header + "listb", "uckets,5", "\nlistbuckets,6\n"},
       "1700000000.000000003 1700000000.000000003\n"},
      {"rows one a read",
       {header, "listbuckets,5\n", "listbuckets,6\n", "listbuckets,7\n"},
       "1700000000.000000002 1700000000.000000004\n"},
      {"the header split across reads",
       {"endpoint,nano", "seconds\nlistbuckets,5\n"},
       "1700000000.000000002 1700000000.000000002\n"},
      {"a last row without its line end: its last byte",
       {header + "listbuckets,5\n", "listb", "uckets,6"},
       "1700000000.000000001 1700000000.000000003\n"},
      {"CR LF lines, and an empty line after the rows",
       {header + "listbuckets,5\r\n", "\r\n"},
       "1700000000.000000001 1700000000.000000001\n"},
      {"a header alone", {header}, "\n"},
      {"a header without its line end", {"endpoint,nanoseconds"}, "\n"},
      {"nothing", {}, "\n"},
  };
  const test_support::TemporaryDirectory scratch;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Copied copied = Copy(c.chunks, scratch.path() + "/" + std::to_string(++number));
    std::string all;
    for (const std::string& chunk : c.chunks) all += chunk;
    EXPECT_EQ(copied.line, c.line);
    EXPECT_EQ(copied.file, all);
    EXPECT_EQ(copied.times.exit_status, 0);
    EXPECT_FALSE(copied.times.failure);
  }
}

// A full disk stops the copy, not the input: s3timer still gets to remove its bucket.
TEST(TeeTest, AFailedWriteIsNamedAndTheInputStillReadToItsEnd) {
  const int input = ChunkedInput({"endpoint,nanoseconds\n", "listbuckets,5\n", "listbuckets,6\n"});
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int64_t reads = 0;
  const RowTimes times = CopyRows(input, full, "run-0003.csv", [&] { return kBase + ++reads; });
  close(full);
  char left = 0;
  EXPECT_EQ(read(input, &left, 1), 0);
  close(input);
  EXPECT_EQ(times.exit_status, 1);
  ASSERT_TRUE(times.failure);
  EXPECT_EQ(times.failure->text(), "cannot write run-0003.csv: No space left on device");
  EXPECT_EQ(FormatRowTimes(times), "1700000000.000000002 1700000000.000000003\n");
}

// The binary as s3timer-client runs it: appending to the file the client made, deaf to the
// signals the client passes on to s3timer, ending with its input.
TEST(TeeTest, TheReaderOutlivesSignalsAndAppends) {
  const test_support::TemporaryDirectory scratch;
  const std::string saved = scratch.path() + "/run-0000.csv";
  const std::string out = scratch.path() + "/stdout";
  { std::ofstream(saved) << "kept\n"; }
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[0], 0);
    close(pipe_fds[1]);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    execl(REPORT_BINARY, REPORT_BINARY, "--tee", saved.c_str(), nullptr);
    _exit(127);
  }
  close(pipe_fds[0]);
  const std::string first = "endpoint,nanoseconds\nlistbuckets,2000000\n";
  ASSERT_EQ(write(pipe_fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // Once the row is saved the reader is reading, its signals set.
  for (int i = 0; i < 1000 && test_support::Slurp(saved) != "kept\n" + first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) kill(pid, signal);
  const std::string second = "listbuckets,2100000\n";
  ASSERT_EQ(write(pipe_fds[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
  close(pipe_fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test_support::Slurp(saved), "kept\n" + first + second);
  const std::string line = test_support::Slurp(out);
  std::smatch times;
  ASSERT_TRUE(std::regex_match(line, times, std::regex(R"((\d+\.\d{9}) (\d+\.\d{9})\n)"))) << line;
  EXPECT_LE(std::stod(times[1]), std::stod(times[2]));

  // A missing file is made; a run with no rows says so with an empty line.
  const std::string fresh = scratch.path() + "/fresh.csv";
  const test_support::Finished header_only = test_support::RunProgram(
      {REPORT_BINARY, "--tee", fresh}, "endpoint,nanoseconds\n", scratch.path());
  EXPECT_EQ(header_only.status, 0) << header_only.err;
  EXPECT_EQ(header_only.out, "\n");
  EXPECT_EQ(test_support::Slurp(fresh), "endpoint,nanoseconds\n");
}

}  // namespace
}  // namespace s3timer::report
