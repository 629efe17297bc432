#include "report/report.h"

#include <algorithm>
#include <limits>
#include <span>

#include "report/csv_report.h"
#include "report/json_report.h"
#include "report/text_report.h"

namespace s3timer::report {

namespace {

// The compared sides' names in every format.
constexpr std::string_view kBaselineSide = "baseline";
constexpr std::string_view kComparedSide = "compared";

// A pool named by its files reads well for a few; beyond this many characters it is named by
// its count.
constexpr size_t kPoolNameLimit = 60;

std::array<double, 3> Spread3(std::vector<double> values) {
  std::ranges::sort(values);
  return {values.front(), Quantile(std::span<const double>(values), 0.5), values.back()};
}

std::optional<ClientSpread> SpreadOf(const std::vector<RunSamples>& clients,
                                     const std::vector<Figures>& figures, Operation op) {
  ClientSpread spread;
  std::vector<double> p50;
  std::vector<double> p99;
  double slowest = 0;
  for (size_t k = 0; k < clients.size(); ++k) {
    const std::optional<Summary>& s = figures[k].of(op);
    if (!s) continue;
    ++spread.clients;
    p50.push_back(s->p50);
    p99.push_back(s->p99);
    spread.first_max = std::max(spread.first_max, s->first);
    if (s->p50 > slowest) {
      slowest = s->p50;
      spread.slowest = clients[k].name;
    }
  }
  if (spread.clients == 0) return std::nullopt;
  spread.p50 = Spread3(std::move(p50));
  spread.p99 = Spread3(std::move(p99));
  return spread;
}

Side MakeSide(std::string_view name, std::span<const RunSamples> runs) {
  Side side{.name = std::string(name), .runs = runs.size()};
  side.pooled = MergeRuns(runs, side.name);
  side.figures = FiguresOf(side.pooled);
  return side;
}

// When a run was made: as its client's record tells where it has one; else its file's modification
// time is its end, and that less the time its calls took its start. A run lasts at least as long as
// its calls, so the start so found lies at or after the true one: runs that were made one after the
// other are always seen so, and runs seen to overlap did overlap.
std::optional<WallClock> WallClockOf(const RunSamples& run) {
  if (run.recorded) return run.recorded;
  if (run.record) return WallClock{run.record->start_ns, run.record->end_ns};
  if (!run.modified_ns) return std::nullopt;
  int64_t timed = 0;
  for (const OperationSamples& samples : run.operations) {
    for (int64_t sample : samples.sorted) timed += sample;
  }
  return WallClock{*run.modified_ns - timed, *run.modified_ns};
}

// Whether one side's runs all ended before the other's first began.
RunOrder OrderOf(std::span<const RunSamples> runs, const std::vector<size_t>& baseline,
                 const std::vector<size_t>& compared) {
  struct Bounds {
    int64_t first_start = std::numeric_limits<int64_t>::max();
    int64_t last_end = std::numeric_limits<int64_t>::min();
  };
  const auto bounds = [&](const std::vector<size_t>& side) -> std::optional<Bounds> {
    Bounds b;
    for (size_t index : side) {
      const std::optional<WallClock> clock = WallClockOf(runs[index]);
      if (!clock) return std::nullopt;
      b.first_start = std::min(b.first_start, clock->start_ns);
      b.last_end = std::max(b.last_end, clock->end_ns);
    }
    return b;
  };
  const std::optional<Bounds> base = bounds(baseline);
  const std::optional<Bounds> other = bounds(compared);
  if (!base || !other) return RunOrder::kUnknown;
  if (base->last_end < other->first_start) return RunOrder::kBaselineFirst;
  if (other->last_end < base->first_start) return RunOrder::kComparedFirst;
  return RunOrder::kInterleaved;
}

// Judges the baseline's runs, as one side, against the others as the other, and pools each side.
void CompareSides(Report& report) {
  const size_t n = report.runs.size();
  const size_t baseline_runs = report.baseline_runs;
  std::vector<size_t> baseline(baseline_runs);
  std::vector<size_t> compared(n - baseline_runs);
  for (size_t k = 0; k < n; ++k)
    (k < baseline_runs ? baseline[k] : compared[k - baseline_runs]) = k;
  Comparison& comparison = report.comparisons.emplace_back(
      Compare(report.runs, std::move(baseline), std::move(compared), report.thresholds));
  comparison.order = OrderOf(report.runs, comparison.baseline, comparison.compared);
  comparison.order_warning = (comparison.order == RunOrder::kBaselineFirst ||
                              comparison.order == RunOrder::kComparedFirst) &&
                             (comparison.baseline.size() > 1 || comparison.compared.size() > 1);
  const std::span<const RunSamples> all = report.runs;
  report.sides.push_back(MakeSide(kBaselineSide, all.first(baseline_runs)));
  report.sides.push_back(MakeSide(kComparedSide, all.subspan(baseline_runs)));
}

// Where every comparison saw the spread between runs, the levels its verdicts and intervals hold
// at; else the defaults of one run a side stand.
void SetLevels(Report& report) {
  if (!std::ranges::all_of(report.comparisons,
                           [](const Comparison& c) { return c.spread == Spread::kBetweenRuns; })) {
    return;
  }
  report.spread = Spread::kBetweenRuns;
  report.verdict_level = 1 - report.thresholds.budget;
  // The budget is split over the quantiles judged, so the level depends on how many were;
  // the note states the lowest any interval holds at.
  double lowest = 1;
  for (const Comparison& c : report.comparisons) {
    for (const OperationVerdict& op : c.operations) {
      if (!op.quantiles) continue;
      for (const QuantileRatio& r : *op.quantiles) {
        if (r.level > 0) lowest = std::min(lowest, r.level);
      }
    }
  }
  if (lowest < 1) report.interval_level = lowest;
}

}  // namespace

Figures FiguresOf(const RunSamples& run) {
  Figures figures;
  for (Operation op : kPhaseOrder) figures.operations[PhaseIndex(op)] = Summarize(run.of(op));
  return figures;
}

Report MakeReport(std::vector<RunSamples> runs, size_t baseline_runs,
                  const Thresholds& thresholds) {
  Report report{.runs = std::move(runs), .baseline_runs = baseline_runs, .thresholds = thresholds};
  for (const RunSamples& run : report.runs) report.run_figures.push_back(FiguresOf(run));
  if (baseline_runs > 0 && baseline_runs < report.runs.size()) {
    CompareSides(report);
  } else {
    report.baseline_runs = 0;
    report.comparisons = CompareEachWithFirst(report.runs, thresholds);
  }
  SetLevels(report);
  return report;
}

std::vector<double> IntervalLevels(const Report& report, std::optional<int> q) {
  std::vector<double> levels;
  for (const Comparison& comparison : report.comparisons) {
    for (const OperationVerdict& operation : comparison.operations) {
      if (!operation.quantiles) continue;
      for (int i = 0; i < kJudgedCount; ++i) {
        const QuantileRatio& r = (*operation.quantiles)[i];
        if ((q && i != *q) || r.answer == Answer::kUnjudged) continue;
        if (std::ranges::find(levels, r.level) == levels.end()) levels.push_back(r.level);
      }
    }
  }
  std::ranges::sort(levels);
  return levels;
}

bool FoundSlower(const Report& report) {
  return std::ranges::any_of(report.comparisons,
                             [](const Comparison& c) { return FoundSlower(c); });
}

std::string DescribeRun(const RunSamples& run) {
  const int64_t calls = run.calls();
  std::string missing;
  for (Operation op : kPhaseOrder) {
    if (run.of(op).sorted.empty())
      missing += (missing.empty() ? "" : ", ") + std::string(Label(op));
  }
  if (run.members > 1) {
    const std::string clients = std::to_string(run.members) + " clients";
    if (run.complete()) return std::to_string(calls) + " calls, all " + clients + " complete";
    std::string text = std::to_string(calls) + " of the " + std::to_string(run.expected_calls()) +
                       " calls, " +
                       std::to_string(run.members - std::ssize(run.incomplete_members)) + " of " +
                       clients + " complete";
    std::string names;
    for (const std::string& name : run.incomplete_members) {
      names += (names.empty() ? "" : ", ") + name;
    }
    if (!names.empty()) text += " (stopped early: " + names + ")";
    if (!missing.empty()) text += " (no " + missing + ")";
    return text;
  }
  if (run.complete()) return std::to_string(calls) + " calls, complete";
  std::string text = "stopped early after " + std::to_string(calls) + " of the " +
                     std::to_string(kCallsPerRun) + " calls";
  if (!missing.empty()) text += " (no " + missing + ")";
  return text;
}

Report MakePooledReport(std::vector<RunSamples> clients) {
  // Names that compare equal are the same file given twice, so no stable sort is needed (with
  // libstdc++ 12 it draws a deprecation warning from clang).
  std::ranges::sort(clients, [](const RunSamples& a, const RunSamples& b) {
    return NaturalLess(a.name, b.name);
  });
  std::string name = "merged:";
  for (const RunSamples& client : clients) name += " " + client.name;
  if (name.size() > kPoolNameLimit) name = std::to_string(clients.size()) + " clients";
  std::vector<RunSamples> pool;
  pool.push_back(MergeRuns(clients, std::move(name)));
  Report report = MakeReport(std::move(pool));
  report.timing = TimeFleet(clients, report.runs[0].calls());
  for (const RunSamples& client : clients) report.client_figures.push_back(FiguresOf(client));
  if (!clients.empty()) {
    for (Operation op : kPhaseOrder) {
      report.between_clients[PhaseIndex(op)] = SpreadOf(clients, report.client_figures, op);
    }
  }
  report.clients = std::move(clients);
  return report;
}

std::string FormatReport(const Report& report, Format format) {
  switch (format) {
    case Format::kText:
      return TextReport(report);
    case Format::kMarkdown:
      return MarkdownReport(report);
    case Format::kCsv:
      return CsvReport(report);
    case Format::kJson:
      break;
  }
  return JsonReport(report);
}

}  // namespace s3timer::report
