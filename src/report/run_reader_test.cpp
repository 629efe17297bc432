/*
 * Checks the reader by feeding it small CSV texts and comparing the samples, or the whole error
 * text, with what is expected. ReadText drives a RunReader from first byte to Finish in chunks of
 * a chosen size, so the same input can arrive whole or split inside its lines. The last two tests
 * leave that path: one calls ReadRunFile on paths that do not exist, the other pools two synthetic
 * runs with MergeRuns.
 */
#include "report/run_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "report/run_test_support.h"

namespace s3timer::report {
namespace {

// The default chunk is larger than the texts used here, so they arrive in one piece. The chunk
// must not be zero, or the loop would never advance. An empty text skips Feed altogether and is
// judged by Finish alone.
Result<RunSamples> ReadText(std::string_view text, size_t chunk = 1 << 20) {
  RunReader reader("run.csv");
  for (size_t at = 0; at < text.size(); at += chunk) {
    if (Status fed = reader.Feed(text.substr(at, chunk)); !fed) {
      // Returns the error of the Feed that failed; going on to Finish would yield its general
      // message instead.
      return std::unexpected(fed.error());
    }
  }
  return std::move(reader).Finish();
}

TEST(RunReaderTest, ReadsAFullRunInAnyChunking) {
  std::vector<std::vector<int64_t>> phases(kOperationCount);
  for (int i = 0; i < kOperationCount; ++i) {
    // As 7 and 100 share no factor, (k * 7) % 100 takes each value from 0 to 99 once, out of
    // order: 0, 7, 14, up to 98, then 5. Call order and sorted order therefore differ, and a
    // reader that mixed them up would fail.
    for (int k = 0; k < kCallsPerPhase; ++k) phases[i].push_back(1000 * (i + 1) + (k * 7) % 100);
    // Larger than all other samples, so it must come first in call order and last when sorted.
    phases[i][0] = 58'000'000;  // a cold first call
  }
  const std::string csv = test_support::CsvOf(phases);
  // One byte at a time sends every line through the pending buffer, 7 bytes split each row over
  // several chunks, and 4096 bytes hold many lines at once.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(chunk);
    Result<RunSamples> run = ReadText(csv, chunk);
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->name, "run.csv");
    EXPECT_EQ(run->calls(), kCallsPerRun);
    EXPECT_TRUE(run->complete());
    for (Operation op : kPhaseOrder) {
      const OperationSamples& samples = run->of(op);
      EXPECT_EQ(samples.calls(), kCallsPerPhase);
      EXPECT_EQ(samples.first, 58'000'000);
      EXPECT_EQ(samples.in_order, phases[PhaseIndex(op)]);
      EXPECT_TRUE(std::ranges::is_sorted(samples.sorted));
      EXPECT_EQ(samples.sorted.back(), 58'000'000);
    }
  }
}

TEST(RunReaderTest, ARunThatStoppedEarlyIsReadAsSuch) {
  // The larger value comes first, which tells the call order {5, 3} from the sorted {3, 5} and
  // shows that `first` is the earliest call, not the smallest.
  const Result<RunSamples> run = ReadText("endpoint,nanoseconds\nlistbuckets,5\nlistbuckets,3\n");
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_FALSE(run->complete());
  EXPECT_EQ(run->calls(), 2);
  EXPECT_EQ(run->of(Operation::kListBuckets).sorted, (std::vector<int64_t>{3, 5}));
  EXPECT_EQ(run->of(Operation::kListBuckets).in_order, (std::vector<int64_t>{5, 3}));
  EXPECT_EQ(run->of(Operation::kListBuckets).first, 5);
  // A phase the run did not reach is left empty; it is not an error.
  EXPECT_EQ(run->of(Operation::kGetObject).calls(), 0);

  // The header alone is a valid run with no calls, and its carriage return is dropped before the
  // comparison.
  const Result<RunSamples> header_only = ReadText("endpoint,nanoseconds\r\n");
  ASSERT_TRUE(header_only) << header_only.error().text();
  EXPECT_EQ(header_only->calls(), 0);
}

