#include "report/statistics.h"

#include <algorithm>
#include <cmath>

namespace s3timer::report {

namespace {

// For {3, 8, 13} and p = 0.25, h = 2 * 0.25 = 0.5 and the result is 3 + 0.5 * (8 - 3) = 5.5. An
// empty span would make the unsigned size() - 1 wrap round.
template <class T>
double TypeSevenQuantile(std::span<const T> sorted, double p) {
  const double h = static_cast<double>(sorted.size() - 1) * p;
  const size_t below = static_cast<size_t>(std::floor(h));
  // At p = 1, or with one sample, there is no upper neighbour to read.
  if (below + 1 >= sorted.size()) return static_cast<double>(sorted.back());
  const double low = static_cast<double>(sorted[below]);
  const double high = static_cast<double>(sorted[below + 1]);
  return low + (h - static_cast<double>(below)) * (high - low);
}

}  // namespace

double Quantile(std::span<const int64_t> sorted, double p) { return TypeSevenQuantile(sorted, p); }
double Quantile(std::span<const double> sorted, double p) { return TypeSevenQuantile(sorted, p); }

std::optional<Summary> Summarize(const OperationSamples& samples) {
  const std::span<const int64_t> sorted = samples.sorted;
  if (sorted.empty()) return std::nullopt;
  // Sums of a million samples of up to 2^63 ns overflow 64 bits; long double keeps them and
  // their precision.
  long double sum = 0;
  for (int64_t value : sorted) sum += static_cast<long double>(value);
  const long double n = static_cast<long double>(sorted.size());
  const long double mean = sum / n;
  long double squares = 0;
  for (int64_t value : sorted) {
    const long double deviation = static_cast<long double>(value) - mean;
    squares += deviation * deviation;
  }
  Summary summary;
  summary.calls = samples.calls();
  summary.min = static_cast<double>(sorted.front());
  summary.p50 = Quantile(sorted, 0.5);
  summary.p90 = Quantile(sorted, 0.9);
  summary.p99 = Quantile(sorted, 0.99);
  summary.max = static_cast<double>(sorted.back());
  summary.mean = static_cast<double>(mean);
  // One sample would give 0 / 0 here. For {1, 2, 3, 4, 10} the squares sum to 50, and sqrt(50 / 4)
  // is 3.5355.
  summary.stddev = sorted.size() > 1 ? static_cast<double>(std::sqrt(squares / (n - 1))) : 0.0;
  summary.first = static_cast<double>(samples.first);
  return summary;
}

namespace {

// The continued fraction of the regularized incomplete beta function, by the modified Lentz
// method; it converges quickly for x < (a + 1) / (a + b + 2).
double BetaFraction(double a, double b, double x) {
  // Stands in for a c or d too near zero to be divided by in the next step.
  constexpr double kTiny = 1e-300;
  constexpr double kEpsilon = 1e-15;
  double c = 1;
  double d = 1 - (a + b) * x / (a + 1);
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1 / d;
  double h = d;
  // Each pass takes in an even and an odd term; h is the running product, and an odd step within
  // kEpsilon of 1 ends the loop.
  for (int m = 1; m <= 300; ++m) {
    const double even = m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m));
    d = 1 + even * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + even / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    h *= d * c;
    const double odd = -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1));
    d = 1 + odd * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + odd / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1) < kEpsilon) break;
  }
  return h;
}

// I_x(a, b), the regularized incomplete beta function.
double RegularizedBeta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log1p(-x));
  // Beyond this point the mirror image converges faster: I_x(a, b) = 1 - I_(1-x)(b, a), and front
  // is the same for both.
  if (x < (a + 1) / (a + b + 2)) return front * BetaFraction(a, b, x) / a;
  return 1 - front * BetaFraction(b, a, 1 - x) / b;
}

}  // namespace

double StudentTUpperTail(double t, double degrees) {
  const double tail = 0.5 * RegularizedBeta(degrees / 2, 0.5, degrees / (degrees + t * t));
  return t >= 0 ? tail : 1 - tail;
}

double NormalQuantile(double p) {
  // The normal CDF is 0.5 erfc(-x / sqrt 2), exact to the last digits in every C library;
  // bisection on it needs no table of coefficients.
  double low = -40;
  double high = 40;
  for (int i = 0; i < 200 && high - low > 1e-13; ++i) {
    const double middle = (low + high) / 2;
    if (0.5 * std::erfc(-middle / std::sqrt(2.0)) < p) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return (low + high) / 2;
}

double StudentTQuantile(double p, double degrees) {
  // The tail falls as t grows: bisection to well below the precision anyone reads.
  double low = 0;
  double high = 1e4;
  for (int i = 0; i < 200 && high - low > 1e-12; ++i) {
    const double middle = (low + high) / 2;
    if (StudentTUpperTail(middle, degrees) > 1 - p) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return (low + high) / 2;
}

int64_t RunsASideToSee(double run_log_variance, double level, double power, double log_ratio) {
  constexpr int64_t kMost = int64_t{1} << 40;  // no one makes that many; an absurd spread does
  const double two_sided = 1 - (1 - level) / 2;
  const auto factor = [&](double degrees) {
    return StudentTQuantile(two_sided, degrees) +
           (power > 0.5 ? StudentTQuantile(power, degrees) : 0);
  };
  const auto fits = [&](int64_t runs) {
    const double n = static_cast<double>(runs);
    return factor(2 * n - 2) * std::sqrt(2 * run_log_variance / n) <= log_ratio;
  };
  // The factor falls towards its large-sample value as the degrees grow, so the count that
  // value gives is a lower bound to start from; steps of a tenth find one that fits within a
  // few, and halving then finds the least.
  const double large_sample = NormalQuantile(two_sided) + (power > 0.5 ? NormalQuantile(power) : 0);
  const double start = 2 * run_log_variance * large_sample * large_sample / (log_ratio * log_ratio);
  if (!(start < static_cast<double>(kMost))) return kMost;
  int64_t fitting = std::max<int64_t>(2, static_cast<int64_t>(std::ceil(start)));
  int64_t short_of = fitting - 1;  // known not to fit, or below 2
  while (!fits(fitting)) {
    short_of = fitting;
    fitting += std::max<int64_t>(1, fitting / 10);
    if (fitting >= kMost) return kMost;
  }
  while (fitting - short_of > 1) {
    const int64_t middle = short_of + (fitting - short_of) / 2;
    (fits(middle) ? fitting : short_of) = middle;
  }
  return fitting;
}

}  // namespace s3timer::report
