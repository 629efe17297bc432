#include "report/report.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <tuple>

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

// Takes its own copy because it sorts. The values must not be empty, since front() and back() need
// an element; SpreadOf returns before calling it when no client had calls.
std::array<double, 3> Spread3(std::vector<double> values) {
  std::ranges::sort(values);
  return {values.front(), Quantile(std::span<const double>(values), 0.5), values.back()};
}

// The calls of one operation of every client but `except`, pooled and sorted.
std::vector<int64_t> OthersPooled(const std::vector<RunSamples>& clients, size_t except,
                                  Operation op) {
  std::vector<int64_t> pooled;
  for (size_t k = 0; k < clients.size(); ++k) {
    if (k == except) continue;
    const std::vector<int64_t>& sorted = clients[k].of(op).sorted;
    pooled.insert(pooled.end(), sorted.begin(), sorted.end());
  }
  std::ranges::sort(pooled);
  return pooled;
}

std::optional<ClientSpread> SpreadOf(const std::vector<RunSamples>& clients,
                                     const std::vector<Figures>& figures, Operation op) {
  ClientSpread spread;
  std::vector<double> p50;
  std::vector<double> p99;
  double highest = 0;
  size_t highest_at = 0;
  for (size_t k = 0; k < clients.size(); ++k) {
    const std::optional<Summary>& s = figures[k].of(op);
    if (!s) continue;
    ++spread.clients;
    p50.push_back(s->p50);
    p99.push_back(s->p99);
    spread.first_max = std::max(spread.first_max, s->first);
    if (s->p50 > highest) {
      highest = s->p50;
      highest_at = k;
      spread.highest = clients[k].name;
    }
  }
  if (spread.clients == 0) return std::nullopt;
  spread.p50 = Spread3(std::move(p50));
  spread.p99 = Spread3(std::move(p99));
  spread.level = 1 - kErrorBudget / static_cast<double>(spread.clients);
  if (spread.clients > 1) {
    const std::vector<int64_t> others = OthersPooled(clients, highest_at, op);
    const std::array<double, 2> own =
        MedianInterval(clients[highest_at].of(op).sorted, spread.level);
    if (own[0] > MedianInterval(others, spread.level)[1]) spread.slowest = spread.highest;
  }
  return spread;
}

// The fleets the clients' records name, with what is missing of each.
std::vector<FleetCount> CountFleets(const std::vector<RunSamples>& clients) {
  std::vector<FleetCount> fleets;
  std::vector<std::vector<int64_t>> present;
  for (const RunSamples& client : clients) {
    if (!client.record || (client.record->fleet.empty() && !client.record->fleet_size)) continue;
    const ClientRecord& r = *client.record;
    auto at = std::ranges::find(fleets, r.fleet, &FleetCount::fleet);
    if (at == fleets.end()) {
      fleets.push_back({.fleet = r.fleet});
      present.emplace_back();
      at = fleets.end() - 1;
    }
    ++at->found;
    if (r.fleet_size) at->expected = std::max(at->expected.value_or(0), *r.fleet_size);
    present[static_cast<size_t>(at - fleets.begin())].push_back(r.index);
  }
  // A client without a record (one killed before it wrote one) is still there: of the one fleet
  // where there is one, and by its file's name for the indices.
  if (fleets.size() == 1) {
    for (const RunSamples& client : clients) {
      if (client.record) continue;
      ++fleets.front().found;
      if (const std::optional<int64_t> index = IndexInName(client.name)) {
        present.front().push_back(*index);
      }
    }
  }
  for (size_t f = 0; f < fleets.size(); ++f) {
    if (!fleets[f].expected) continue;
    std::vector<int64_t>& indices = present[f];
    std::ranges::sort(indices);
    int64_t next = 0;
    const int64_t expected = *fleets[f].expected;
    for (int64_t index : indices) {
      if (index >= expected) {
        ++fleets[f].beyond;
        continue;
      }
      if (index > next) fleets[f].missing.push_back({next, index - 1});
      next = std::max(next, index + 1);
    }
    if (next < expected) fleets[f].missing.push_back({next, expected - 1});
  }
  return fleets;
}

