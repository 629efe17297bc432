#include "report/comparison.h"

#include <gtest/gtest.h>

#include <cmath>

#include "report/statistics.h"
#include "report/test_runs.h"

namespace s3timer::report {
namespace {

// Samples of one made-up latency distribution (log-normal around median_ns) from a seeded
// generator, so that two "runs" of the same store differ as real runs do.
RunSamples DrawnRun(std::string name, double median_ns, uint64_t seed) {
  RunSamples run{.name = std::move(name), .operations = {}};
  uint64_t state = seed;
  const auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  for (OperationSamples& samples : run.operations) {
    for (int i = 0; i < 100; ++i) {
      const double normal = std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307 * uniform());
      samples.sorted.push_back(static_cast<int64_t>(median_ns * std::exp(0.25 * normal)));
    }
    samples.first = samples.sorted.front();
    std::ranges::sort(samples.sorted);
  }
  return run;
}

TEST(ComparisonTest, VerdictsOnRunsThatDifferAndRunsThatDoNot) {
  const RunSamples base = DrawnRun("base", 2e6, 1);
  const RunSamples same_store = DrawnRun("again", 2e6, 2);
  const RunSamples slower = DrawnRun("slower", 2.6e6, 3);
  const RunSamples faster = DrawnRun("faster", 1.5e6, 4);
  const RunSamples runs[] = {base, same_store, slower, faster};
  const std::vector<RunComparison> table = CompareRuns(runs);
  for (Operation op : kPhaseOrder) {
    SCOPED_TRACE(Label(op));
    const RunComparison& row = table[PhaseIndex(op)];
    EXPECT_FALSE(row.against_first[0]);
    ASSERT_TRUE(row.against_first[1] && row.against_first[2] && row.against_first[3]);
    EXPECT_EQ(row.against_first[1]->verdict, Verdict::kNoClearDifference);
    EXPECT_EQ(row.against_first[2]->verdict, Verdict::kSlower);
    EXPECT_EQ(row.against_first[3]->verdict, Verdict::kFaster);
    for (size_t k = 1; k < 4; ++k) {
      const MedianRatio& r = *row.against_first[k];
      EXPECT_LE(r.low, r.ratio);
      EXPECT_GE(r.high, r.ratio);
      EXPECT_DOUBLE_EQ(r.ratio,
                       Quantile(runs[k].of(op).sorted, 0.5) / Quantile(base.of(op).sorted, 0.5));
    }
  }
}

TEST(ComparisonTest, TheBootstrapIsDeterministicAndEachComparisonHasItsOwnSeed) {
  const RunSamples a = DrawnRun("a", 2e6, 11);
  const RunSamples b = DrawnRun("b", 2.1e6, 12);
  const RunSamples c = DrawnRun("c", 1.9e6, 13);
  const std::span<const int64_t> x = a.of(Operation::kPutObject).sorted;
  const std::span<const int64_t> y = b.of(Operation::kPutObject).sorted;
  const MedianRatio once = CompareMedians(x, y, 42);
  const MedianRatio again = CompareMedians(x, y, 42);
  EXPECT_EQ(once.low, again.low);
  EXPECT_EQ(once.high, again.high);
  EXPECT_NE(CompareMedians(x, y, 43).low, once.low);

  // Adding a third run leaves the second run's interval as it was.
  const RunSamples two[] = {a, b};
  const RunSamples three[] = {a, b, c};
  const std::vector<RunComparison> small = CompareRuns(two);
  const std::vector<RunComparison> large = CompareRuns(three);
  for (Operation op : kPhaseOrder) {
    EXPECT_EQ(small[PhaseIndex(op)].against_first[1]->low,
              large[PhaseIndex(op)].against_first[1]->low);
  }
}

TEST(ComparisonTest, TooFewCallsAndMissingPhasesGiveNoVerdict) {
  const RunSamples base = testing::SyntheticRun("base", 1e6, 100);
  RunSamples few = testing::SyntheticRun("few", 3e6, 5);
  few.operations[PhaseIndex(Operation::kRemoveObject)] = {};
  const RunSamples runs[] = {base, few};
  const std::vector<RunComparison> table = CompareRuns(runs);
  const std::optional<MedianRatio>& put = table[PhaseIndex(Operation::kPutObject)].against_first[1];
  ASSERT_TRUE(put);
  EXPECT_EQ(put->verdict, Verdict::kTooFewCalls);
  EXPECT_NEAR(put->ratio, 3, 0.2);
  EXPECT_FALSE(table[PhaseIndex(Operation::kRemoveObject)].against_first[1]);

  // Ten calls in each run are the fewest that get a verdict, whichever run has fewer.
  const struct {
    int baseline_calls;
    int other_calls;
    bool judged;
  } kCases[] = {{100, 10, true}, {10, 100, true}, {100, 9, false}, {9, 100, false}, {9, 9, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.baseline_calls) + " against " + std::to_string(c.other_calls));
    const RunSamples two[] = {testing::SyntheticRun("a", 1e6, c.baseline_calls),
                              testing::SyntheticRun("b", 3e6, c.other_calls)};
    const std::span<const int64_t> a = two[0].of(Operation::kGetObject).sorted;
    const std::span<const int64_t> b = two[1].of(Operation::kGetObject).sorted;
    const Verdict expected = c.judged ? Verdict::kSlower : Verdict::kTooFewCalls;
    EXPECT_EQ(CompareMedians(a, b, 7).verdict, expected);
    EXPECT_EQ(CompareRuns(two)[PhaseIndex(Operation::kGetObject)].against_first[1]->verdict,
              expected);
  }
}

}  // namespace
}  // namespace s3timer::report
