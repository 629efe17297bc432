#include "report/scale.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "report/client_record.h"
#include "report/statistics.h"

namespace s3timer::report {

namespace {

// The geometric mean of positive values and Student's t interval on their logs.
Estimate Across(const std::vector<double>& values) {
  Estimate e;
  e.repeats = static_cast<int64_t>(values.size());
  if (values.empty()) return e;
  double sum = 0;
  for (double v : values) sum += std::log(v);
  const double n = static_cast<double>(values.size());
  const double mean = sum / n;
  // One repeat's figure is itself, not its log's exponential a rounding away.
  e.value = values.size() == 1 ? values[0] : std::exp(mean);
  if (values.size() < 2) return e;
  double squares = 0;
  for (double v : values) squares += (std::log(v) - mean) * (std::log(v) - mean);
  const double error = std::sqrt(squares / (n - 1) / n);
  const double t = StudentTQuantile(1 - (1 - kScaleLevel) / 2, n - 1);
  e.low = std::exp(mean - t * error);
  e.high = std::exp(mean + t * error);
  return e;
}

// The span a repeat's calls per second are over, and what it was measured on. A client without
// calls ran no timed window and adds nothing to the span.
void TimeRepeat(const std::vector<RunSamples>& clients, Repeat& repeat) {
  std::optional<int64_t> first;
  std::optional<int64_t> last;
  const auto widen = [&](int64_t start, int64_t end) {
    first = first ? std::min(*first, start) : start;
    last = last ? std::max(*last, end) : end;
  };
  bool windows = true;
  for (const RunSamples& run : clients) {
    if (!run.record) {
      repeat.basis = Basis::kNone;
      return;
    }
    if (run.calls() > 0 && (!run.record->first_row_ns || !run.record->last_row_ns)) {
      windows = false;
    }
  }
  for (const RunSamples& run : clients) {
    if (windows) {
      if (run.calls() == 0) continue;
      const TimedWindow window = *TimedWindowOf(run);
      widen(window.start_ns, window.end_ns);
    } else {
      widen(run.record->start_ns, run.record->end_ns);
    }
  }
  repeat.basis = windows ? Basis::kWindows : Basis::kProcesses;
  if (!first || *last <= *first || repeat.calls == 0) return;
  repeat.span_ns = *last - *first;
  repeat.calls_per_second =
      static_cast<double>(repeat.calls) / (static_cast<double>(repeat.span_ns) / 1e9);
}

Repeat MakeRepeat(FleetRuns& fleet) {
  Repeat repeat;
  repeat.name = fleet.name;
  repeat.clients = static_cast<int64_t>(fleet.clients.size());
  for (const RunSamples& run : fleet.clients) {
    repeat.calls += run.calls();
    if (!run.complete()) repeat.stopped_early.push_back(run.name);
  }
  const RunSamples pooled = MergeRuns(fleet.clients, fleet.name);
  for (Operation op : kPhaseOrder) {
    const std::optional<Summary> summary = Summarize(pooled.of(op));
    if (!summary) continue;
    repeat.p50[PhaseIndex(op)] = summary->p50;
    repeat.p99[PhaseIndex(op)] = summary->p99;
  }
  TimeRepeat(fleet.clients, repeat);
  return repeat;
}

// The fleet's size, or why it cannot stand for one.
std::pair<int64_t, std::string> SizeOf(const FleetRuns& fleet) {
  const int64_t found = static_cast<int64_t>(fleet.clients.size());
  if (found == 0) return {0, "no runs"};
  std::set<int64_t> said;
  for (const RunSamples& run : fleet.clients) {
    if (run.record && run.record->fleet_size) said.insert(*run.record->fleet_size);
  }
  if (said.size() > 1) {
    std::string sizes;
    for (int64_t size : said) sizes += (sizes.empty() ? "" : ", ") + std::to_string(size);
    return {0, "its records disagree on the fleet's size (" + sizes + ")"};
  }
  const int64_t expected = said.empty() ? found : *said.begin();
  if (found != expected) {
    return {0, "expected " + std::to_string(expected) + ", found " + std::to_string(found)};
  }
  return {expected, ""};
}

Knee FindKnee(const std::vector<SizePoint>& sizes, Operation op) {
  const size_t i = PhaseIndex(op);
  std::vector<const SizePoint*> with;
  for (const SizePoint& size : sizes) {
    if (size.operations[i]) with.push_back(&size);
  }
  if (with.empty()) return {.kind = KneeKind::kNoCalls};
  if (with.size() == 1) return {.kind = KneeKind::kUntold};
  const Estimate& base = with.front()->operations[i]->p50;
  if (!base.high) return {.kind = KneeKind::kUntold, .grown_at = with.front()->clients};
  for (size_t k = 1; k < with.size(); ++k) {
    const Estimate& p50 = with[k]->operations[i]->p50;
    if (!p50.low) return {.kind = KneeKind::kUntold, .grown_at = with[k]->clients};
    if (*p50.low > *base.high) {
      return {
          .kind = KneeKind::kFound, .clients = with[k - 1]->clients, .grown_at = with[k]->clients};
    }
  }
  return {.kind = KneeKind::kFlat, .clients = with.back()->clients};
}

// Solves the 3 by 3 system in place by Gaussian elimination with partial pivoting; false where
// it is singular.
// Weighted least squares of y on the columns of x that `keep` names, the others held at 0:
// the normal equations solved by elimination with partial pivoting. nullopt where the kept
// columns cannot be told apart.
std::optional<std::array<double, 3>> LeastSquaresOn(
    const std::vector<std::pair<std::array<double, 3>, double>>& rows,
    const std::vector<double>& weights, std::array<bool, 3> keep) {
  std::vector<size_t> columns;
  for (size_t c = 0; c < 3; ++c) {
    if (keep[c]) columns.push_back(c);
  }
  const size_t k = columns.size();
  std::array<std::array<double, 4>, 3> m = {};
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& [x, y] = rows[i];
    for (size_t r = 0; r < k; ++r) {
      for (size_t c = 0; c < k; ++c) m[r][c] += weights[i] * x[columns[r]] * x[columns[c]];
      m[r][3] += weights[i] * x[columns[r]] * y;
    }
  }
  for (size_t c = 0; c < k; ++c) {
    size_t pivot = c;
    for (size_t r = c + 1; r < k; ++r) {
      if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
    }
    if (std::fabs(m[pivot][c]) < 1e-300) return std::nullopt;
    std::swap(m[c], m[pivot]);
    for (size_t r = 0; r < k; ++r) {
      if (r == c) continue;
      const double factor = m[r][c] / m[c][c];
      for (size_t j = c; j < 4; ++j) m[r][j] -= factor * m[c][j];
    }
  }
  std::array<double, 3> solution = {};
  for (size_t r = 0; r < k; ++r) solution[columns[r]] = m[r][3] / m[r][r];
  return solution;
}

}  // namespace

