// The report as plain data: the runs as read and everything any format shows of them, computed
// once by MakeReport or MakePooledReport. The formats (text_report.h for aligned text and
// Markdown, csv_report.h, json_report.h, page.h, chart.h) only read it; none computes a
// statistic of its own, so that every format shows the same figures.
//
// Text and Markdown show durations for people (three significant digits, µs or ms); CSV and JSON
// are for scripts and carry nanoseconds as plain numbers. Every format lists the operations in
// the run's phase order and shows how many calls each has, so a run that stopped early shows as
// such.
//
// Plain values and pure functions; safe to share between threads for reading.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/client_record.h"
#include "report/comparison.h"
#include "report/run.h"
#include "report/statistics.h"

namespace s3timer::report {

enum class Format { kText, kMarkdown, kCsv, kJson };

// The summary's durations in the order every format shows them; CSV and JSON name them with
// "_ns" after the name.
struct SummaryField {
  std::string_view name;
  double Summary::*value;
};
inline constexpr SummaryField kSummaryFields[] = {
    {"min", &Summary::min},       {"p50", &Summary::p50},    {"p90", &Summary::p90},
    {"p99", &Summary::p99},       {"max", &Summary::max},    {"mean", &Summary::mean},
    {"stddev", &Summary::stddev}, {"first", &Summary::first}};

// Per operation, the summary of a run's (a side's, a client's) calls; nothing for an operation
// without calls.
struct Figures {
  // Indexed by PhaseIndex.
  std::array<std::optional<Summary>, kOperationCount> operations = {};

  const std::optional<Summary>& of(Operation op) const { return operations[PhaseIndex(op)]; }
};
Figures FiguresOf(const RunSamples& run);

// One side of a comparison by sides: its runs pooled into one.
struct Side {
  std::string name;  // "baseline" or "compared", in every format
  size_t runs = 0;   // how many of the report's runs it pools
  RunSamples pooled = {};
  Figures figures = {};
};

// How a pool's clients differ in one operation: each client's own p50 and p99, over the clients
// with calls of it.
struct ClientSpread {
  int64_t clients = 0;
  std::array<double, 3> p50 = {};  // min, median, max
  std::array<double, 3> p99 = {};
  double first_max = 0;      // the largest first call
  std::string highest = {};  // the client with the highest p50
  // That client, where its p50 lies beyond what the clients' own sampling explains: the
  // order-statistic interval of its median, at `level`, lies wholly above that of the other
  // clients' calls pooled. Else empty: the highest p50 is only the luck of its draws.
  std::string slowest = {};
  // 1 - kErrorBudget / clients: the budget is split over the clients, any of which might have
  // come out highest.
  double level = 0;
};

// The distribution-free interval of the median of `sorted` (ascending, not empty) at the
// two-sided `level`: the order statistics whose ranks lie z sqrt(n) / 2 either side of n / 2,
// z the normal quantile of the level, clamped to the smallest and the largest sample.
std::array<double, 2> MedianInterval(std::span<const int64_t> sorted, double level);

// What a set of runs said to be one fleet's clients tells of the fleet, from their records.
struct FleetCount {
  std::string fleet;  // as the records name it; "" where they name none
  std::optional<int64_t> expected = std::nullopt;  // how many clients the records say it started
  int64_t found = 0;                               // the runs whose records name it
  // The indices from 0 to expected - 1 that no run's record or file name gives, as ranges
  // [first, last].
  std::vector<std::array<int64_t, 2>> missing = {};
  // Runs whose records give an index of expected or more: not of a fleet of that size.
  int64_t beyond = 0;
};

// A client whose s3timer failed, or that left no record though others did.
struct FailedClient {
  std::string name;
  std::optional<int> exit_status;  // nothing without a record
  std::string fatal_line;          // "" where its standard error holds none
};

struct FleetCheck {
  // One per fleet the records name (those that name no fleet but a size together as one).
  std::vector<FleetCount> fleets = {};
  // The clients that failed, with a record that says so or without one, in the pool's order.
  std::vector<FailedClient> failed = {};
  // Where some clients have a record: those without one.
  std::vector<std::string> without_record = {};

