// The report's tables as every format that draws tables takes them (aligned text, Markdown, the
// page): each table's columns are declared once, with their heading, their alignment and how a
// cell is made from a line of the model, so that a new column is one line and every format
// shows it.
//
// Plain values and pure functions; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/report.h"

namespace s3timer::report {

enum class Align { kLeft, kRight };

// What a verdict's cell claims, as data, for a format that marks it beyond its words (the page
// colours it): the verdict, or nothing on the baseline's own line.
struct VerdictMark {
  std::optional<Verdict> verdict;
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
// baseline with its interval, and the verdict. The baseline's line comes first.
Table ComparisonTable(const Report& report);
// The comparison's tail: per operation, each run or side with its p99 and the p90's and p99's
// ratios with their intervals.
Table TailTable(const Report& report);
// A pool's clients side by side, per operation.
Table BetweenClientsTable(const Report& report);

}  // namespace s3timer::report