TEST(RunReaderTest, BadInputNamesTheFileTheLineAndTheFault) {
  // Exceeds the 256-byte limit, so it is refused with or without a line feed after it.
  const std::string long_line(300, 'x');
  // The label and comma take 12 bytes, the zeros 243 and the digit 1: exactly 256, the longest
  // line accepted. The leading zeros leave the value at 7.
  const std::string longest_row = "listbuckets," + std::string(243, '0') + "7";
  ASSERT_EQ(longest_row.size(), kMaxLineLength);
  const struct {
    std::string text;
    std::string error;
  } kCases[] = {
      {"", "run.csv:1: the input is empty: expected the header line \"endpoint,nanoseconds\""},
      {"label,nanoseconds\n",
       "run.csv:1: the header line must be \"endpoint,nanoseconds\", found \"label,nanoseconds\""},
      {"endpoint,nanoseconds\nlistbuckets,12\nlistbucket,5\n",
       "run.csv:3: unknown operation \"listbucket\" (expected listbuckets, putobject, "
       "listobjects, getobject or removeobject)"},
      {"endpoint,nanoseconds\nlistbuckets\n",
       "run.csv:2: expected a row \"label,nanoseconds\", found \"listbuckets\""},
      {"endpoint,nanoseconds\n\n", "run.csv:2: expected a row \"label,nanoseconds\", found \"\""},
      {"endpoint,nanoseconds\nlistbuckets,0\n",
       "run.csv:2: the nanoseconds must be a positive integer, found \"0\""},
      {"endpoint,nanoseconds\nlistbuckets,-5\n",
       "run.csv:2: the nanoseconds must be a positive integer, found \"-5\""},
      {"endpoint,nanoseconds\nlistbuckets,1.5\n",
       "run.csv:2: the nanoseconds must be a positive integer, found \"1.5\""},
      {"endpoint,nanoseconds\nlistbuckets, 15\n",
       "run.csv:2: the nanoseconds must be a positive integer, found \" 15\""},
      {"endpoint,nanoseconds\nlistbuckets,99999999999999999999\n",
       "run.csv:2: the nanoseconds \"99999999999999999999\" are too large"},
      {"endpoint,nanoseconds\nlistbuckets,15\nendpoint,nanoseconds\n",
       "run.csv:3: a second header line: were two files joined?"},
      {"endpoint,nanoseconds\nlistbuckets,15\nlistbuckets,23",
       "run.csv:3: the last line has no line feed: the input was cut off in the middle of a row"},
      {"endpoint,nanoseconds\n" + long_line,
       "run.csv:2: the line is longer than 256 bytes: this is not s3timer's output"},
      {"endpoint,nanoseconds\n" + long_line + "\nputobject,15\n",
       "run.csv:2: the line is longer than 256 bytes: this is not s3timer's output"},
      // The carriage return before the line feed counts.
      {"endpoint,nanoseconds\nlistbuckets,15\n" + longest_row + "\r\n",
       "run.csv:3: the line is longer than 256 bytes: this is not s3timer's output"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Both chunkings must give the same text. For the 300-byte line, single bytes trip the limit
    // at the 257th byte, while the large chunk trips it at once.
    for (size_t chunk : {size_t{1}, size_t{1 << 20}}) {
      const Result<RunSamples> run = ReadText(c.text, chunk);
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().text(), c.error);
    }
  }
  // The same row without the carriage return is exactly at the limit and must pass, which pins the
  // check to "longer than" rather than "at least".
  for (size_t chunk : {size_t{1}, size_t{1 << 20}}) {
    const Result<RunSamples> longest =
        ReadText("endpoint,nanoseconds\n" + longest_row + "\n", chunk);
    ASSERT_TRUE(longest) << longest.error().text();
    EXPECT_EQ(longest->of(Operation::kListBuckets).sorted, std::vector<int64_t>{7});
  }
}

