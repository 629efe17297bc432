#include "report/comparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "report/report.h"
#include "report/run_test_support.h"
#include "report/statistics.h"

namespace s3timer::report {
namespace {

// Samples of one made-up latency distribution (log-normal around median_ns, of standard deviation
// `spread` on the log scale) from a seeded generator, so that two "runs" of the same store differ
// as real runs do.
RunSamples DrawnRun(std::string name, double median_ns, uint64_t seed, double spread = 0.25) {
  RunSamples run;
  run.name = std::move(name);
  uint64_t state = seed;
  const auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  for (OperationSamples& samples : run.operations) {
    for (int i = 0; i < 100; ++i) {
      const double normal = std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307 * uniform());
      samples.sorted.push_back(static_cast<int64_t>(median_ns * std::exp(spread * normal)));
    }
    samples.first = samples.sorted.front();
    std::ranges::sort(samples.sorted);
  }
  return run;
}

// Thresholds for made-up runs, which unlike real ones do not drift from run to run: what a
// steady store's user would set.
const Thresholds kSteadyStore = {{1.1, 1.1, std::numeric_limits<double>::infinity()}};

const QuantileRatio& P50(const Comparison& comparison, Operation op) {
  return (*comparison.operations[PhaseIndex(op)].quantiles)[0];
}

TEST(ComparisonTest, VerdictsOnRunsThatDifferAndRunsThatDoNot) {
  const RunSamples base = DrawnRun("base", 2e6, 1);
  const RunSamples same_store = DrawnRun("again", 2e6, 2);
  const RunSamples slower = DrawnRun("slower", 2.6e6, 3);
  const RunSamples faster = DrawnRun("faster", 1.5e6, 4);
  const Report report = MakeReport({base, same_store, slower, faster}, 0, kSteadyStore);
  ASSERT_EQ(report.comparisons.size(), 3u);
  for (Operation op : kPhaseOrder) {
    SCOPED_TRACE(Label(op));
    const auto verdict = [&](size_t k) {
      return report.comparisons[k - 1].operations[PhaseIndex(op)].answer;
    };
    EXPECT_EQ(verdict(1), Answer::kUndecided);
    EXPECT_EQ(verdict(2), Answer::kSlower);
    EXPECT_EQ(verdict(3), Answer::kFaster);
    for (size_t k = 1; k < 4; ++k) {
      const QuantileRatio& r = P50(report.comparisons[k - 1], op);
      EXPECT_LE(r.low, r.ratio);
      EXPECT_GE(r.high, r.ratio);
      EXPECT_DOUBLE_EQ(
          r.ratio, Quantile(report.runs[k].of(op).sorted, 0.5) / Quantile(base.of(op).sorted, 0.5));
    }
  }
}

TEST(ComparisonTest, TheBootstrapIsDeterministicAndEachComparisonHasItsOwnSeed) {
  const RunSamples a = DrawnRun("a", 2e6, 11);
  const RunSamples b = DrawnRun("b", 2.1e6, 12);
  const RunSamples c = DrawnRun("c", 1.9e6, 13);
  const RunSamples runs[] = {a, b, c, b};
  const Comparison once = Compare(runs, {0}, {1}, kDefaultThresholds);
  const Comparison again = Compare(runs, {0}, {1}, kDefaultThresholds);
  // The same run in another place draws from another seed.
  const Comparison elsewhere = Compare(runs, {0}, {3}, kDefaultThresholds);
  for (Operation op : kPhaseOrder) {
    EXPECT_EQ(P50(once, op).low, P50(again, op).low);
    EXPECT_EQ(P50(once, op).high, P50(again, op).high);
    EXPECT_EQ(P50(once, op).ratio, P50(elsewhere, op).ratio);
    EXPECT_NE(P50(once, op).low, P50(elsewhere, op).low);
  }

  // Adding a third run leaves the second run's interval as it was.
  const Report small = MakeReport({a, b});
  const Report large = MakeReport({a, b, c});
  for (Operation op : kPhaseOrder) {
    EXPECT_EQ(P50(small.comparisons[0], op).low, P50(large.comparisons[0], op).low);
  }
}

TEST(ComparisonTest, TooFewCallsAndMissingPhasesGiveNoVerdict) {
  const RunSamples base = test_support::SyntheticRun("base", 1e6, 100);
  RunSamples few = test_support::SyntheticRun("few", 3e6, 5);
  few.operations[PhaseIndex(Operation::kRemoveObject)] = {};
  const RunSamples runs[] = {base, few};
  const Comparison comparison = Compare(runs, {0}, {1}, kDefaultThresholds);
  const OperationVerdict& put = comparison.operations[PhaseIndex(Operation::kPutObject)];
  ASSERT_TRUE(put.quantiles);
  EXPECT_EQ(put.answer, Answer::kTooFewCalls);
  EXPECT_NEAR((*put.quantiles)[0].ratio, 3, 0.2);
  EXPECT_FALSE(comparison.operations[PhaseIndex(Operation::kRemoveObject)].quantiles);
  EXPECT_EQ(AnswerText(comparison.operations[PhaseIndex(Operation::kRemoveObject)], 0.1),
            "no calls to compare");

  // Ten calls in each run are the fewest that get a verdict, whichever run has fewer; a p99
  // needs a hundred in every run of both sides.
  const struct {
    int baseline_calls;
    int other_calls;
    bool judged;
  } kCases[] = {{100, 10, true}, {10, 100, true}, {100, 9, false}, {9, 100, false}, {9, 9, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.baseline_calls) + " against " + std::to_string(c.other_calls));
    const RunSamples two[] = {test_support::SyntheticRun("a", 1e6, c.baseline_calls),
                              test_support::SyntheticRun("b", 3e6, c.other_calls)};
    const OperationVerdict verdict =
        Compare(two, {0}, {1}, kSteadyStore).operations[PhaseIndex(Operation::kGetObject)];
    EXPECT_EQ(verdict.answer, c.judged ? Answer::kSlower : Answer::kTooFewCalls);
    EXPECT_EQ((*verdict.quantiles)[2].answer, Answer::kUnjudged);
  }
}

