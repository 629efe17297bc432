#include "report/comparison.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "report/statistics.h"
#include "report/units.h"

namespace s3timer::report {

// Chosen from recorded back-to-back runs of one unchanged local gateway (tests/corpus/), quiet
// and on a machine busy with a build: in the committed recording one run's p50 differs from
// another's by up to 3.5 times and its p90 by up to 4.6 times; an earlier recording on a busier
// machine reached 4.4 and 9 times, with fewer than 5 % of its pairs beyond 3.5 and 8. A p99 of
// one run rests on its slowest calls and is not judged.
const Thresholds kDefaultThresholds = {.ratio = {3.5, 8, std::numeric_limits<double>::infinity()},
                                       .margin = kDefaultMargin};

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

uint64_t SeedFor(int phase, size_t run) {
  uint64_t state = kBootstrapSeed ^ (static_cast<uint64_t>(phase) << 32) ^ run;
  return SplitMix64(state);
}

using Quantiles = std::array<double, kJudgedCount>;

// One side's calls of one operation: every run's sorted samples merged into one pool, and where
// each run's samples lie in it, so that a resample is a count per pooled sample.
struct Side {
  std::vector<int64_t> pool;                   // ascending
  std::vector<std::vector<uint32_t>> members;  // per run: the pool index of its i-th sample

  size_t runs() const { return members.size(); }
};

Side PoolSide(std::span<const RunSamples> runs, const std::vector<size_t>& indices, Operation op) {
  Side side;
  std::vector<std::pair<int64_t, size_t>> tagged;  // (sample, run within the side)
  for (size_t index : indices) {
    const std::vector<int64_t>& sorted = runs[index].of(op).sorted;
    if (sorted.empty()) continue;
    for (int64_t value : sorted) tagged.emplace_back(value, side.members.size());
    side.members.emplace_back();
  }
  std::ranges::sort(tagged);
  side.pool.reserve(tagged.size());
  for (const auto& [value, member] : tagged) {
    side.members[member].push_back(static_cast<uint32_t>(side.pool.size()));
    side.pool.push_back(value);
  }
  return side;
}

// The judged quantiles of the multiset that holds pool[i] counts[i] times, `total` in all.
Quantiles CountedQuantiles(const std::vector<int64_t>& pool, const std::vector<uint32_t>& counts,
                           size_t total) {
  Quantiles result{};
  size_t seen = 0;  // samples of rank below `index`'s first copy
  size_t index = 0;
  const auto value_at_rank = [&](size_t rank) {
    while (seen + counts[index] <= rank) seen += counts[index++];
    return static_cast<double>(pool[index]);
  };
  // The ranks grow with p, so one walk over the pool serves all three.
  for (int q = 0; q < kJudgedCount; ++q) {
    const double h = static_cast<double>(total - 1) * kJudgedQuantiles[q].p;
    const size_t below = static_cast<size_t>(std::floor(h));
    const double low = value_at_rank(below);
    const double high = below + 1 < total ? value_at_rank(below + 1) : low;
    result[q] = low + (h - static_cast<double>(below)) * (high - low);
  }
  return result;
}

// kBootstrapResamples resamples of the side: its runs drawn with replacement (where it has more
// than one), then each drawn run's calls drawn with replacement. O(calls) per resample, with no
// sorting: the pool is sorted once and a resample only counts.
std::vector<Quantiles> Resample(const Side& side, uint64_t seed) {
  Generator generator(seed);
  std::vector<uint32_t> counts(side.pool.size());
  std::vector<Quantiles> resamples(kBootstrapResamples);
  for (Quantiles& resample : resamples) {
    std::ranges::fill(counts, 0);
    size_t total = 0;
    for (size_t r = 0; r < side.runs(); ++r) {
      const size_t run = side.runs() == 1 ? 0 : generator.Below(side.runs());
      const std::vector<uint32_t>& members = side.members[run];
      for (size_t i = 0; i < members.size(); ++i)
        ++counts[members[generator.Below(members.size())]];
      total += members.size();
    }
    resample = CountedQuantiles(side.pool, counts, total);
  }
  return resamples;
}

// Each run's own quantile q, on the log scale: their mean and sample variance over the side's
// runs. With several runs a side the runs are the units that vary: a quantile of the pooled calls
// would let a few runs with a heavy tail, or a stretch of runs in a slower regime, dominate it
// and vary more from one set of runs to the next than any bootstrap of so few runs can see.
struct RunLogQuantiles {
  double mean = 0;
  double variance = 0;  // n - 1
};
RunLogQuantiles LogQuantilesOfRuns(const Side& side, int q) {
  std::vector<double> logs;
  std::vector<double> values;
  for (const std::vector<uint32_t>& members : side.members) {
    values.clear();
    for (uint32_t index : members) values.push_back(static_cast<double>(side.pool[index]));
    logs.push_back(std::log(Quantile(std::span<const double>(values), kJudgedQuantiles[q].p)));
  }
  RunLogQuantiles result;
  for (double x : logs) result.mean += x;
  result.mean /= static_cast<double>(logs.size());
  for (double x : logs) result.variance += (x - result.mean) * (x - result.mean);
  result.variance /= static_cast<double>(logs.size() - 1);
  return result;
}

bool EnoughCalls(const Side& side, int q) {
  return std::ssize(side.pool) >= kJudgedQuantiles[q].min_side_calls &&
         std::ranges::all_of(side.members, [](const std::vector<uint32_t>& members) {
           return std::ssize(members) >= kMinCallsPerRun;
         });
}

// A side of one operation and its resamples, drawn when first needed: a baseline that is
// compared with every other run is resampled once for all of them.
class ResampledSide {
 public:
  ResampledSide(Side side, uint64_t seed) : side_(std::move(side)), seed_(seed) {}

