// Comparing runs: per operation, the ratios of p50, p90 and p99 between two sides, each a run or
// several runs of one configuration, with intervals and an answer that holds up against the
// spread between runs of one store.
//
// With several runs a side the runs are the units: each run's own quantile is taken on the log
// scale, and the ratio is that of the two sides' geometric means (the exponential of the
// difference of the mean logs). The interval is Welch's t on those per-run logs: each side keeps
// its own variance, with Satterthwaite's degrees of freedom, or Hsu's (one fewer than the smaller
// side) with two runs on a side. A quantile of the sides' pooled calls, resampled by a two-level
// bootstrap, was tried first: where a few runs carry a heavy tail or a stretch of runs falls into
// a slower regime, it varies more from one set of runs to the next than the bootstrap of so few
// runs shows, and runs of one steady store were called different up to 12 % of the time.
//
// The error budget of 5 % per operation is split evenly over the quantiles judged for it
// (Bonferroni): with k of them, each interval is a two-sided 1 - 5 %/k one, so that an operation's
// answer, which counts any of them, claims a difference among runs of one store at most one time in
// twenty. A quantile without enough calls (a p99 below a thousand a side) takes none of the budget.
//
// Each judged quantile gets one of four answers: slower or faster where its interval excludes 1;
// else equivalent where the whole interval lies within the margin m, symmetric on the log scale:
// [1/(1+m), 1+m]; else undecided. A clear difference is slower or faster even where it is smaller
// than the margin (`within_margin` says so); --max-slowdown is the gate on how large it may be.
//
// With one run on a side the spread between runs is unknown: the bootstrap then sees the calls
// within each run only (the ratio's 95 % percentile interval), and a quantile is slower or faster
// only when its interval excludes 1 and the ratio also lies beyond a threshold that recorded
// back-to-back runs of one unchanged store stay within (Thresholds); else it is undecided, never
// equivalent, since nothing bounds how far the next run would stray.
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

// The margin within which two sides count as equivalent, as a fraction: ±10 %.
inline constexpr double kDefaultMargin = 0.10;

// The error budget of an operation: the chance that its answer claims a difference (or an
// equivalence) that is not there, split over the quantiles judged for it.
inline constexpr double kErrorBudget = 0.05;

// The level of a quantile's interval with one run a side: the bootstrap's percentile interval at
// the whole budget, since the one-run thresholds, not the interval, bound its false alarms.
inline constexpr double kOneRunLevel = 1 - kErrorBudget;

// The power at which "what this comparison could see" is stated: a change of the detectable
// ratio is called 95 % of the time.
inline constexpr double kPower = 0.95;

// With one run a side the spread between runs is unknown, so nothing measured says how many runs
// would decide; this many a side is the advice. From five on, the t factor of a 97.5 % interval
// (2.75 at 8 degrees) is within a quarter of its large-sample value (2.24), against 3.50 at three
// a side and 6.21 at two; on the committed corpus (tests/corpus/) the smallest scaled slowdown
// called slower 95 % of the time falls from ×2.3–4.9 at three runs a side to ×1.5–2.4 at five.
// With five a side the report measures the spread and says how many would decide.
inline constexpr int kRunsToLearnSpread = 5;

// What a comparison is judged by. `ratio`: with one run a side, how far a quantile's ratio (or
// its inverse) must lie from 1 to count as moved, indexed like kJudgedQuantiles; infinity: never
// judged with one run a side. `margin`: see kDefaultMargin (> 0). `budget`: the error budget of
// an operation with several runs a side (see kErrorBudget; above 0, below 1), smaller where one
// comparison is one of several looks at a growing sequence of runs.
struct Thresholds {
  std::array<double, kJudgedCount> ratio;
  double margin = kDefaultMargin;
  double budget = kErrorBudget;
};
extern const Thresholds kDefaultThresholds;

// What a comparison says of one quantile, or of one operation.
enum class Answer {
  kSlower,
  kFaster,
  kEquivalent,   // the whole interval within the margin (several runs a side only)
  kUndecided,    // neither: see UndecidedReason
  kMixed,        // an operation: some quantile slower and some faster
  kUnjudged,     // a quantile: too few calls, or one run a side and no threshold for it
  kTooFewCalls,  // an operation: no quantile judged
  kNoCalls,      // an operation: a side has no calls of it
};
// "slower", "faster", "equivalent", "undecided", "mixed", "unjudged", "too few calls",
// "no calls", for scripts.
std::string_view AnswerName(Answer answer);

enum class UndecidedReason {
  kNone,             // not undecided
  kSpreadUnknown,    // one run on a side: make kRunsToLearnSpread runs a side
  kIntervalTooWide,  // the interval holds 1 and reaches beyond the margin: make more runs
};

