// The report's tables as every format that draws tables takes them (aligned text, Markdown, the
// page): each table's columns are declared once, with their heading, their alignment and how a
// cell is made from a line of the model, so that a new column is one line and every format
// shows it.
//
// Plain values and pure functions; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"

namespace s3timer::report {

enum class Align { kLeft, kRight };

// What a cell without a figure (or a claim) shows.
inline constexpr std::string_view kNoneText = "–";

// What a verdict's cell claims, as data, for a format that marks it beyond its words (the page
// colours it): the operation's answer, or nothing on the baseline's own line.
struct VerdictMark {
  std::optional<Answer> answer;
};

struct Cell {
  std::string text;
  // On a verdict's cell only.
  std::optional<VerdictMark> mark = std::nullopt;
};

// A table ready for any format: every line has one cell per column.
struct Table {
  struct Column {
    std::string heading;
    Align align;
  };
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> lines;
};

// A run's (or a pool's) summary: per operation its calls and durations.
Table SummaryTable(const Report& report, size_t run);
// The comparison: per operation, each run or side with its p50 and p90, the p50's ratio to the
// baseline with its interval and answer, and the operation's verdict. The baseline's line comes
// first. An interval column's heading names the level its intervals hold at; where they differ
// between operations (the budget is split over the quantiles judged for each), each interval
// names its own.
Table ComparisonTable(const Report& report);
// The comparison's tail: per operation, each run or side with its p99 and the p90's and p99's
// ratios with their intervals and answers.
Table TailTable(const Report& report);
// What the comparisons could see, where they had several runs a side: per operation and judged
// quantile, each side's spread between runs and the two pooled, the smallest slowdown that would
// have been called slower with 95 % power, and the runs a side that would tell the margin apart.
// No lines where no comparison had several runs a side.
Table SightTable(const Report& report);
// A pool's clients side by side, per operation; the slowest named only where its p50 lies beyond
// the clients' own sampling spread (ClientSpread::slowest).
Table BetweenClientsTable(const Report& report);

}  // namespace s3timer::report