  const Side& side() const { return side_; }
  const std::vector<Quantiles>& resamples() {
    if (resamples_.empty()) resamples_ = Resample(side_, seed_);
    return resamples_;
  }

 private:
  Side side_;
  uint64_t seed_;
  std::vector<Quantiles> resamples_;  // empty until first asked for
};

bool WithinMargin(double low, double high, double margin) {
  return low >= 1 / (1 + margin) && high <= 1 + margin;
}

// The level of the quantiles' intervals with several runs a side: the budget split over the
// `judged` quantiles (at least one).
double SplitLevel(double budget, int judged) { return 1 - budget / judged; }

// One quantile with several runs a side: Welch's t on the runs' own log quantiles. Each side
// keeps its own variance, and the degrees of freedom are Satterthwaite's, so that a side whose
// runs happen to include a slower regime widens the interval instead of passing for a change;
// with two runs on a side the degrees are Hsu's (one fewer than the smaller side), since two runs
// say almost nothing of their spread and Satterthwaite's estimate would trust them.
void JudgeBetweenRuns(QuantileRatio& r, const RunLogQuantiles& base, double base_runs,
                      const RunLogQuantiles& compared, double compared_runs, int judged,
                      const Thresholds& thresholds) {
  const double margin = thresholds.margin;
  const double base_share = base.variance / base_runs;
  const double compared_share = compared.variance / compared_runs;
  const double standard_error = std::sqrt(base_share + compared_share);
  double degrees = base_runs + compared_runs - 2;
  if (std::min(base_runs, compared_runs) < 3) {
    degrees = std::min(base_runs, compared_runs) - 1;
  } else if (standard_error > 0) {
    degrees = (base_share + compared_share) * (base_share + compared_share) /
              (base_share * base_share / (base_runs - 1) +
               compared_share * compared_share / (compared_runs - 1));
  }
  // For planning, one run's variance of either side, as if both sides were made alike.
  const double run_variance = (base.variance + compared.variance) / 2;
  r.ratio = std::exp(compared.mean - base.mean);
  r.level = SplitLevel(thresholds.budget, judged);
  const double two_sided = 1 - (1 - r.level) / 2;
  const double t = StudentTQuantile(two_sided, degrees);
  const double power_t = StudentTQuantile(kPower, degrees);
  const double half_width = t * standard_error;
  r.low = r.ratio * std::exp(-half_width);
  r.high = r.ratio * std::exp(half_width);
  r.within_margin = WithinMargin(r.low, r.high, margin);

  const double log_margin = std::log1p(margin);
  Sensitivity& sight = r.sensitivity.emplace();
  sight.baseline_spread = std::expm1(std::sqrt(base.variance));
  sight.compared_spread = std::expm1(std::sqrt(compared.variance));
  sight.pooled_spread = std::expm1(std::sqrt(run_variance));
  sight.log_standard_error = standard_error;
  sight.degrees = degrees;
  sight.detectable_ratio = std::exp((t + power_t) * standard_error);
  sight.runs_for_margin = RunsASideToSee(run_variance, r.level, kPower, log_margin);

  if (r.low > 1) {
    r.answer = Answer::kSlower;
  } else if (r.high < 1) {
    r.answer = Answer::kFaster;
  } else if (r.within_margin) {
    r.answer = Answer::kEquivalent;
  } else {
    r.answer = Answer::kUndecided;
    r.why = UndecidedReason::kIntervalTooWide;
    r.runs_to_decide = sight.runs_for_margin;
    // Where that many are made already the ratio lies near the margin; at the ratio measured,
    // the interval decides once it clears 1 or fits in the margin around it.
    const int64_t made = static_cast<int64_t>(std::min(base_runs, compared_runs));
    if (r.runs_to_decide <= made) {
      const double distance = std::fabs(std::log(r.ratio));
      const double room = std::max(distance, log_margin - distance);
      r.runs_to_decide = std::max(made + 1, RunsASideToSee(run_variance, r.level, 0.5, room));
    }
  }
}

// One quantile with one run on a side: the ratio's percentile interval over the calls within
// each run, and the threshold.
void JudgeWithinRuns(QuantileRatio& r, const std::vector<Quantiles>& base_resamples,
                     const std::vector<Quantiles>& compared_resamples, int q, double threshold) {
  std::vector<double> ratios(kBootstrapResamples);
  for (size_t i = 0; i < ratios.size(); ++i) {
    ratios[i] = compared_resamples[i][q] / base_resamples[i][q];
  }
  std::ranges::sort(ratios);
  r.level = kOneRunLevel;
  r.low = Quantile(std::span<const double>(ratios), 0.025);
  r.high = Quantile(std::span<const double>(ratios), 0.975);
  // Within one run's calls a difference may be clear and still be no more than the next run of
  // the same store would show.
  const bool beyond = r.ratio >= threshold || r.ratio <= 1 / threshold;
  if (r.low > 1 && beyond) {
    r.answer = Answer::kSlower;
  } else if (r.high < 1 && beyond) {
    r.answer = Answer::kFaster;
  } else {
    r.answer = Answer::kUndecided;
    r.why = UndecidedReason::kSpreadUnknown;
    r.runs_to_decide = kRunsToLearnSpread;
  }
}

OperationVerdict JudgeOperation(ResampledSide& base, ResampledSide& other,
                                const Thresholds& thresholds) {
  const Side& baseline = base.side();
  const Side& compared = other.side();
  if (baseline.pool.empty() || compared.pool.empty()) return {};
  const bool several = baseline.runs() > 1 && compared.runs() > 1;
  std::array<bool, kJudgedCount> judged{};
  for (int q = 0; q < kJudgedCount; ++q) {
    judged[q] = EnoughCalls(baseline, q) && EnoughCalls(compared, q) &&
                (several || std::isfinite(thresholds.ratio[q]));
  }
  const int judged_count = static_cast<int>(std::ranges::count(judged, true));
  std::array<QuantileRatio, kJudgedCount> quantiles;
  for (int q = 0; q < kJudgedCount; ++q) {
    QuantileRatio& r = quantiles[q];
    const double p = kJudgedQuantiles[q].p;
    r.ratio = Quantile(std::span<const int64_t>(compared.pool), p) /
              Quantile(std::span<const int64_t>(baseline.pool), p);
    r.low = r.high = r.ratio;
    if (!judged[q]) continue;
    if (several) {
      JudgeBetweenRuns(r, LogQuantilesOfRuns(baseline, q), static_cast<double>(baseline.runs()),
                       LogQuantilesOfRuns(compared, q), static_cast<double>(compared.runs()),
                       judged_count, thresholds);
    } else {
      JudgeWithinRuns(r, base.resamples(), other.resamples(), q, thresholds.ratio[q]);
    }
  }
  return AnswerFor(quantiles);
}

ResampledSide SideOf(std::span<const RunSamples> runs, const std::vector<size_t>& indices,
                     Operation op) {
  return ResampledSide(PoolSide(runs, indices, op), SeedFor(PhaseIndex(op), indices.front()));
}

}  // namespace

