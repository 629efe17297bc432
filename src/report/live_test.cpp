#include "report/live.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "report/statistics.h"
#include "report/test_process.h"
#include "report/test_runs.h"

namespace s3timer::report {
namespace {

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

TEST(LiveTest, ProgressLineNamesPhaseCallsMedianAndTime) {
  EXPECT_EQ(FormatProgress({}), "waiting for the first row");
  const Progress progress{.started = true,
                          .operation = Operation::kPutObject,
                          .calls_in_phase = 37,
                          .median = 2'214'000,
                          .since_first_row = std::chrono::milliseconds(1340)};
  EXPECT_EQ(FormatProgress(progress),
            "phase 2 of 5 putobject: 37 of 100 calls, median 2.21 ms, 1.3 s since the first row");
}

TEST(LiveTest, SavesWhatArrivesAndSummarisesAnEarlyEnd) {
  const testing::TemporaryDirectory scratch;
  const std::string& directory = scratch.path();
  const std::string saved = directory + "/run.csv";
  // The whole first phase, then one call of the second.
  const std::string input =
      testing::CsvOf({std::vector<int64_t>(kCallsPerPhase, 2'000'000), {58'000'000}});
  const testing::Finished done =
      testing::RunProgram({REPORT_BINARY, "--live", "--save", saved}, input, directory);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(testing::Slurp(saved), input);
  // Standard error is no terminal here: no progress line, only the early end.
  EXPECT_EQ(done.err, "s3timer-report: the input ended after 101 of the 500 calls\n");
  EXPECT_TRUE(done.out.starts_with(saved + ": stopped early after 101 of the 500 calls"))
      << done.out;
  EXPECT_NE(done.out.find("\nputobject         1  58.0 ms"), std::string::npos) << done.out;
}

// A kill loses nothing received: rows are on disk while the report still waits for more.
TEST(LiveTest, RowsAreSavedTheMomentTheyArrive) {
  const testing::TemporaryDirectory scratch;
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
  for (int i = 0; i < 1000 && testing::Slurp(saved) != rows; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::Slurp(saved), rows);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(pipe_fds[1]);
  EXPECT_EQ(testing::Slurp(saved), rows);
}

}  // namespace
}  // namespace s3timer::report
