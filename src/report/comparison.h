// Comparing runs: per operation, the ratios of p50, p90 and p99 between two sides, each a run or
// several runs of one configuration, with 95 % intervals and a verdict that holds up against the
// spread between runs of one store.
//
// Every side's calls are resampled with the bootstrap. A side of several runs is resampled on two
// levels: its runs with replacement, then the calls within each drawn run, so the resampled
// quantiles vary as much as the runs do and not only as much as one run's calls do. The
// bootstrap's spread is then corrected for the few runs a side gives (it understates the
// variance of m runs by (m-1)/m), and the interval is taken with Student's t on the
// Welch–Satterthwaite degrees of freedom: with three runs a side the spread between runs is
// itself known only roughly, and the interval widens for that.
//
// With one run a side the spread between runs is unknown: the bootstrap then sees the calls
// within each run only (the ratio's percentile interval), and a quantile counts as moved only
// when its interval excludes 1 and the ratio also lies beyond a threshold that measured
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

struct JudgedQuantile {
  double p;
  std::string_view name;
  // The fewest calls every run of both sides needs for the quantile to be judged: below ten a
  // bootstrap interval means little, and a p99 of fewer than a hundred calls is the maximum.
  int64_t min_calls;
};
inline constexpr int kJudgedCount = 3;
inline constexpr std::array<JudgedQuantile, kJudgedCount> kJudgedQuantiles = {
    {{0.5, "p50", 10}, {0.9, "p90", 10}, {0.99, "p99", 100}}};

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
  // The 95 % interval of the ratio; both equal `ratio` where it was not judged.
  double low = 0;
  double high = 0;
  Change change = Change::kUnjudged;
};

enum class Verdict { kFaster, kSlower, kMixed, kNoClearDifference, kTooFewCalls, kNoCalls };

struct OperationVerdict {
  // Indexed like kJudgedQuantiles; nothing where a side has no calls of the operation.
  std::optional<std::array<QuantileRatio, kJudgedCount>> quantiles;
  Verdict verdict = Verdict::kNoCalls;
};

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

// Whether any operation was judged slower at some quantile (a regression).
bool FoundSlower(const Comparison& comparison);

}  // namespace s3timer::report