std::string_view AnswerName(Answer answer) {
  switch (answer) {
    case Answer::kSlower:
      return "slower";
    case Answer::kFaster:
      return "faster";
    case Answer::kEquivalent:
      return "equivalent";
    case Answer::kUndecided:
      return "undecided";
    case Answer::kMixed:
      return "mixed";
    case Answer::kUnjudged:
      return "unjudged";
    case Answer::kTooFewCalls:
      return "too few calls";
    case Answer::kNoCalls:
      break;
  }
  return "no calls";
}

OperationVerdict AnswerFor(const std::array<QuantileRatio, kJudgedCount>& quantiles) {
  OperationVerdict operation{.quantiles = quantiles};
  bool judged = false;
  bool slower = false;
  bool faster = false;
  bool every_equivalent = true;
  for (const QuantileRatio& quantile : quantiles) {
    if (quantile.answer == Answer::kUnjudged) continue;
    judged = true;
    slower |= quantile.answer == Answer::kSlower;
    faster |= quantile.answer == Answer::kFaster;
    every_equivalent &= quantile.answer == Answer::kEquivalent;
    if (quantile.answer != Answer::kUndecided) continue;
    // One quantile that cannot see the spread makes the operation's doubt that one: more runs
    // of the same size would not help it until there are several.
    if (operation.why != UndecidedReason::kSpreadUnknown) operation.why = quantile.why;
    operation.runs_to_decide = std::max(operation.runs_to_decide, quantile.runs_to_decide);
  }
  if (!judged) {
    operation.answer = Answer::kTooFewCalls;
  } else if (slower && faster) {
    operation.answer = Answer::kMixed;
  } else if (slower) {
    operation.answer = Answer::kSlower;
  } else if (faster) {
    operation.answer = Answer::kFaster;
  } else if (every_equivalent) {
    operation.answer = Answer::kEquivalent;
  } else {
    operation.answer = Answer::kUndecided;
  }
  if (operation.answer != Answer::kUndecided) {
    operation.why = UndecidedReason::kNone;
    operation.runs_to_decide = 0;
  }
  return operation;
}