TEST(ComparisonTest, OneRunASideCountsOnlyWhatPassesTheThreshold) {
  // A 15 % shift is clear within the calls of two runs, but back-to-back runs of one store
  // differ that much too.
  const RunSamples runs[] = {test_support::SyntheticRun("a", 1e6),
                             test_support::SyntheticRun("b", 1.15e6)};
  const OperationVerdict by_default =
      Compare(runs, {0}, {1}, kDefaultThresholds).operations[PhaseIndex(Operation::kListObjects)];
  const QuantileRatio& p50 = (*by_default.quantiles)[0];
  EXPECT_GT(p50.low, 1);
  EXPECT_EQ(p50.answer, Answer::kUndecided);
  EXPECT_EQ(by_default.answer, Answer::kUndecided);

  Thresholds lower = kDefaultThresholds;
  lower.ratio[0] = 1.1;
  const OperationVerdict lowered =
      Compare(runs, {0}, {1}, lower).operations[PhaseIndex(Operation::kListObjects)];
  EXPECT_EQ(lowered.answer, Answer::kSlower);
  EXPECT_EQ(AnswerText(lowered, 0.1), "slower (p50)");
  // p99 is left alone with one run a side unless a threshold is given for it, and even then
  // only where a side's calls reach far enough into the tail: a thousand of them, as pooled
  // clients give.
  EXPECT_EQ((*lowered.quantiles)[2].answer, Answer::kUnjudged);
  lower.ratio[2] = 1.1;
  EXPECT_EQ(
      (*Compare(runs, {0}, {1}, lower).operations[PhaseIndex(Operation::kListObjects)].quantiles)[2]
          .answer,
      Answer::kUnjudged);
  const RunSamples pooled[] = {test_support::SyntheticRun("a", 1e6, 1000),
                               test_support::SyntheticRun("b", 1.15e6, 1000)};
  EXPECT_EQ((*Compare(pooled, {0}, {1}, lower)
                  .operations[PhaseIndex(Operation::kListObjects)]
                  .quantiles)[2]
                .answer,
            Answer::kSlower);
}

// Three runs whose medians drift apart by the given factors, as runs of one store on a shared
// machine do, each with its own calls.
std::vector<RunSamples> DriftingRuns(double median_ns, std::initializer_list<double> drifts,
                                     uint64_t seed) {
  std::vector<RunSamples> runs;
  for (double drift : drifts) {
    runs.push_back(DrawnRun("run", median_ns * drift, seed++));
  }
  return runs;
}