bool Scale::any_single_repeat() const {
  return std::ranges::any_of(sizes, [](const SizePoint& s) { return s.repeats.size() == 1; });
}

bool Scale::any_process_basis() const {
  return std::ranges::any_of(sizes, [](const SizePoint& s) {
    return std::ranges::any_of(s.repeats,
                               [](const Repeat& r) { return r.basis == Basis::kProcesses; });
  });
}

ScaleFit FitScalability(const std::vector<std::pair<double, double>>& points) {
  ScaleFit fit;
  fit.points = points.size();
  std::set<double> sizes;
  for (const auto& [n, x] : points) sizes.insert(n);
  if (sizes.size() < kMinFitSizes) {
    fit.why = "fewer than " + std::to_string(kMinFitSizes) + " sizes";
    return fit;
  }
  // N / X(N) = (1 + sigma (N - 1) + kappa N (N - 1)) / lambda is linear in a = 1 / lambda,
  // b = sigma / lambda and c = kappa / lambda. Each point's error is taken relative to its own
  // N / X, so that the few large figures do not outweigh the rest: least squares on
  // 1 - X / X(N). Contention and crosstalk cost, never give: sigma and kappa are held at 0 or
  // more, the least squares on each face of that region (a coefficient at 0, or both) taken
  // where the whole-space one falls outside it, and the best of those within it kept.
  std::vector<std::pair<std::array<double, 3>, double>> rows;
  std::vector<double> weights;
  for (const auto& [n, x] : points) {
    const double y = n / x;
    rows.push_back({{1, n - 1, n * (n - 1)}, y});
    weights.push_back(1 / (y * y));
  }
  std::optional<std::array<double, 3>> best;
  double best_squares = 0;
  for (const std::array<bool, 3> keep :
       {std::array{true, true, true}, std::array{true, false, true}, std::array{true, true, false},
        std::array{true, false, false}}) {
    const std::optional<std::array<double, 3>> found = LeastSquaresOn(rows, weights, keep);
    if (!found || (*found)[0] <= 0 || (*found)[1] < 0 || (*found)[2] < 0) continue;
    double squares = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& [x, y] = rows[i];
      const double e = x[0] * (*found)[0] + x[1] * (*found)[1] + x[2] * (*found)[2] - y;
      squares += weights[i] * e * e;
    }
    if (!best || squares < best_squares) {
      best = found;
      best_squares = squares;
    }
  }
  if (!best) {
    fit.why = "the points do not follow the curve";
    return fit;
  }
  const double a = (*best)[0];
  fit.fitted = true;
  fit.lambda = 1 / a;
  fit.sigma = (*best)[1] / a;
  fit.kappa = (*best)[2] / a;
  if (fit.kappa > 0 && fit.sigma < 1) fit.peak = std::sqrt((1 - fit.sigma) / fit.kappa);
  double squares = 0;
  for (const auto& [n, x] : points) {
    const double fitted = fit.lambda * n / (1 + fit.sigma * (n - 1) + fit.kappa * n * (n - 1));
    squares += (fitted / x - 1) * (fitted / x - 1);
  }
  fit.relative_error = std::sqrt(squares / static_cast<double>(points.size()));
  fit.poor = fit.relative_error > kPoorFitError;
  return fit;
}

