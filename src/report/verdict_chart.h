// The charts of a comparison's verdict, read before the panels:
//
// - The ratio chart: per comparison, operation and judged quantile, the compared side's quantile
//   over the baseline's as a mark on a log axis, its interval as a bar, against a line at 1 and
//   the margin's band [1/(1+m), 1+m]; each row labelled with its answer and figures. Marks, bars
//   and words take their colour (and the mark its shape: ▲ slower, ▼ faster, ● equivalent,
//   ○ undecided) from the answer, never from its words. An interval beyond the axis ends in an
//   arrow at its edge.
// - The strip of medians: per operation, each run's p50 as a dot on a shared log axis, a row per
//   side (the baseline's dots filled, the compared side's hollow), with a side's runs pooled as a
//   bold tick, so that the spread from run to run shows beside the ratio. For a pool, each
//   client's p50 with the pool's as the tick.
//
// Each chart is 600 px wide at its natural size, its text no smaller than 11 px there.
//
// Pure functions of the report; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/markup.h"
#include "report/report.h"

namespace s3timer::report {

inline constexpr double kVerdictChartWidth = 600;

struct VerdictChart {
  std::string_view kind;  // the root's class beside "s3chart": "ratios" or "medians"
  std::string title;
  double height = 0;
  // What it draws, at the origin, without the <svg> around it.
  Markup body{Markup::Dialect::kXml};
};

// The ratio chart where the report compares, then the strip of medians where it compares or
// pools clients; none for a single run.
std::vector<VerdictChart> VerdictCharts(const Report& report);

// The same, each an <svg> without its style sheet, for a page that carries it once.
std::vector<Markup> UnstyledVerdictCharts(const Report& report);

}  // namespace s3timer::report
