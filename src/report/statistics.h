// The summary statistics of one operation's samples.
//
// Quantiles interpolate linearly between order statistics: for n sorted samples x[0..n-1] the
// p-quantile is x[h] at h = (n-1)p, interpolated between x[floor h] and x[ceil h] (Hyndman and
// Fan's type 7, the default of R and numpy). The standard deviation is the sample one (divided by
// n-1), zero for a single sample.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "report/run.h"

namespace s3timer::report {

// Requires a non-empty, ascending `sorted` and 0 <= p <= 1. Samples are whole nanoseconds;
// ratios of bootstrap medians are not.
double Quantile(std::span<const int64_t> sorted, double p);
double Quantile(std::span<const double> sorted, double p);

struct Summary {
  int64_t calls = 0;
  double min = 0;
  double p50 = 0;
  double p90 = 0;
  double p99 = 0;
  double max = 0;
  double mean = 0;
  double stddev = 0;
  // The first call of the phase on its own.
  double first = 0;
};

// Nothing for an operation without calls.
std::optional<Summary> Summarize(const OperationSamples& samples);

// The p-quantile (0.5 <= p < 1) of Student's t distribution with `degrees` (> 0, not necessarily
// whole) degrees of freedom: at p = 0.975 the factor of a two-sided 95 % interval, 1.96 for very
// many degrees.
double StudentTQuantile(double p, double degrees);

// P(T > t) for Student's t with `degrees` (> 0) degrees of freedom: a one-sided p-value.
double StudentTUpperTail(double t, double degrees);

// Planning a two-sample t comparison on the log scale, as many runs a side: the fewest runs a
// side (at least 2) at which a change of `log_ratio` (> 0) is called with probability `power`
// (0.5 <= power < 1) by an interval at the two-sided `level`, one run's log variance being
// `run_log_variance`. That is the least n with
//   (t(1 - (1 - level) / 2, 2n - 2) + t(power, 2n - 2)) * sqrt(2 v / n) <= log_ratio;
// at power 0.5 the second factor is 0, and the count is the one at which the interval's
// half-width fits in log_ratio. Counts beyond 2^40 are given as 2^40.
int64_t RunsASideToSee(double run_log_variance, double level, double power, double log_ratio);

// The p-quantile (0 < p < 1) of the standard normal distribution: the limit of
// StudentTQuantile as the degrees grow.
double NormalQuantile(double p);

}  // namespace s3timer::report
