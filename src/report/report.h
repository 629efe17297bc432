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

#include "report/comparison.h"
#include "report/run.h"

namespace s3timer::report {

enum class Format { kText, kMarkdown, kCsv, kJson };

struct Report {
  std::vector<RunSamples> runs;
  // Empty for a single run; else indexed by PhaseIndex, each run against the first.
  std::vector<RunComparison> comparison;
};

// Builds the report: several runs are compared against the first.
Report MakeReport(std::vector<RunSamples> runs);

// "500 calls, complete" or "stopped early after 237 of the 500 calls".
std::string DescribeRun(const RunSamples& run);

std::string FormatReport(const Report& report, Format format);

// The HTML tables of the report (summary of each run, and the comparison), for the page.
std::string HtmlTables(const Report& report);

}  // namespace s3timer::report