Scale MakeScale(std::vector<FleetRuns> fleets) {
  Scale scale;
  std::map<int64_t, SizePoint> by_size;
  for (FleetRuns& fleet : fleets) {
    const auto [size, why] = SizeOf(fleet);
    if (size == 0) {
      scale.left_out.push_back({fleet.name, why});
      continue;
    }
    SizePoint& point = by_size[size];
    point.clients = size;
    point.repeats.push_back(MakeRepeat(fleet));
  }
  for (auto& [size, point] : by_size) scale.sizes.push_back(std::move(point));

  for (SizePoint& point : scale.sizes) {
    for (Operation op : kPhaseOrder) {
      const size_t i = PhaseIndex(op);
      std::vector<double> p50;
      std::vector<double> p99;
      for (const Repeat& r : point.repeats) {
        if (r.p50[i]) p50.push_back(*r.p50[i]);
        if (r.p99[i]) p99.push_back(*r.p99[i]);
      }
      if (p50.empty()) continue;
      point.operations[i] = OperationAtSize{.p50 = Across(p50), .p99 = Across(p99)};
    }
    std::vector<double> rates;
    for (const Repeat& r : point.repeats) {
      if (r.calls_per_second) rates.push_back(*r.calls_per_second);
    }
    if (!rates.empty()) point.calls_per_second = Across(rates);
  }
  for (Operation op : kPhaseOrder) {
    const size_t i = PhaseIndex(op);
    const auto smallest = std::ranges::find_if(
        scale.sizes, [i](const SizePoint& s) { return s.operations[i].has_value(); });
    if (smallest == scale.sizes.end()) continue;
    const double base = smallest->operations[i]->p50.value;
    for (SizePoint& point : scale.sizes) {
      if (point.operations[i])
        point.operations[i]->p50_growth = point.operations[i]->p50.value / base;
    }
    scale.knees[i] = FindKnee(scale.sizes, op);
  }

  std::vector<std::pair<double, double>> points;
  for (const SizePoint& point : scale.sizes) {
    for (const Repeat& r : point.repeats) {
      if (r.calls_per_second)
        points.emplace_back(static_cast<double>(point.clients), *r.calls_per_second);
    }
  }
  scale.fit = FitScalability(points);
  return scale;
}

}  // namespace s3timer::report