TEST(ComparisonTest, SeveralRunsASideAreJudgedAgainstTheSpreadBetweenThem) {
  // Both sides come from one store whose runs drift by ±12 %: single runs differ clearly, the
  // sides do not.
  std::vector<RunSamples> runs = DriftingRuns(2e6, {1.0, 1.12, 0.88}, 100);
  for (RunSamples& run : DriftingRuns(2e6, {0.9, 1.1, 1.02}, 200)) runs.push_back(run);
  const Comparison sides = Compare(runs, {0, 1, 2}, {3, 4, 5}, kDefaultThresholds);
  EXPECT_EQ(sides.spread, Spread::kBetweenRuns);
  Thresholds within_only = kDefaultThresholds;
  within_only.ratio = {1.0001, 1.0001, 1.0001};
  const Comparison single = Compare(runs, {1}, {2}, within_only);
  EXPECT_EQ(single.spread, Spread::kUnknown);
  for (Operation op : kPhaseOrder) {
    SCOPED_TRACE(Label(op));
    EXPECT_EQ(sides.operations[PhaseIndex(op)].answer, Answer::kUndecided);
    EXPECT_EQ(single.operations[PhaseIndex(op)].answer, Answer::kFaster);
    // The interval covers the drift: wider than the ±12 % between the runs.
    const QuantileRatio& p50 = P50(sides, op);
    EXPECT_LT(p50.low, 0.9);
    EXPECT_GT(p50.high, 1.1);
  }

  // A shift well beyond the drift is found where the calls can show it: the p99 of three runs
  // rests on their few slowest calls.
  std::vector<RunSamples> shifted = DriftingRuns(2e6, {1.0, 1.04, 0.97}, 300);
  for (RunSamples& run : DriftingRuns(3e6, {1.0, 1.03, 0.96}, 400)) shifted.push_back(run);
  const Comparison found = Compare(shifted, {0, 1, 2}, {3, 4, 5}, kDefaultThresholds);
  for (Operation op : kPhaseOrder) {
    SCOPED_TRACE(Label(op));
    EXPECT_EQ(found.operations[PhaseIndex(op)].answer, Answer::kSlower);
    const std::array<QuantileRatio, kJudgedCount>& q = *found.operations[PhaseIndex(op)].quantiles;
    EXPECT_EQ(q[0].answer, Answer::kSlower);
    EXPECT_EQ(q[1].answer, Answer::kSlower);
    EXPECT_NE(q[2].answer, Answer::kFaster);
    EXPECT_NEAR(P50(found, op).ratio, 1.5, 0.1);
  }
  EXPECT_TRUE(FoundSlower(found));
  EXPECT_FALSE(FoundSlower(sides));
}

// The verdict names the quantiles that moved, and an undecided one what would decide it.
TEST(ComparisonTest, TheVerdictNamesWhatMovedAndWhatWouldDecide) {
  using enum Answer;
  const auto q = [](Answer answer, UndecidedReason why = UndecidedReason::kNone, int64_t runs = 0) {
    return QuantileRatio{
        .ratio = 1, .low = 1, .high = 1, .answer = answer, .why = why, .runs_to_decide = runs};
  };
  const QuantileRatio unknown = q(kUndecided, UndecidedReason::kSpreadUnknown, kRunsToLearnSpread);
  const QuantileRatio wide = q(kUndecided, UndecidedReason::kIntervalTooWide, 9);
  const QuantileRatio hopeless = q(kUndecided, UndecidedReason::kIntervalTooWide, kCountNoOneMakes);
  const struct {
    std::array<QuantileRatio, kJudgedCount> quantiles;
    std::string text;
  } kCases[] = {
      {{q(kSlower), q(kSlower), q(kSlower)}, "slower"},
      {{q(kSlower), q(kSlower), q(kUnjudged)}, "slower"},
      {{q(kEquivalent), q(kEquivalent), q(kSlower)}, "slower (p99)"},
      {{q(kFaster), q(kFaster), wide}, "faster (p50, p90)"},
      {{q(kFaster), q(kEquivalent), q(kSlower)}, "mixed (p50 faster, p99 slower)"},
      {{q(kEquivalent), q(kEquivalent), q(kUnjudged)}, "equivalent"},
      {{unknown, unknown, q(kUnjudged)}, "undecided (spread unknown: make 5 runs a side)"},
      {{q(kEquivalent), wide, q(kUnjudged)},
       "undecided (interval too wide: about 9 runs a side would tell ±10 % apart)"},
      {{hopeless, q(kEquivalent), q(kUnjudged)},
       "undecided (interval too wide: no count of runs a side would tell ±10 % apart at this "
       "spread)"},
      {{q(kUnjudged), q(kUnjudged), q(kUnjudged)}, "too few calls"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(AnswerText(AnswerFor(c.quantiles), 0.1), c.text);
  }
}

// `count` runs of one store whose medians drift from run to run by a log-normal factor of
// standard deviation `drift` (on the log scale), from a seeded generator.
std::vector<RunSamples> StoreRuns(int count, double median_ns, double drift, uint64_t seed,
                                  double spread = 0.25) {
  std::vector<RunSamples> runs;
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  const auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  for (int k = 0; k < count; ++k) {
    const double normal = std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307 * uniform());
    runs.push_back(DrawnRun("run", median_ns * std::exp(drift * normal), seed * 1000 + k, spread));
  }
  return runs;
}