  bool mixed() const { return fleets.size() > 1; }
};

struct Report {
  // What was read and asked for.

  // The baseline's runs first.
  std::vector<RunSamples> runs;
  // How many of the runs form the baseline side: 0 when each run is compared with the first on
  // its own, one run a side; else the first `baseline_runs` runs are judged, as one side, against
  // the others as the other side.
  size_t baseline_runs = 0;
  Thresholds thresholds = kDefaultThresholds;
  // When the report's one run pools several clients: those clients, in natural order of their
  // names; else empty.
  std::vector<RunSamples> clients = {};

  // What was found, computed once from the above.

  // Empty for a single run; one per run after the first, or the one comparison of the sides.
  std::vector<Comparison> comparisons = {};
  // One per run, and one per client.
  std::vector<Figures> run_figures = {};
  std::vector<Figures> client_figures = {};
  // Compared by sides: the baseline's runs pooled, then the compared side's; else empty.
  std::vector<Side> sides = {};
  // For a pool, per operation (indexed by PhaseIndex): how its clients differ; nothing where no
  // client has calls of it, and everywhere without clients.
  std::array<std::optional<ClientSpread>, kOperationCount> between_clients = {};
  // For a pool whose clients (or some of them) left a record: how their runs lay on the wall
  // clock, and what the records tell of the fleet.
  std::optional<FleetTiming> timing = std::nullopt;
  FleetCheck fleet = {};
  // What the comparisons' intervals could see: the spread between runs only where every
  // comparison had several runs a side. Each quantile's interval then holds at the budget split
  // over the quantiles judged (1 - budget / k, Thresholds::budget), the lowest of which is
  // `interval_level`; else at kOneRunLevel. An operation's verdict, over all its quantiles, holds
  // at `verdict_level` (1 - budget).
  Spread spread = Spread::kUnknown;
  double interval_level = kOneRunLevel;
  double verdict_level = 1 - kErrorBudget;

  bool by_sides() const { return baseline_runs > 0; }
};

// Pools the runs of clients that measured one store at once into one run and reports it with
// every client beside it. The pool is named by its files while that stays short, else "N clients".
// Where clients have their records, the report also shows how their runs overlapped and what the
// records tell of the fleet: clients missing, failed, or of another fleet.
Report MakePooledReport(std::vector<RunSamples> clients);

// Where the runs' records name fleets of different sizes, the text that refuses to pool them
// (--merge pools one fleet; --scale sets sizes side by side); else "".
std::string MixedFleetSizes(const std::vector<RunSamples>& runs);

// "run-0003", "run-0008 … run-0015": a range of clients' indices as s3timer-client names their
// files.
std::string IndexRange(const std::array<int64_t, 2>& range);

// Builds the report and its comparisons.
Report MakeReport(std::vector<RunSamples> runs, size_t baseline_runs = 0,
                  const Thresholds& thresholds = kDefaultThresholds);

// The levels the judged intervals of quantile q (indexing kJudgedQuantiles; every quantile where
// nothing) hold at, over every comparison, ascending and each once.
std::vector<double> IntervalLevels(const Report& report, std::optional<int> q = std::nullopt);

// Whether any comparison judged an operation slower at some quantile.
bool FoundSlower(const Report& report);

// "500 calls, complete" or "stopped early after 237 of the 500 calls"; for a pool
// "4000 calls, all 8 clients complete" or "3500 of the 4000 calls, 7 of 8 clients complete
// (stopped early: run-3.csv)".
std::string DescribeRun(const RunSamples& run);

// The report in one of the formats for people or scripts.
std::string FormatReport(const Report& report, Format format);

}  // namespace s3timer::report
