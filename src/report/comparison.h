// Comparing runs: the ratio of two runs' medians with a bootstrap confidence interval.
//
// Each run's samples are resampled with replacement, the medians' ratio taken for every pair of
// resamples, and the 2.5th and 97.5th percentiles of those ratios (the percentile bootstrap) are
// the 95 % interval. The random numbers come from a generator of our own with a fixed seed, so the
// same input always gives the same interval on every platform and compiler.
//
// The interval covers the spread of the samples within the two runs, not the drift between runs
// on different days; a verdict says no more than that.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "report/run.h"

namespace s3timer::report {

inline constexpr int kBootstrapResamples = 2000;
// Below this many calls in either run a bootstrap interval of the median means little.
inline constexpr int64_t kMinCallsForVerdict = 10;
inline constexpr uint64_t kBootstrapSeed = 0x5337'7130'6d65'7230;

enum class Verdict { kFaster, kSlower, kNoClearDifference, kTooFewCalls };

// "faster", "slower", "no clear difference", "too few calls".
std::string_view VerdictText(Verdict verdict);

struct MedianRatio {
  // The other run's median over the baseline's: below 1 means the other run is faster.
  double ratio = 0;
  double low = 0;
  double high = 0;
  Verdict verdict = Verdict::kTooFewCalls;
};

// Both spans ascending and non-empty.
MedianRatio CompareMedians(std::span<const int64_t> baseline, std::span<const int64_t> other,
                           uint64_t seed);

// One operation's comparison of runs[k] against runs[0]; nothing for the first run itself or
// where either run has no calls of the operation.
struct RunComparison {
  std::vector<std::optional<MedianRatio>> against_first;  // indexed by run
};

// Indexed by PhaseIndex. Each operation and run draws from its own seed, so that adding a run or
// an operation never changes another's interval.
std::vector<RunComparison> CompareRuns(std::span<const RunSamples> runs);

}  // namespace s3timer::report