// Every sample of every phase times `factor`, and the calls in another order: the same store's
// run, only slower.
RunSamples Scaled(RunSamples run, double factor) {
  for (OperationSamples& samples : run.operations) {
    for (int64_t& value : samples.sorted) {
      value = static_cast<int64_t>(std::llround(static_cast<double>(value) * factor));
    }
    samples.in_order = samples.sorted;
    std::ranges::reverse(samples.in_order);
    samples.first = samples.in_order.empty() ? 0 : samples.in_order.front();
  }
  return run;
}

// The two sides in one list: `base` first.
struct TwoSides {
  std::vector<RunSamples> runs;
  std::vector<size_t> baseline;
  std::vector<size_t> compared;
};
TwoSides SidesOf(const std::vector<RunSamples>& base, const std::vector<RunSamples>& other) {
  TwoSides sides{.runs = base, .baseline = {}, .compared = {}};
  sides.runs.insert(sides.runs.end(), other.begin(), other.end());
  for (size_t k = 0; k < sides.runs.size(); ++k) {
    (k < base.size() ? sides.baseline : sides.compared).push_back(k);
  }
  return sides;
}

std::vector<RunSamples> ScaledAll(const std::vector<RunSamples>& runs, double factor) {
  std::vector<RunSamples> scaled;
  for (const RunSamples& run : runs) scaled.push_back(Scaled(run, factor));
  return scaled;
}

// A run against itself made three times slower, and against its own calls shuffled: with one run
// a side the first may be slower or undecided but never equivalent (nothing bounds the next
// run), the second is never called different. With several runs a side of a steady store the
// spread between runs is known, and both are decided.
TEST(ComparisonTest, TheFourAnswersOnRunsWithAKnownRatio) {
  // A steady store: calls within ±10 %, runs within ±2 %.
  const std::vector<RunSamples> store = StoreRuns(8, 2e6, 0.02, 7, 0.1);
  const struct {
    std::string name;
    std::vector<RunSamples> base;
    std::vector<RunSamples> other;
    Answer answer;
    UndecidedReason why;
  } kCases[] = {
      {"one run, tripled",
       {store[0]},
       {Scaled(store[0], 3)},
       Answer::kUndecided,
       UndecidedReason::kSpreadUnknown},
      {"one run, shuffled",
       {store[0]},
       {Scaled(store[0], 1)},
       Answer::kUndecided,
       UndecidedReason::kSpreadUnknown},
      {"one run, ten times slower",
       {store[0]},
       {Scaled(store[0], 10)},
       Answer::kSlower,
       UndecidedReason::kNone},
      {"eight runs, tripled", store, ScaledAll(store, 3), Answer::kSlower, UndecidedReason::kNone},
      {"eight runs, a third of the time", store, ScaledAll(store, 1.0 / 3), Answer::kFaster,
       UndecidedReason::kNone},
      {"eight runs, shuffled", store, ScaledAll(store, 1), Answer::kEquivalent,
       UndecidedReason::kNone},
      // Runs that differ by about ±7 %: five runs a side give intervals of about ±12 %, not
      // within ±10 %.
      {"five noisier runs, shuffled", StoreRuns(5, 2e6, 0.07, 7),
       ScaledAll(StoreRuns(5, 2e6, 0.07, 7), 1), Answer::kUndecided,
       UndecidedReason::kIntervalTooWide},
      // Runs that drift by ±25 % cannot tell ±10 % apart with three a side.
      {"three drifting runs, shuffled", StoreRuns(3, 2e6, 0.25, 8),
       ScaledAll(StoreRuns(3, 2e6, 0.25, 8), 1), Answer::kUndecided,
       UndecidedReason::kIntervalTooWide},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TwoSides sides = SidesOf(c.base, c.other);
    const Comparison comparison =
        Compare(sides.runs, sides.baseline, sides.compared, kDefaultThresholds);
    for (Operation op : kPhaseOrder) {
      SCOPED_TRACE(Label(op));
      const OperationVerdict& operation = comparison.operations[PhaseIndex(op)];
      EXPECT_EQ(AnswerName(operation.answer), AnswerName(c.answer));
      EXPECT_EQ(operation.why, c.why);
      if (c.why == UndecidedReason::kSpreadUnknown) {
        EXPECT_EQ(operation.runs_to_decide, kRunsToLearnSpread);
      } else if (c.why == UndecidedReason::kIntervalTooWide) {
        EXPECT_GT(operation.runs_to_decide, 3);
      } else {
        EXPECT_EQ(operation.runs_to_decide, 0);
      }
    }
  }
}

