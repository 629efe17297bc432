/*
 * Forks a child that runs the binary, directly or through a launcher command, and gathers both of
 * its output streams until they end. The wait status then fills in how the child finished. The two
 * Expect functions judge such a result: one checks the header and each row of a full run, the
 * other a lone header together with the message that FatalMessage takes out of standard error.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <sstream>
#include <vector>

#include "util/run_shape.h"

namespace s3timer::test_support {

// If a pipe cannot be made, the result keeps its defaults, exit status -1 and signal 0, which both
// Expect functions reject.
RunResult RunS3timer(const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  // These pointers lead into the strings of env_strings, so that vector must be complete first:
  // growing it later could move the strings and leave the pointers dangling.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = options.launcher;
  arg_strings.push_back(S3TIMER_BINARY);
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // The child starts with the signal at its default, as from a shell.
    std::signal(SIGPIPE, SIG_DFL);
    if (options.stdout_file) {
      int fd = open(options.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(127);
      dup2(fd, 1);
    } else {
      // The copy made by dup2 does not inherit O_CLOEXEC, so descriptor 1 survives execve while
      // the pipe's original ends close.
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent must give up its write ends, or its reads would never see the end of the streams.
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult result;
  bool out_open = true, err_open = true;
  int lines = 0;
  char buffer[65536];
  while (out_open || err_open) {
    // poll skips a negative descriptor, which takes a finished stream out. Watching both streams
    // together keeps the child from blocking on a full pipe that nobody reads.
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
      if (n <= 0) {
        out_open = false;
      } else {
        result.out.append(buffer, n);
        lines += static_cast<int>(std::count(buffer, buffer + n, '\n'));
        // Lines are counted by the chunk: with a limit of 1, a read that brings three lines keeps
        // all three before the pipe is closed.
        if (options.close_stdout_after_lines && lines >= *options.close_stdout_after_lines) {
          close(out_pipe[0]);
          out_open = false;
          out_pipe[0] = -1;
        }
      }
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(err_pipe[0], buffer, sizeof buffer);
      if (n <= 0) {
        err_open = false;
      } else {
        result.err.append(buffer, n);
      }
    }
  }
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::optional<std::string> FatalMessage(const std::string& err) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::smatch m;
  if (!std::regex_search(err, m, stamp) || err.empty() || err.back() != '\n') return std::nullopt;
  // The stamp with its trailing space is 20 characters, so "<stamp>boom\n" becomes "boom".
  std::string message = err.substr(m.length(0));
  message.pop_back();
  return message;
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

void ExpectCompleteRun(const RunResult& r) {
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = Lines(r.out);
  // Must stop the test here on a mismatch, since the code below indexes lines[0] and derives a
  // phase from each row number.
  ASSERT_EQ(lines.size(), static_cast<size_t>(util::kCallsPerRun) + 1);
  EXPECT_EQ(lines[0], util::kHeader);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Row 0 is the header, hence i - 1: with 100 calls in a phase, rows 1 to 100 give phase 0 and
    // row 101 gives phase 1.
    const std::string label(util::kPhases[(i - 1) / util::kCallsPerPhase].label);
    ASSERT_TRUE(line.starts_with(label + ",")) << "line " << i << ": " << line;
    const std::string value = line.substr(label.size() + 1);
    ASSERT_FALSE(value.empty());
    EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << line;
    // Refuses leading zeros: "0" passes, "07" does not.
    EXPECT_TRUE(value == "0" || value[0] != '0') << line;
  }
}

void ExpectFailedRun(const RunResult& r, const ::testing::Matcher<const std::string&>& message) {
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(r.out, util::kHeaderLine);
  const std::optional<std::string> fatal = FatalMessage(r.err);
  ASSERT_TRUE(fatal) << "no fatal line: " << r.err;
  // FatalMessage drops just the last newline, so one still found here means a second line.
  EXPECT_EQ(fatal->find('\n'), std::string::npos) << "more than one line: " << r.err;
  EXPECT_THAT(*fatal, message) << r.err;
}

}  // namespace s3timer::test_support