std::string_view UndecidedReasonName(UndecidedReason why) {
  switch (why) {
    case UndecidedReason::kSpreadUnknown:
      return "spread unknown";
    case UndecidedReason::kIntervalTooWide:
      return "interval too wide";
    case UndecidedReason::kNone:
      break;
  }
  return "";
}

std::string_view RunOrderName(RunOrder order) {
  switch (order) {
    case RunOrder::kInterleaved:
      return "interleaved";
    case RunOrder::kBaselineFirst:
      return "baseline first";
    case RunOrder::kComparedFirst:
      return "compared first";
    case RunOrder::kUnknown:
      break;
  }
  return "unknown";
}

std::string MarginText(double margin) { return "±" + FormatPlain(100 * margin, 2) + " %"; }

std::string WhatWouldDecide(UndecidedReason why, int64_t runs, double margin) {
  if (why == UndecidedReason::kSpreadUnknown) {
    return "spread unknown: make " + std::to_string(runs) + " runs a side";
  }
  if (runs >= kCountNoOneMakes) {
    return "interval too wide: no count of runs a side would tell " + MarginText(margin) +
           " apart at this spread";
  }
  return "interval too wide: about " + std::to_string(runs) + " runs a side would tell " +
         MarginText(margin) + " apart";
}

std::string AnswerText(const OperationVerdict& operation, double margin) {
  switch (operation.answer) {
    case Answer::kEquivalent:
      return "equivalent";
    case Answer::kUndecided:
      return "undecided (" + WhatWouldDecide(operation.why, operation.runs_to_decide, margin) + ")";
    case Answer::kUnjudged:
    case Answer::kTooFewCalls:
      return "too few calls";
    case Answer::kNoCalls:
      return "no calls to compare";
    case Answer::kSlower:
    case Answer::kFaster:
    case Answer::kMixed:
      break;
  }
  const std::array<QuantileRatio, kJudgedCount>& quantiles = *operation.quantiles;
  std::string names;
  bool every_judged_moved = true;
  for (int q = 0; q < kJudgedCount; ++q) {
    const Answer answer = quantiles[q].answer;
    if (answer == Answer::kUnjudged) continue;
    if (answer != Answer::kSlower && answer != Answer::kFaster) {
      every_judged_moved = false;
      continue;
    }
    if (!names.empty()) names += ", ";
    names += kJudgedQuantiles[q].name;
    if (operation.answer == Answer::kMixed) names += " " + std::string(AnswerName(answer));
  }
  if (operation.answer == Answer::kMixed) return "mixed (" + names + ")";
  const std::string word(AnswerName(operation.answer));
  return every_judged_moved ? word : word + " (" + names + ")";
}