TEST(ComparisonTest, TheErrorBudgetIsSplitOverTheQuantilesJudged) {
  // A hundred calls a run: three runs a side judge p50 and p90, ten judge p99 too. A smaller
  // budget (one look of several at a growing sequence) is split the same way.
  const struct {
    int runs;
    int judged;
    double budget;
  } kCases[] = {{3, 2, 0.05}, {10, 3, 0.05}, {3, 2, 0.05 / 6}, {2, 2, 0.05}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.runs << " runs a side, budget " << c.budget);
    const std::vector<RunSamples> store = StoreRuns(2 * c.runs, 2e6, 0.1, 9);
    const TwoSides sides =
        SidesOf({store.begin(), store.begin() + c.runs}, {store.begin() + c.runs, store.end()});
    Thresholds thresholds = kDefaultThresholds;
    thresholds.budget = c.budget;
    const Comparison comparison = Compare(sides.runs, sides.baseline, sides.compared, thresholds);
    const std::array<QuantileRatio, kJudgedCount>& q =
        *comparison.operations[PhaseIndex(Operation::kGetObject)].quantiles;
    for (int i = 0; i < kJudgedCount; ++i) {
      SCOPED_TRACE(kJudgedQuantiles[i].name);
      if (i >= c.judged) {
        EXPECT_EQ(q[i].answer, Answer::kUnjudged);
        EXPECT_EQ(q[i].level, 0);
        continue;
      }
      EXPECT_DOUBLE_EQ(q[i].level, 1 - c.budget / c.judged);
      // The interval is Welch's t at that level around the ratio: each side's own variance of
      // its runs' log quantiles, Satterthwaite's degrees, or Hsu's with two runs on a side.
      const Sensitivity& sight = *q[i].sensitivity;
      const double m = c.runs;
      const double base_share = std::pow(std::log1p(sight.baseline_spread), 2) / m;
      const double compared_share = std::pow(std::log1p(sight.compared_spread), 2) / m;
      EXPECT_NEAR(sight.log_standard_error, std::sqrt(base_share + compared_share), 1e-9);
      if (c.runs < 3) {
        EXPECT_EQ(sight.degrees, m - 1);
      } else {
        EXPECT_NEAR(sight.degrees,
                    (base_share + compared_share) * (base_share + compared_share) /
                        ((base_share * base_share + compared_share * compared_share) / (m - 1)),
                    1e-9 * sight.degrees);
        EXPECT_GE(sight.degrees, m - 1);
        EXPECT_LE(sight.degrees, 2 * m - 2);
      }
      EXPECT_NEAR(
          std::log(q[i].high / q[i].ratio),
          StudentTQuantile(1 - c.budget / 2 / c.judged, sight.degrees) * sight.log_standard_error,
          1e-9);
    }
  }
  // One run a side: the within-run interval, at 95 %, and the thresholds.
  const std::vector<RunSamples> two = StoreRuns(2, 2e6, 0.1, 10);
  const OperationVerdict single =
      Compare(two, {0}, {1}, kDefaultThresholds).operations[PhaseIndex(Operation::kGetObject)];
  EXPECT_EQ((*single.quantiles)[0].level, 0.95);
  EXPECT_FALSE((*single.quantiles)[0].sensitivity);
}

