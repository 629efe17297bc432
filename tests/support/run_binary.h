// Runs the s3timer binary as a user would: a clean environment of our choosing, standard output
// to a pipe (or a file such as /dev/full), and the exit status or the signal that ended it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace s3timer::test_support {

struct RunOptions {
  std::map<std::string, std::string> env;  // the whole environment of the child
  // When set, the child runs this command (its first word an absolute path) with the binary's
  // path as one more argument, as in `unshare ... sh -c '...; exec "$0"'`.
  std::vector<std::string> launcher;
  // When set, standard output goes to this file instead of a pipe.
  std::optional<std::string> stdout_file;
  // When set, the pipe is closed after this many lines of standard output have been read.
  std::optional<int> close_stdout_after_lines;
};

struct RunResult {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
};

RunResult RunS3timer(const RunOptions& options);

// The fatal line's message, with its "YYYY/MM/DD HH:MM:SS " stamp checked and removed; nullopt
// when `err` is not exactly one fatal line.
std::optional<std::string> FatalMessage(const std::string& err);

// A complete run: exit 0, nothing on standard error, the header, then 100 rows of each label in
// phase order, plain decimals.
void ExpectCompleteRun(const RunResult& r);

// A run stopped by its fatal line: exit 1, standard output only the header, and on standard
// error exactly one fatal line whose message `message` matches.
void ExpectFailedRun(const RunResult& r, const ::testing::Matcher<const std::string&>& message);

}  // namespace s3timer::test_support