FleetCheck CheckFleet(const std::vector<RunSamples>& clients) {
  FleetCheck check{.fleets = CountFleets(clients)};
  const bool any_record =
      std::ranges::any_of(clients, [](const RunSamples& c) { return c.record.has_value(); });
  for (const RunSamples& client : clients) {
    if (any_record && !client.record) check.without_record.push_back(client.name);
    const bool failed =
        client.record ? client.record->exit_status != 0 : any_record && !client.complete();
    if (!failed) continue;
    check.failed.push_back(
        {.name = client.name,
         .exit_status = client.record ? std::optional(client.record->exit_status) : std::nullopt,
         .fatal_line = client.fatal_line.value_or("")});
  }
  return check;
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

// The inner call takes a Comparison and so picks the other overload, not this one. A report
// without comparisons gives false.
bool FoundSlower(const Report& report) {
  return std::ranges::any_of(report.comparisons,
                             [](const Comparison& c) { return FoundSlower(c); });
}

// The wording is used in the text, Markdown and HTML outputs. A pool counts its clients and names
// those that stopped early; a single run is measured against kCallsPerRun.
std::string DescribeRun(const RunSamples& run) {
  const int64_t calls = run.calls();
  std::string missing;
  // Collects the operations without a single sample, listed only when the run is incomplete, as in
  // "(no A, B)".
  for (Operation op : kPhaseOrder) {
    if (run.of(op).sorted.empty())
      missing += (missing.empty() ? "" : ", ") + std::string(Label(op));
  }
  if (run.members > 1) {
    const std::string clients = std::to_string(run.members) + " clients";
    if (run.complete()) return std::to_string(calls) + " calls, all " + clients + " complete";
    // A pool is measured against expected_calls() rather than kCallsPerRun, which is the figure
    // for one run.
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

std::array<double, 2> MedianInterval(std::span<const int64_t> sorted, double level) {
  const double n = static_cast<double>(sorted.size());
  const double reach = NormalQuantile(1 - (1 - level) / 2) * std::sqrt(n) / 2;
  // 1-based ranks, rounded outward.
  const double low = std::max(1.0, std::floor(n / 2 - reach));
  const double high = std::min(n, std::ceil(1 + n / 2 + reach));
  return {static_cast<double>(sorted[static_cast<size_t>(low) - 1]),
          static_cast<double>(sorted[static_cast<size_t>(high) - 1])};
}

std::string IndexRange(const std::array<int64_t, 2>& range) {
  const auto name = [](int64_t index) {
    std::string digits = std::to_string(index);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return "run-" + digits;
  };
  if (range[0] == range[1]) return name(range[0]);
  return name(range[0]) + " … " + name(range[1]);
}

std::string MixedFleetSizes(const std::vector<RunSamples>& runs) {
  // Per size, the first run that names it and how many do.
  std::vector<std::tuple<int64_t, std::string, int64_t>> sizes;
  for (const RunSamples& run : runs) {
    if (!run.record || !run.record->fleet_size) continue;
    const int64_t size = *run.record->fleet_size;
    auto at = std::ranges::find(sizes, size, [](const auto& s) { return std::get<0>(s); });
    if (at == sizes.end()) {
      sizes.emplace_back(size, run.name, 1);
    } else {
      ++std::get<2>(*at);
    }
  }
  if (sizes.size() < 2) return "";
  std::string text = "the runs' records name fleets of " + std::to_string(sizes.size()) + " sizes:";
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto& [size, first, count] = sizes[i];
    text += (i == 0 ? " " : "; ") + std::to_string(size) + " clients (" + first +
            (count > 1 ? " and " + std::to_string(count - 1) + " more" : "") + ")";
  }
  return text +
         ". --merge pools one fleet; to see how latency grows with the number of clients, give "
         "the fleets' folders to s3timer-report --scale";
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
  report.timing = TimeFleet(clients);
  report.fleet = CheckFleet(clients);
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