// What a comparison of several runs a side could see of one quantile, at the spread it measured.
struct Sensitivity {
  // How far one run's quantile strays from run to run, as a ± fraction (exp(s) - 1, s the
  // standard deviation of the log of one run's quantile): each side's, which the interval uses
  // apart, and the two together (their mean variance), which planning the runs a side uses.
  double baseline_spread = 0;
  double compared_spread = 0;
  double pooled_spread = 0;
  // The standard error of log(ratio) and its degrees of freedom.
  double log_standard_error = 0;
  double degrees = 0;
  // The smallest slowdown (a ratio above 1) this comparison would have called slower with 95 %
  // power; its inverse, the smallest speed-up it would have called faster.
  double detectable_ratio = 1;
  // The runs a side (as many each) at which a change of 1 + margin would be called with 95 %
  // power; at that many, no change at all is called equivalent about nine times in ten.
  int64_t runs_for_margin = 0;
};

struct QuantileRatio {
  // The compared side's quantile over the baseline's: below 1 means the compared side is faster.
  double ratio = 0;
  // The interval of the ratio at `level`; both equal `ratio` where it was not judged.
  double low = 0;
  double high = 0;

  Answer answer = Answer::kUnjudged;
  // The two-sided level [low, high] holds at: 1 - kErrorBudget / k with several runs a side (k
  // the quantiles judged for the operation), 0.95 with one run a side (the calls within each run
  // only); 0 where not judged.
  double level = 0;
  // Whether [low, high] lies within the margin (also where the answer is slower or faster).
  bool within_margin = false;
  // For kUndecided: why, and the runs a side that would decide it (for kSpreadUnknown
  // kRunsToLearnSpread; for kIntervalTooWide the runs at which a change of 1 + margin would be
  // called with 95 % power, or, where that many are made already, at which the interval would
  // clear 1 or fit in the margin around the ratio measured).
  UndecidedReason why = UndecidedReason::kNone;
  int64_t runs_to_decide = 0;
  // Several runs a side, where judged.
  std::optional<Sensitivity> sensitivity = std::nullopt;
};

struct OperationVerdict {
  // Indexed like kJudgedQuantiles; nothing where a side has no calls of the operation.
  std::optional<std::array<QuantileRatio, kJudgedCount>> quantiles;

  // From the judged quantiles: no calls, or too few where none was judged; mixed where some
  // are slower and some faster; slower (faster) where some are slower (faster) and none the
  // other way; equivalent where every judged quantile is; else undecided.
  Answer answer = Answer::kNoCalls;
  // For kUndecided: kSpreadUnknown if any undecided quantile's is, else kIntervalTooWide; and
  // the most runs a side any undecided quantile needs.
  UndecidedReason why = UndecidedReason::kNone;
  int64_t runs_to_decide = 0;
};

// The answer the quantiles' answers make (see OperationVerdict).
OperationVerdict AnswerFor(const std::array<QuantileRatio, kJudgedCount>& quantiles);

// "spread unknown", "interval too wide", for scripts; "" for kNone.
std::string_view UndecidedReasonName(UndecidedReason why);

// Counts of runs a side from here on are more than anyone makes: a spread no count would beat.
inline constexpr int64_t kCountNoOneMakes = 1'000'000;

// "±10 %": the margin as people read it.
std::string MarginText(double margin);

// What would decide an undecided answer, in words: "spread unknown: make 5 runs a side",
// "interval too wide: about 9 runs a side would tell ±10 % apart", or, where no count would,
// "interval too wide: no count of runs a side would tell ±10 % apart at this spread".
std::string WhatWouldDecide(UndecidedReason why, int64_t runs, double margin);

// An operation's answer as people read it: "slower" where every judged quantile is slower, else
// the quantiles named: "slower (p99)", "faster (p50, p90)", "mixed (p50 faster, p99 slower)";
// "equivalent"; "undecided (" and what would decide it ")"; "too few calls", "no calls to
// compare".
std::string AnswerText(const OperationVerdict& operation, double margin);

// What the intervals could see.
enum class Spread {
  kBetweenRuns,  // several runs a side: Welch's t on the runs' own log quantiles
  kUnknown,      // one run on a side: the calls within each run only, and the thresholds
};

// How the two sides' runs lay on the wall clock, as far as their files tell.
enum class RunOrder {
  kUnknown,        // some run's times are unknown (standard input, --live), or not asked
  kInterleaved,    // some run of each side began before some run of the other ended
  kBaselineFirst,  // every baseline run ended before the first compared run began
  kComparedFirst,  // every compared run ended before the first baseline run began
};
// "unknown", "interleaved", "baseline first", "compared first", for scripts.
std::string_view RunOrderName(RunOrder order);

struct Comparison {
  // Indices into the compared runs.
  std::vector<size_t> baseline;
  std::vector<size_t> compared;
  Spread spread = Spread::kUnknown;
  // Indexed by PhaseIndex.
  std::array<OperationVerdict, kOperationCount> operations;
  // The margin the answers were judged with.
  double margin = kDefaultMargin;
  // Set by the report from the runs' times (Compare leaves it unknown). A drift of the store or
  // the host between the sides reads as a change when one side was measured wholly before the
  // other: `order_warning` says so where a side had several runs, which could have been
  // interleaved with the other's. (With one run a side the thresholds, chosen from back-to-back
  // runs, already allow for such drift.)
  RunOrder order = RunOrder::kUnknown;
  bool order_warning = false;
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
