// Comparing runs: per operation, the ratios of p50, p90 and p99 between two sides, each a run or
// several runs of one configuration, with intervals and a verdict that holds up against the
// spread between runs of one store.
//
// Every side's calls are resampled with the bootstrap. A side of several runs is resampled on two
// levels: its runs with replacement, then the calls within each drawn run, so the resampled
// quantiles vary as much as the runs do and not only as much as one run's calls do. From that
// spread, corrected for the bootstrap's understatement with m runs ((m-1)/m of the runs' own
// variance), one run's variance is pooled over both sides and the interval is Student's
// two-sample t with m_a + m_b - 2 degrees of freedom: with three runs a side the spread between
// runs is itself known only roughly, and the interval widens for that. The three quantiles'
// intervals hold at 95 % together (each at 1 - 5/3 %), so that an operation's verdict, which
// counts any of them, claims a difference among runs of one store at most one time in twenty.
//
// With one run on a side the spread between runs is unknown: the bootstrap then sees the calls
// within each run only (the ratio's 95 % percentile interval), and a quantile counts as moved
// only when its interval excludes 1 and the ratio also lies beyond a threshold that recorded
// back-to-back runs of one unchanged store stay within (Thresholds).
//
// The random numbers come from a generator of our own with fixed seeds, so the same input gives
// the same intervals on every platform and compiler.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/run.h"

namespace s3timer::report {

inline constexpr int kBootstrapResamples = 2000;
inline constexpr uint64_t kBootstrapSeed = 0x5337'7130'6d65'7230;

// How often, at most, a comparison of runs of one store may claim a difference: the error
// budget of an operation's verdict.
inline constexpr double kErrorBudget = 0.05;

// Below this many calls in any run a bootstrap interval means little.
inline constexpr int64_t kMinCallsPerRun = 10;

struct JudgedQuantile {
  double p;
  std::string_view name;
  // The fewest calls each side needs for the quantile to be judged: a tail quantile rests on the
  // calls beyond it, and fewer than ten of them say little about the tail (so a p99 needs ten
  // runs of a hundred calls a side).
  int64_t min_side_calls;
};
inline constexpr int kJudgedCount = 3;
inline constexpr std::array<JudgedQuantile, kJudgedCount> kJudgedQuantiles = {
    {{0.5, "p50", kMinCallsPerRun}, {0.9, "p90", 100}, {0.99, "p99", 1000}}};

// The level of each quantile's interval. With one run a side it is the bootstrap's percentile
// interval at the whole budget; with several the budget is split over the three quantiles
// (Bonferroni), so that a verdict, which counts any of them, holds at 1 - kErrorBudget.
inline constexpr double kOneRunLevel = 1 - kErrorBudget;
inline constexpr double kSeveralRunsLevel = 1 - kErrorBudget / kJudgedCount;

// With one run a side: how far a quantile's ratio (or its inverse) must lie from 1 to count as
// moved, indexed like kJudgedQuantiles. Infinity: never judged with one run a side.
struct Thresholds {
  std::array<double, kJudgedCount> ratio;
};
extern const Thresholds kDefaultThresholds;

enum class Change { kUnjudged, kNone, kFaster, kSlower };

struct QuantileRatio {
  // The compared side's quantile over the baseline's: below 1 means the compared side is faster.
  double ratio = 0;
  // The interval of the ratio at `level`; both equal `ratio`, and the level is 0, where it was
  // not judged.
  double low = 0;
  double high = 0;
  Change change = Change::kUnjudged;
  double level = 0;
};

enum class Verdict { kFaster, kSlower, kMixed, kNoClearDifference, kTooFewCalls, kNoCalls };

struct OperationVerdict {
  // Indexed like kJudgedQuantiles; nothing where a side has no calls of the operation.
  std::optional<std::array<QuantileRatio, kJudgedCount>> quantiles;
  Verdict verdict = Verdict::kNoCalls;
};

// The verdict the quantiles' changes make: too few calls where none was judged, mixed where some
// moved each way, slower or faster where they moved one way, else no clear difference.
OperationVerdict VerdictFor(const std::array<QuantileRatio, kJudgedCount>& quantiles);

// "slower" where every judged quantile is slower, else the quantiles named: "slower (p99)",
// "faster (p50, p90)", "mixed (p50 faster, p99 slower)"; "no clear difference", "too few calls",
// "no calls to compare".
std::string VerdictText(const OperationVerdict& verdict);
// "slower", "faster", "none" or "unjudged", for scripts.
std::string_view ChangeName(Change change);

// What the intervals could see.
enum class Spread {
  kBetweenRuns,  // several runs a side: two-level bootstrap
  kUnknown,      // one run on a side: the calls within each run only, and the thresholds
};

struct Comparison {
  // Indices into the compared runs.
  std::vector<size_t> baseline;
  std::vector<size_t> compared;
  Spread spread = Spread::kUnknown;
  // Indexed by PhaseIndex.
  std::array<OperationVerdict, kOperationCount> operations;
};

// Compares the runs named by `compared` against those named by `baseline` (neither empty, both
// indices into `runs`). Runs without calls of an operation take no part in its comparison. Each
// side and operation draws from a seed of its own, made from the side's first run, so that a
// comparison with the same baseline resamples the baseline alike.
Comparison Compare(std::span<const RunSamples> runs, std::vector<size_t> baseline,
                   std::vector<size_t> compared, const Thresholds& thresholds);

// Every run after the first compared with the first, one run a side: the same as Compare with
// {0} and {k} for each k, with the first run's resamples drawn once for all.
std::vector<Comparison> CompareEachWithFirst(std::span<const RunSamples> runs,
                                             const Thresholds& thresholds);

// Whether any operation was judged slower at some quantile (a regression).
bool FoundSlower(const Comparison& comparison);

}  // namespace s3timer::report
