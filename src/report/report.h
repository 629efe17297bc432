// What s3timer-report prints: the summary of one run, or the comparison of several, as aligned
// text for a terminal, a Markdown table, CSV or JSON.
//
// Text and Markdown show durations for people (three significant digits, µs or ms); CSV and JSON
// are for scripts and carry nanoseconds as plain numbers. Every format lists the operations in
// the run's phase order and shows how many calls each has, so a run that stopped early shows as
// such.
//
// Pure functions of the report; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/client_record.h"
#include "report/comparison.h"
#include "report/run.h"

namespace s3timer::report {

enum class Format { kText, kMarkdown, kCsv, kJson };

struct Report {
  // The baseline's runs first.
  std::vector<RunSamples> runs;
  // How many of the runs form the baseline side: 0 when each run is compared with the first on
  // its own, one run a side; else the first `baseline_runs` runs are judged, as one side, against
  // the others as the other side.
  size_t baseline_runs = 0;
  Thresholds thresholds = kDefaultThresholds;
  // Empty for a single run; one per run after the first, or the one comparison of the sides.
  std::vector<Comparison> comparisons;
  // When the report's one run pools several clients: those clients, in natural order of their
  // names; else empty.
  std::vector<RunSamples> clients;
  // For a pool whose clients all left a record: how their runs lay on the wall clock.
  std::optional<FleetTiming> timing = std::nullopt;
};

// Pools the runs of clients that measured one store at once into one run and reports it with
// every client beside it. The pool is named by its files while that stays short, else "N clients".
// When every client has its record, the report also shows how the clients' runs overlapped.
Report MakePooledReport(std::vector<RunSamples> clients);

// Builds the report and its comparisons.
Report MakeReport(std::vector<RunSamples> runs, size_t baseline_runs = 0,
                  const Thresholds& thresholds = kDefaultThresholds);

// Whether any comparison judged an operation slower at some quantile.
bool FoundSlower(const Report& report);

// "500 calls, complete" or "stopped early after 237 of the 500 calls"; for a pool
// "4000 calls, all 8 clients complete" or "3500 of the 4000 calls, 7 of 8 clients complete
// (stopped early: run-3.csv)".
std::string DescribeRun(const RunSamples& run);

std::string FormatReport(const Report& report, Format format);

// The HTML tables of the report (summary of each run, and the comparison), for the page.
std::string HtmlTables(const Report& report);

}  // namespace s3timer::report