namespace {

// Whether every operation's sides held several runs each, so that the spread between runs was
// seen throughout.
Spread SpreadOf(const Comparison& comparison, bool several_everywhere) {
  return several_everywhere && comparison.baseline.size() > 1 && comparison.compared.size() > 1
             ? Spread::kBetweenRuns
             : Spread::kUnknown;
}

}  // namespace

Comparison Compare(std::span<const RunSamples> runs, std::vector<size_t> baseline,
                   std::vector<size_t> compared, const Thresholds& thresholds) {
  Comparison comparison{.baseline = std::move(baseline),
                        .compared = std::move(compared),
                        .spread = Spread::kUnknown,
                        .operations = {},
                        .margin = thresholds.margin};
  bool several = true;
  for (Operation op : kPhaseOrder) {
    ResampledSide base = SideOf(runs, comparison.baseline, op);
    ResampledSide other = SideOf(runs, comparison.compared, op);
    several &= base.side().runs() != 1 && other.side().runs() != 1;
    comparison.operations[PhaseIndex(op)] = JudgeOperation(base, other, thresholds);
  }
  comparison.spread = SpreadOf(comparison, several);
  return comparison;
}

std::vector<Comparison> CompareEachWithFirst(std::span<const RunSamples> runs,
                                             const Thresholds& thresholds) {
  std::vector<Comparison> comparisons;
  for (size_t k = 1; k < runs.size(); ++k) {
    comparisons.push_back({.baseline = {0},
                           .compared = {k},
                           .spread = Spread::kUnknown,
                           .operations = {},
                           .margin = thresholds.margin});
  }
  for (Operation op : kPhaseOrder) {
    ResampledSide base = SideOf(runs, {0}, op);
    for (Comparison& comparison : comparisons) {
      ResampledSide other = SideOf(runs, comparison.compared, op);
      comparison.operations[PhaseIndex(op)] = JudgeOperation(base, other, thresholds);
    }
  }
  return comparisons;
}

bool FoundSlower(const Comparison& comparison) {
  return std::ranges::any_of(comparison.operations, [](const OperationVerdict& operation) {
    return operation.answer == Answer::kSlower || operation.answer == Answer::kMixed;
  });
}

}  // namespace s3timer::report
