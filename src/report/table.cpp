/*
 * Turns a Report into tables in two steps: the report is flattened into small line structs, and
 * column lists pair each heading with a function that makes a cell from one such line; MakeTable
 * then crosses the two. The line structs point into the report instead of copying its figures, so
 * the report must stay alive and unchanged until MakeTable returns, after which the cells own
 * their text. Operations follow kPhaseOrder, while arrays kept per operation are indexed through
 * PhaseIndex.
 */
#include "report/table.h"

#include <functional>

#include "report/units.h"

namespace s3timer::report {

namespace {

constexpr std::string_view kNone = kNoneText;

// A column of a table whose lines are `Line`s.
template <typename Line>
struct Column {
  std::string heading;
  Align align;
  // A std::function, so that plain functions, template instances and lambdas with captures can
  // stand in one column list.
  std::function<Cell(const Line&)> cell;
};

// Calls every column's function once per line, in column order, which gives each line exactly one
// cell per column. Without lines the table still has its headings.
template <typename Line>
Table MakeTable(const std::vector<Column<Line>>& columns, const std::vector<Line>& lines) {
  Table table;
  for (const Column<Line>& column : columns)
    table.columns.push_back({column.heading, column.align});
  for (const Line& line : lines) {
    // This reference stays valid while the line is filled, since table.lines grows again only at
    // the next line.
    std::vector<Cell>& cells = table.lines.emplace_back();
    for (const Column<Line>& column : columns) cells.push_back(column.cell(line));
  }
  return table;
}

// Leaves the mark unset, which sets these cells apart from a verdict's.
Cell Plain(std::string text) { return Cell{.text = std::move(text)}; }

// Cells every table with an operation, calls and a summary on its lines makes alike.
template <typename Line>
Cell OperationName(const Line& l) {
  return Plain(std::string(Label(l.op)));
}
template <typename Line>
Cell Calls(const Line& l) {
  return Plain(std::to_string(l.calls));
}
// The summary field is a template argument, so each instance is an ordinary function of the line
// alone. l.summary is a pointer to an optional: the first * reaches the optional, which may be
// empty, and the second its Summary. The pointer itself must not be null.
template <double Summary::*field, typename Line>
Cell Duration(const Line& l) {
  return Plain(*l.summary ? FormatDuration((**l.summary).*field) : std::string(kNone));
}

// --- a run's summary ---

struct SummaryLine {
  Operation op;
  int64_t calls;
  // Points into the report; the optional is empty for an operation without calls.
  const std::optional<Summary>* summary;
};

std::vector<Column<SummaryLine>> SummaryColumns() {
  std::vector<Column<SummaryLine>> columns = {
      {"operation", Align::kLeft, OperationName<SummaryLine>},
      {"calls", Align::kRight, Calls<SummaryLine>},
  };
  // The durations every format shows, in their order.
  for (const SummaryField& field : kSummaryFields) {
    // The field is captured by value, and field.value is a pointer to a Summary member, applied to
    // the line's summary when the cell is made.
    columns.push_back({std::string(field.name), Align::kRight, [field](const SummaryLine& l) {
                         return Plain(*l.summary ? FormatDuration((**l.summary).*field.value)
                                                 : std::string(kNone));
                       }});
  }
  return columns;
}

// --- the comparison ---

// A line of the comparison: one run, or one side's runs pooled, in one operation.
struct ComparedLine {
  Operation op;
  bool first;         // the operation's first line, which carries its name
  std::string label;  // the run's number, or the side's name
  int64_t calls;
  const std::optional<Summary>* summary;
  // Also the sign by which the cell functions recognise the baseline, so it must be null there and
  // nowhere else.
  const OperationVerdict* verdict;  // null on the baseline's line
  double margin;                    // the comparison's
};

// Lists the compared entries, sides or single runs, and then crosses them with the operations, so
// that an operation's lines stand together with the baseline's first. In both modes the first
// entry is the baseline and has no comparison.
std::vector<ComparedLine> ComparedLines(const Report& report) {
  struct Entry {
    std::string label;
    const RunSamples* samples;
    const Figures* figures;
    const Comparison* comparison;
  };
  std::vector<Entry> entries;
  if (report.by_sides()) {
    for (const Side& side : report.sides) {
      // entries.empty() is read before this push, so it holds for the first side alone; a later
      // side takes the report's first comparison.
      entries.push_back({side.name, &side.pooled, &side.figures,
                         entries.empty() ? nullptr : &report.comparisons.front()});
    }
  } else {
    // The baseline run has no comparison of its own, so comparisons lag the runs by one: with
    // three runs, run 2 (k = 1) takes comparisons[0] and run 3 (k = 2) takes comparisons[1].
    for (size_t k = 0; k < report.runs.size(); ++k) {
      entries.push_back({std::to_string(k + 1), &report.runs[k], &report.run_figures[k],
                         k == 0 ? nullptr : &report.comparisons[k - 1]});
    }
  }
  std::vector<ComparedLine> lines;
  for (Operation op : kPhaseOrder) {
    for (const Entry& entry : entries) {
      // Only the label is copied out of the entry; the pointers lead into the report, since
      // entries is gone once this function returns. Testing for the first entry by address works
      // because the loop binds entry by reference.
      lines.push_back({.op = op,
                       .first = &entry == &entries.front(),
                       .label = entry.label,
                       .calls = entry.samples->of(op).calls(),
                       .summary = &entry.figures->of(op),
                       .verdict = entry.comparison != nullptr
                                      ? &entry.comparison->operations[PhaseIndex(op)]
                                      : nullptr,
                       .margin = entry.comparison != nullptr ? entry.comparison->margin
                                                             : report.thresholds.margin});
    }
  }
  return lines;
}

// The operation's name on its first line only.
Cell FirstOperationName(const ComparedLine& l) {
  return Plain(l.first ? std::string(Label(l.op)) : "");
}
Cell EntryLabel(const ComparedLine& l) { return Plain(l.label); }

// The ratio of the judged quantile q (indexing kJudgedQuantiles) to the baseline's.
template <int q>
Cell Ratio(const ComparedLine& l) {
  // The baseline is the divisor of the ratios, so its own is 1 by definition. A compared line
  // whose verdict has no quantiles shows the dash instead.
  if (l.verdict == nullptr) return Plain("1");
  if (!l.verdict->quantiles) return Plain(std::string(kNone));
  return Plain(FormatSignificant((*l.verdict->quantiles)[q].ratio));
}

// The baseline's cell has a mark without an answer, which is not the same as no mark: a format can
// still tell it for a verdict's cell.
Cell VerdictCell(const ComparedLine& l) {
  if (l.verdict == nullptr) return {.text = "baseline", .mark = VerdictMark{std::nullopt}};
  return {.text = AnswerText(*l.verdict, l.margin), .mark = VerdictMark{l.verdict->answer}};
}

std::string EntryHeading(const Report& report) { return report.by_sides() ? "side" : "run"; }

// A heading with the level where every interval of the column holds at one; else the intervals
// name theirs.
Column<ComparedLine> IntervalColumn(const Report& report, int q) {
  // The heading and the cells must agree on one_level: with exactly one level the heading gives
  // it, otherwise each cell adds its own, or the reader could not tell at which level an interval
  // holds.
  const std::vector<double> levels = IntervalLevels(report, q);
  const bool one_level = levels.size() == 1;
  return {one_level ? FormatPercent(levels.front()) + "% interval" : std::string("interval"),
          Align::kRight, [q, one_level](const ComparedLine& l) {
            // Empty, not a dash: the baseline has no interval to miss, and without quantiles the
            // ratio column already shows the dash.
            if (l.verdict == nullptr || !l.verdict->quantiles) return Plain("");
            const QuantileRatio& ratio = (*l.verdict->quantiles)[q];
            if (ratio.answer == Answer::kUnjudged) return Plain(std::string(kNone));
            std::string text = FormatSignificant(ratio.low) + " – " + FormatSignificant(ratio.high);
            if (!one_level) text += " at " + FormatPercent(ratio.level) + "%";
            return Plain(std::move(text));
          }};
}

// The answer at quantile q alone; why an undecided one is undecided is the verdict's to say.
Column<ComparedLine> AnswerColumn(int q) {
  // Captures q by value, since the function outlives this call inside the returned column. Blank
  // and dash follow the same rule as in IntervalColumn.
  return {std::string(kJudgedQuantiles[q].name) + " answer", Align::kLeft,
          [q](const ComparedLine& l) {
            if (l.verdict == nullptr || !l.verdict->quantiles) return Plain("");
            const Answer answer = (*l.verdict->quantiles)[q].answer;
            return Plain(answer == Answer::kUnjudged ? std::string(kNone)
                                                     : std::string(AnswerName(answer)));
          }};
}

// Index 0 must stay the same in Ratio, IntervalColumn and AnswerColumn, and must be the p50's
// place in kJudgedQuantiles, because the ratio's heading is written out by hand.
std::vector<Column<ComparedLine>> ComparisonColumns(const Report& report) {
  return {
      {"operation", Align::kLeft, FirstOperationName},
      {EntryHeading(report), Align::kRight, EntryLabel},
      {"calls", Align::kRight, Calls<ComparedLine>},
      {"p50", Align::kRight, Duration<&Summary::p50, ComparedLine>},
      {"p90", Align::kRight, Duration<&Summary::p90, ComparedLine>},
      {"p50 ratio", Align::kRight, Ratio<0>},
      IntervalColumn(report, 0),
      AnswerColumn(0),
      {"verdict", Align::kLeft, VerdictCell},
  };
}

// Indices 1 and 2 must likewise match the p90 and p99 of kJudgedQuantiles.
std::vector<Column<ComparedLine>> TailColumns(const Report& report) {
  return {
      {"operation", Align::kLeft, FirstOperationName},
      {EntryHeading(report), Align::kRight, EntryLabel},
      {"p99", Align::kRight, Duration<&Summary::p99, ComparedLine>},
      {"p90 ratio", Align::kRight, Ratio<1>},
      IntervalColumn(report, 1),
      AnswerColumn(1),
      {"p99 ratio", Align::kRight, Ratio<2>},
      IntervalColumn(report, 2),
      AnswerColumn(2),
  };
}

// --- what the comparison could see ---

// One judged quantile of one operation, with the sensitivity of several runs a side.
struct SightLine {
  Operation op;
  bool first;  // the operation's first line, which carries its name
  int q;
  const Sensitivity* sight;
};

// Takes the spread as a fraction: 0.05 is formatted as 5 percent.
Cell SpreadCell(double spread) { return Plain("±" + FormatSignificant(100 * spread) + " %"); }

std::vector<Column<SightLine>> SightColumns(const Report& report) {
  // One margin in all of a report's comparisons: they are judged by the same thresholds.
  const std::string margin = MarginText(report.thresholds.margin);
  return {
      {"operation", Align::kLeft,
       [](const SightLine& l) { return Plain(l.first ? std::string(Label(l.op)) : ""); }},
      {"quantile", Align::kLeft,
       [](const SightLine& l) { return Plain(std::string(kJudgedQuantiles[l.q].name)); }},
      {"baseline spread", Align::kRight,
       [](const SightLine& l) { return SpreadCell(l.sight->baseline_spread); }},
      {"compared spread", Align::kRight,
       [](const SightLine& l) { return SpreadCell(l.sight->compared_spread); }},
      {"pooled spread", Align::kRight,
       [](const SightLine& l) { return SpreadCell(l.sight->pooled_spread); }},
      {"smallest change called", Align::kRight,
       [](const SightLine& l) {
         // Shown as a factor, not a percentage: a ratio of 1.1 stands for a change of 10 percent.
         return Plain("×" + FormatSignificant(l.sight->detectable_ratio));
       }},
      {"runs a side for " + margin, Align::kRight,
       [](const SightLine& l) {
         // From kCountNoOneMakes upwards the number stands for a count out of reach, so words
         // replace it.
         return Plain(l.sight->runs_for_margin >= kCountNoOneMakes
                          ? std::string("no count")
                          : std::to_string(l.sight->runs_for_margin));
       }},
  };
}

// --- between a pool's clients ---

struct BetweenLine {
  Operation op;
  const std::optional<ClientSpread>* spread;
};

// Without a spread the count is 0, where the other columns show a dash.
Cell Clients(const BetweenLine& l) {
  return Plain(std::to_string(*l.spread ? (*l.spread)->clients : 0));
}

// The minimum, median or maximum (0, 1, 2) of the clients' p50 or p99.
template <std::array<double, 3> ClientSpread::*figures, int which>
Cell ClientFigure(const BetweenLine& l) {
  return Plain(*l.spread ? FormatDuration(((**l.spread).*figures)[which]) : std::string(kNone));
}

template <std::array<double, 3> ClientSpread::*figures>
Cell MaxOverMin(const BetweenLine& l) {
  if (!*l.spread) return Plain(std::string(kNone));
  const std::array<double, 3>& values = (**l.spread).*figures;
  // Index 2 is the maximum and 0 the minimum: clients between 4 ms and 12 ms give 3.
  return Plain(FormatSignificant(values[2] / values[0]));
}

Cell FirstMax(const BetweenLine& l) {
  return Plain(*l.spread ? FormatDuration((*l.spread)->first_max) : std::string(kNone));
}

// An empty name means that no client is singled out, and shows as a dash just like a missing
// spread.
Cell Slowest(const BetweenLine& l) {
  return Plain(*l.spread && !(*l.spread)->slowest.empty() ? (*l.spread)->slowest
                                                          : std::string(kNone));
}

// The two max/min columns share a heading and are told apart by position, each following its own
// quantile's three figures.
std::vector<Column<BetweenLine>> BetweenColumns() {
  return {
      {"operation", Align::kLeft, OperationName<BetweenLine>},
      {"clients", Align::kRight, Clients},
      {"p50 min", Align::kRight, ClientFigure<&ClientSpread::p50, 0>},
      {"p50 median", Align::kRight, ClientFigure<&ClientSpread::p50, 1>},
      {"p50 max", Align::kRight, ClientFigure<&ClientSpread::p50, 2>},
      {"max/min", Align::kRight, MaxOverMin<&ClientSpread::p50>},
      {"p99 min", Align::kRight, ClientFigure<&ClientSpread::p99, 0>},
      {"p99 median", Align::kRight, ClientFigure<&ClientSpread::p99, 1>},
      {"p99 max", Align::kRight, ClientFigure<&ClientSpread::p99, 2>},
      {"max/min", Align::kRight, MaxOverMin<&ClientSpread::p99>},
      {"first max", Align::kRight, FirstMax},
      {"slowest (p50)", Align::kLeft, Slowest},
  };
}

}  // namespace

// `run` counts from 0 and must be a valid index of both runs and run_figures; it is not checked
// here.
Table SummaryTable(const Report& report, size_t run) {
  std::vector<SummaryLine> lines;
  for (Operation op : kPhaseOrder) {
    lines.push_back({op, report.runs[run].of(op).calls(), &report.run_figures[run].of(op)});
  }
  return MakeTable(SummaryColumns(), lines);
}

// The temporary columns and lines live until MakeTable has returned, which is as long as they are
// needed.
Table ComparisonTable(const Report& report) {
  return MakeTable(ComparisonColumns(report), ComparedLines(report));
}

Table TailTable(const Report& report) {
  return MakeTable(TailColumns(report), ComparedLines(report));
}

Table SightTable(const Report& report) {
  std::vector<SightLine> lines;
  for (const Comparison& comparison : report.comparisons) {
    for (Operation op : kPhaseOrder) {
      const OperationVerdict& operation = comparison.operations[PhaseIndex(op)];
      if (!operation.quantiles) continue;
      // Cleared only once a line is added, so the name lands on the first quantile that has a
      // sensitivity, even if that is not quantile 0. It starts afresh for each comparison, so
      // several comparisons repeat the operation's name.
      bool first = true;
      for (int q = 0; q < kJudgedCount; ++q) {
        const std::optional<Sensitivity>& sight = (*operation.quantiles)[q].sensitivity;
        if (!sight) continue;
        // The address of the value inside the report's own optional; sight is a reference, so no
        // local copy is left dangling.
        lines.push_back({op, first, q, &*sight});
        first = false;
      }
    }
  }
  return MakeTable(SightColumns(report), lines);
}

// Every operation gets a line, even one without a spread.
Table BetweenClientsTable(const Report& report) {
  std::vector<BetweenLine> lines;
  for (Operation op : kPhaseOrder) lines.push_back({op, &report.between_clients[PhaseIndex(op)]});
  return MakeTable(BetweenColumns(), lines);
}

}  // namespace s3timer::report
