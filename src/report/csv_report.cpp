#include "report/csv_report.h"

#include <functional>
#include <vector>

#include "report/notes.h"
#include "report/units.h"

namespace s3timer::report {

namespace {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// One line: the summary of a run's operation under the run's name, and the p50's ratio where
// `verdict` judged it.
struct CsvLine {
  std::string name;
  Operation op;
  int64_t calls;
  const std::optional<Summary>* summary;
  const OperationVerdict* verdict;  // null where the run was not judged
  const Comparison* comparison;     // the one that judged it, or null

  // The p50's ratio, where there is one.
  const QuantileRatio* p50() const {
    return verdict != nullptr && verdict->quantiles ? &(*verdict->quantiles)[0] : nullptr;
  }
  const QuantileRatio* judged_p50() const {
    const QuantileRatio* r = p50();
    return r != nullptr && r->answer != Answer::kUnjudged ? r : nullptr;
  }
  // The p50's sensitivity, where it was judged with several runs a side.
  const Sensitivity* p50_sight() const {
    const QuantileRatio* r = p50();
    return r != nullptr && r->sensitivity ? &*r->sensitivity : nullptr;
  }
  // The operation's answer, where it was judged undecided.
  const OperationVerdict* undecided() const {
    return verdict != nullptr && verdict->answer == Answer::kUndecided ? verdict : nullptr;
  }
};

// A column: its heading and how its field is written, as CSV.
struct CsvColumn {
  std::string heading;
  std::function<std::string(const CsvLine&)> field;
};

std::vector<CsvColumn> Columns() {
  std::vector<CsvColumn> columns = {
      {"run", [](const CsvLine& l) { return CsvField(l.name); }},
      {"operation", [](const CsvLine& l) { return std::string(Label(l.op)); }},
      {"calls", [](const CsvLine& l) { return std::to_string(l.calls); }},
  };
  for (const SummaryField& field : kSummaryFields) {
    columns.push_back({std::string(field.name) + "_ns", [field](const CsvLine& l) {
                         return *l.summary ? FormatNanoseconds((**l.summary).*field.value) : "";
                       }});
  }
  columns.insert(
      columns.end(),
      {
          {"p50_ratio",
           [](const CsvLine& l) { return l.p50() ? FormatRatio(l.p50()->ratio) : ""; }},
          {"ratio_low_95",
           [](const CsvLine& l) { return l.judged_p50() ? FormatRatio(l.judged_p50()->low) : ""; }},
          {"ratio_high_95",
           [](const CsvLine& l) {
             return l.judged_p50() ? FormatRatio(l.judged_p50()->high) : "";
           }},
          // Quoted: a verdict that names two quantiles holds a comma.
          {"verdict",
           [](const CsvLine& l) {
             return l.p50() ? CsvField(AnswerText(*l.verdict, l.comparison->margin)) : "";
           }},
      });
  // Added after the columns scripts already read, so that theirs keep their places.
  const auto sight = [](double Sensitivity::*field) {
    return [field](const CsvLine& l) {
      return l.p50_sight() ? FormatRatio(l.p50_sight()->*field) : "";
    };
  };
  columns.insert(
      columns.end(),
      {
          {"ratio_level",
           [](const CsvLine& l) {
             return l.judged_p50() ? FormatRatio(l.judged_p50()->level) : "";
           }},
          {"p50_answer",
           [](const CsvLine& l) {
             return l.p50() ? std::string(AnswerName(l.p50()->answer)) : "";
           }},
          {"answer",
           [](const CsvLine& l) {
             return l.verdict != nullptr ? std::string(AnswerName(l.verdict->answer)) : "";
           }},
          {"undecided_reason",
           [](const CsvLine& l) {
             return l.undecided() ? std::string(UndecidedReasonName(l.undecided()->why)) : "";
           }},
          {"runs_to_decide",
           [](const CsvLine& l) {
             return l.undecided() ? std::to_string(l.undecided()->runs_to_decide) : "";
           }},
          {"baseline_spread", sight(&Sensitivity::baseline_spread)},
          {"compared_spread", sight(&Sensitivity::compared_spread)},
          {"pooled_spread", sight(&Sensitivity::pooled_spread)},
          {"detectable_ratio", sight(&Sensitivity::detectable_ratio)},
          {"runs_for_margin",
           [](const CsvLine& l) {
             return l.p50_sight() ? std::to_string(l.p50_sight()->runs_for_margin) : "";
           }},
          // Which side came first, where the sides were measured one after the other.
          {"order_warning",
           [](const CsvLine& l) {
             return l.comparison != nullptr && l.comparison->order_warning
                        ? std::string(RunOrderName(l.comparison->order))
                        : "";
           }},
      });
  return columns;
}

// Every run's lines; compared with two sides, each side's pooled lines follow the runs (and a
// pool's clients), the comparison on the compared side's.
std::vector<CsvLine> Lines(const Report& report) {
  std::vector<CsvLine> lines;
  const auto add = [&](const std::string& name, const RunSamples& run, const Figures& figures,
                       const Comparison* against) {
    for (Operation op : kPhaseOrder) {
      lines.push_back({name, op, run.of(op).calls(), &figures.of(op),
                       against ? &against->operations[PhaseIndex(op)] : nullptr, against});
    }
  };
  for (size_t k = 0; k < report.runs.size(); ++k) {
    const Comparison* against = report.by_sides() || k == 0 ? nullptr : &report.comparisons[k - 1];
    add(report.runs[k].name, report.runs[k], report.run_figures[k], against);
  }
  for (size_t k = 0; k < report.clients.size(); ++k) {
    add(report.clients[k].name, report.clients[k], report.client_figures[k], nullptr);
  }
  for (const Side& side : report.sides) {
    add(side.name + " (" + RunCount(side.runs) + ")", side.pooled, side.figures,
        &side == &report.sides.front() ? nullptr : &report.comparisons.front());
  }
  return lines;
}

}  // namespace

std::string CsvReport(const Report& report) {
  const std::vector<CsvColumn> columns = Columns();
  std::string out;
  for (const CsvColumn& column : columns) {
    out += (out.empty() ? "" : ",") + column.heading;
  }
  out += '\n';
  for (const CsvLine& line : Lines(report)) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) out += ',';
      out += columns[c].field(line);
    }
    out += '\n';
  }
  return out;
}

}  // namespace s3timer::report
