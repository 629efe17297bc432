#include "report/comparison.h"

#include <algorithm>

#include "report/statistics.h"

namespace s3timer::report {

namespace {

__extension__ typedef unsigned __int128 Uint128;  // GCC's, for Lemire's multiply-high

uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// xoshiro256**: fast, well tested, and fully defined here, unlike the standard distributions
// whose output differs between library implementations.
class Generator {
 public:
  explicit Generator(uint64_t seed) {
    for (uint64_t& word : state_) word = SplitMix64(seed);
  }

  uint64_t Next() {
    const uint64_t result = Rotate(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotate(state_[3], 45);
    return result;
  }

  // Uniform in [0, bound), without the bias of a plain modulo (Lemire's method).
  uint64_t Below(uint64_t bound) {
    Uint128 product = static_cast<Uint128>(Next()) * bound;
    uint64_t low = static_cast<uint64_t>(product);
    if (low < bound) {
      const uint64_t threshold = -bound % bound;
      while (low < threshold) {
        product = static_cast<Uint128>(Next()) * bound;
        low = static_cast<uint64_t>(product);
      }
    }
    return static_cast<uint64_t>(product >> 64);
  }

 private:
  static uint64_t Rotate(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t state_[4];
};

// The medians of kBootstrapResamples resamples of `sorted`. A resample's median is the sample at
// the median of the drawn indices (the samples are sorted), found by counting the draws of each
// index: O(n) per resample with no sorting at all.
std::vector<double> ResampledMedians(std::span<const int64_t> sorted, uint64_t seed) {
  Generator generator(seed);
  const size_t n = sorted.size();
  // The type-7 median of n values: the mean of the values of rank (n-1)/2 and n/2 (0-based).
  const size_t lower_rank = (n - 1) / 2;
  const size_t upper_rank = n / 2;
  std::vector<uint32_t> draws(n);
  std::vector<double> medians(kBootstrapResamples);
  for (double& median : medians) {
    std::ranges::fill(draws, 0);
    for (size_t i = 0; i < n; ++i) ++draws[generator.Below(n)];
    size_t seen = 0;
    size_t index = 0;
    while (seen + draws[index] <= lower_rank) seen += draws[index++];
    const double lower = static_cast<double>(sorted[index]);
    while (seen + draws[index] <= upper_rank) seen += draws[index++];
    median = (lower + static_cast<double>(sorted[index])) / 2;
  }
  return medians;
}

uint64_t SeedFor(int phase, size_t run) {
  uint64_t state = kBootstrapSeed ^ (static_cast<uint64_t>(phase) << 32) ^ run;
  return SplitMix64(state);
}

}  // namespace

std::string_view VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::kFaster:
      return "faster";
    case Verdict::kSlower:
      return "slower";
    case Verdict::kNoClearDifference:
      return "no clear difference";
    case Verdict::kTooFewCalls:
      break;
  }
  return "too few calls";
}

namespace {

bool EnoughCalls(std::span<const int64_t> samples) {
  return std::ssize(samples) >= kMinCallsForVerdict;
}

// The ratio of the medians and, where both runs have enough calls, the interval and verdict from
// the resampled medians of both runs, paired in order. `base_medians` are the baseline's
// resampled medians, drawn once by the caller for every run compared with it (empty where the
// baseline has too few calls); the other run's are drawn from `other_seed`.
MedianRatio Judge(std::span<const int64_t> baseline, std::span<const double> base_medians,
                  std::span<const int64_t> other, uint64_t other_seed) {
  MedianRatio result;
  result.ratio = Quantile(other, 0.5) / Quantile(baseline, 0.5);
  result.low = result.high = result.ratio;
  if (!EnoughCalls(baseline) || !EnoughCalls(other)) {
    result.verdict = Verdict::kTooFewCalls;
    return result;
  }
  const std::vector<double> other_medians = ResampledMedians(other, other_seed);
  std::vector<double> ratios(base_medians.size());
  for (size_t i = 0; i < ratios.size(); ++i) ratios[i] = other_medians[i] / base_medians[i];
  std::ranges::sort(ratios);
  result.low = Quantile(ratios, 0.025);
  result.high = Quantile(ratios, 0.975);
  if (result.high < 1) {
    result.verdict = Verdict::kFaster;
  } else if (result.low > 1) {
    result.verdict = Verdict::kSlower;
  } else {
    result.verdict = Verdict::kNoClearDifference;
  }
  return result;
}

std::vector<double> BaselineMedians(std::span<const int64_t> baseline, uint64_t seed) {
  if (!EnoughCalls(baseline)) return {};
  return ResampledMedians(baseline, seed);
}

}  // namespace

MedianRatio CompareMedians(std::span<const int64_t> baseline, std::span<const int64_t> other,
                           uint64_t seed) {
  const uint64_t base_seed = SplitMix64(seed);
  const uint64_t other_seed = SplitMix64(seed);
  return Judge(baseline, BaselineMedians(baseline, base_seed), other, other_seed);
}

std::vector<RunComparison> CompareRuns(std::span<const RunSamples> runs) {
  std::vector<RunComparison> table(kOperationCount);
  for (Operation op : kPhaseOrder) {
    const int phase = PhaseIndex(op);
    RunComparison& row = table[phase];
    row.against_first.resize(runs.size());
    if (runs.empty() || runs[0].of(op).sorted.empty()) continue;
    const std::span<const int64_t> baseline = runs[0].of(op).sorted;
    // The first run's resampled medians serve every comparison with it.
    const std::vector<double> base = BaselineMedians(baseline, SeedFor(phase, 0));
    for (size_t k = 1; k < runs.size(); ++k) {
      const std::span<const int64_t> other = runs[k].of(op).sorted;
      if (!other.empty()) row.against_first[k] = Judge(baseline, base, other, SeedFor(phase, k));
    }
  }
  return table;
}

}  // namespace s3timer::report
