#include "report/statistics.h"

#include <cmath>

namespace s3timer::report {

namespace {

template <class T>
double TypeSevenQuantile(std::span<const T> sorted, double p) {
  const double h = static_cast<double>(sorted.size() - 1) * p;
  const size_t below = static_cast<size_t>(std::floor(h));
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
  summary.stddev = sorted.size() > 1 ? static_cast<double>(std::sqrt(squares / (n - 1))) : 0.0;
  summary.first = static_cast<double>(samples.first);
  return summary;
}

}  // namespace s3timer::report