// Rows s3timer cannot have written: it makes a hundred calls per phase, the phases in a fixed
// order, and starts a phase only once the one before has all its calls.
TEST(RunReaderTest, RowsMustComeInTheOrderS3timerMakesItsCalls) {
  // Builds consecutive rows of one label with the values 1000, 1001 and so on, each ended by a
  // line feed.
  const auto rows = [](std::string_view label, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += std::string(label) + "," + std::to_string(1000 + i) + "\n";
    return text;
  };
  const std::string header = "endpoint,nanoseconds\n";
  const std::string order =
      "s3timer writes the phases in the order listbuckets, putobject, listobjects, getobject, "
      "removeobject";
  const struct {
    std::string text;
    std::string error;
  } kCases[] = {
      {header + rows("putobject", 1),
       "run.csv:2: the first row is putobject, but s3timer's first phase is listbuckets"},
      {header + rows("listbuckets", 101),
       "run.csv:102: more than 100 listbuckets calls: s3timer makes 100 calls per phase"},
      {header + rows("listbuckets", 100) + rows("putobject", 100) + rows("listobjects", 100) +
           rows("getobject", 100) + rows("removeobject", 101),
       "run.csv:502: more than 100 removeobject calls: s3timer makes 100 calls per phase"},
      {header + rows("listbuckets", 37) + rows("putobject", 1),
       "run.csv:39: putobject after only 37 listbuckets calls: s3timer starts putobject only "
       "after the 100th listbuckets call succeeded"},
      {header + rows("listbuckets", 100) + rows("listobjects", 1),
       "run.csv:102: listobjects after listbuckets: " + order},
      {header + rows("listbuckets", 100) + rows("putobject", 100) + rows("listbuckets", 1),
       "run.csv:202: listbuckets after putobject: " + order},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    // Read in one piece, since the order check sees whole lines and does not depend on how they
    // arrived.
    const Result<RunSamples> run = ReadText(c.text);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text(), c.error);
  }
  // Each phase may end early only as the last one.
  const Result<RunSamples> early =
      ReadText(header + rows("listbuckets", 100) + rows("putobject", 100) + rows("listobjects", 3));
  // Two full phases and 3 calls of the third make 203; the third may stop short because no later
  // phase follows it.
  ASSERT_TRUE(early) << early.error().text();
  EXPECT_EQ(early->calls(), 203);
  EXPECT_EQ(early->of(Operation::kListObjects).in_order, (std::vector<int64_t>{1000, 1001, 1002}));
}

TEST(RunReaderTest, AFileThatCannotBeOpenedIsNamed) {
  const Result<RunSamples> run = ReadRunFile("no/such/run.csv");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text(), "no/such/run.csv: cannot open: No such file or directory");
  // On one line, whatever the name holds.
  const Result<RunSamples> forging = ReadRunFile("no/such/a\nFORGED\x1b[2J.csv");
  ASSERT_FALSE(forging);
  // The line feed and the escape byte must come out as visible \x0a and \x1b. The raw string
  // literal keeps those backslashes as plain characters.
  EXPECT_EQ(forging.error().text(),
            R"(no/such/a\x0aFORGED\x1b[2J.csv: cannot open: No such file or directory)");
}

TEST(RunReaderTest, MergePoolsTheSamplesAndKeepsTheFirstRunsFirstCall) {
  const RunSamples a = test_support::SyntheticRun("a", 1000, 10, 3.0);
  const RunSamples b = test_support::SyntheticRun("b", 2000, 20, 5.0);
  const RunSamples runs[] = {a, b};
  const RunSamples merged = MergeRuns(runs, "both");
  for (Operation op : kPhaseOrder) {
    // Builds the expected pool on its own by joining and sorting both runs' samples, so that
    // duplicates must survive the merge too.
    std::vector<int64_t> both = a.of(op).sorted;
    both.insert(both.end(), b.of(op).sorted.begin(), b.of(op).sorted.end());
    std::ranges::sort(both);
    EXPECT_EQ(merged.of(op).sorted, both);
    // The lower median of two first calls has index (2 - 1) / 2 = 0 in ascending order, so the
    // smaller one is expected, whichever run is listed first.
    EXPECT_EQ(merged.of(op).first, 3000);
    // Clients side by side have no one call order.
    EXPECT_TRUE(merged.of(op).in_order.empty());
  }
}

}  // namespace
}  // namespace s3timer::report