// What a comparison could see: each side's spread between runs, the smallest change it would
// have called, and the runs a side that would tell the margin apart.
TEST(ComparisonTest, TheSpreadAndTheRunsThatWouldDecideAreMeasured) {
  const std::vector<RunSamples> steady = StoreRuns(4, 2e6, 0.02, 11);
  const std::vector<RunSamples> drifting = StoreRuns(4, 2e6, 0.2, 12);
  const TwoSides sides = SidesOf(steady, drifting);
  const Comparison comparison =
      Compare(sides.runs, sides.baseline, sides.compared, kDefaultThresholds);
  for (Operation op : kPhaseOrder) {
    SCOPED_TRACE(Label(op));
    const QuantileRatio& p50 = P50(comparison, op);
    const Sensitivity& sight = *p50.sensitivity;
    // A run's median strays by its calls' noise (about ±3 % here) and by the drift.
    EXPECT_LT(sight.baseline_spread, 0.08);
    EXPECT_GT(sight.compared_spread, 0.1);
    EXPECT_GT(sight.pooled_spread, sight.baseline_spread);
    EXPECT_LT(sight.pooled_spread, sight.compared_spread);
    EXPECT_GT(sight.detectable_ratio, 1.1);
    EXPECT_GT(sight.runs_for_margin, 4);
    // Undecided for want of runs, it names the runs that would tell the margin apart.
    EXPECT_EQ(comparison.operations[PhaseIndex(op)].answer, Answer::kUndecided);
    EXPECT_EQ(comparison.operations[PhaseIndex(op)].why, UndecidedReason::kIntervalTooWide);
    EXPECT_GE(comparison.operations[PhaseIndex(op)].runs_to_decide, sight.runs_for_margin);
  }
}

TEST(ComparisonTest, AnOperationsAnswerComesFromItsJudgedQuantiles) {
  using enum Answer;
  const auto judged = [](Answer answer, int64_t runs = 0) {
    QuantileRatio r{.ratio = 1, .low = 1, .high = 1, .answer = answer};
    if (answer == kUndecided) {
      r.why = runs == kRunsToLearnSpread ? UndecidedReason::kSpreadUnknown
                                         : UndecidedReason::kIntervalTooWide;
      r.runs_to_decide = runs;
    }
    return r;
  };
  const struct {
    std::array<QuantileRatio, kJudgedCount> quantiles;
    Answer answer;
    int64_t runs_to_decide;
  } kCases[] = {
      {{judged(kSlower), judged(kEquivalent), judged(kUnjudged)}, kSlower, 0},
      {{judged(kUndecided, 9), judged(kFaster), judged(kUnjudged)}, kFaster, 0},
      {{judged(kSlower), judged(kUndecided, 9), judged(kFaster)}, kMixed, 0},
      {{judged(kEquivalent), judged(kEquivalent), judged(kUnjudged)}, kEquivalent, 0},
      {{judged(kEquivalent), judged(kUndecided, 9), judged(kUndecided, 14)}, kUndecided, 14},
      {{judged(kUndecided, 5), judged(kUndecided, 5), judged(kUnjudged)}, kUndecided, 5},
      {{judged(kUnjudged), judged(kUnjudged), judged(kUnjudged)}, kTooFewCalls, 0},
  };
  for (const auto& c : kCases) {
    const OperationVerdict operation = AnswerFor(c.quantiles);
    EXPECT_EQ(operation.answer, c.answer) << AnswerName(c.answer);
    EXPECT_EQ(operation.runs_to_decide, c.runs_to_decide) << AnswerName(c.answer);
  }
}

TEST(StatisticsTest, StudentTQuantiles) {
  const struct {
    double degrees;
    double t;
  } kCases[] = {{1, 12.7062}, {2, 4.3027},  {2.5, 3.5747}, {4, 2.7764},
                {10, 2.2281}, {30, 2.0423}, {1e6, 1.9600}};
  for (const auto& c : kCases) {
    EXPECT_NEAR(StudentTQuantile(0.975, c.degrees), c.t, 2e-4) << c.degrees;
  }
  EXPECT_NEAR(StudentTQuantile(0.995, 4), 4.6041, 2e-4);
  EXPECT_NEAR(StudentTQuantile(0.5, 3), 0, 1e-9);
}

}  // namespace
}  // namespace s3timer::report
