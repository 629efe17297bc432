#include "report/report.h"

#include <algorithm>

#include "report/chart.h"
#include "report/statistics.h"
#include "report/units.h"

namespace s3timer::report {

namespace {

using Row = std::vector<std::string>;

constexpr std::string_view kNone = "–";

// The summary's durations in the order every format shows them; CSV and JSON name them with
// "_ns" after the name.
struct SummaryField {
  std::string_view name;
  double Summary::*value;
};
constexpr SummaryField kSummaryFields[] = {
    {"min", &Summary::min},       {"p50", &Summary::p50},    {"p90", &Summary::p90},
    {"p99", &Summary::p99},       {"max", &Summary::max},    {"mean", &Summary::mean},
    {"stddev", &Summary::stddev}, {"first", &Summary::first}};

const Row kSummaryHeader = [] {
  Row header = {"operation", "calls"};
  for (const SummaryField& field : kSummaryFields) header.emplace_back(field.name);
  return header;
}();

Row SummaryRow(Operation op, const OperationSamples& samples) {
  Row row = {std::string(Label(op)), std::to_string(samples.calls())};
  if (const std::optional<Summary> s = Summarize(samples)) {
    for (const SummaryField& field : kSummaryFields) {
      row.push_back(FormatDuration((*s).*field.value));
    }
  } else {
    row.resize(kSummaryHeader.size(), std::string(kNone));
  }
  return row;
}

const Row kComparisonHeader = {"operation", "run",       "calls",        "p50",
                               "p90",       "p50 ratio", "95% interval", "verdict"};

std::string Interval(const MedianRatio& ratio) {
  return FormatSignificant(ratio.low) + " – " + FormatSignificant(ratio.high);
}

// One row per run and operation; the operation's name on its first row only.
std::vector<Row> ComparisonRows(const Report& report) {
  std::vector<Row> rows;
  for (Operation op : kPhaseOrder) {
    const RunComparison& against = report.comparison[PhaseIndex(op)];
    for (size_t k = 0; k < report.runs.size(); ++k) {
      const OperationSamples& samples = report.runs[k].of(op);
      Row row = {k == 0 ? std::string(Label(op)) : "", std::to_string(k + 1),
                 std::to_string(samples.calls())};
      if (const std::optional<Summary> s = Summarize(samples)) {
        row.push_back(FormatDuration(s->p50));
        row.push_back(FormatDuration(s->p90));
      } else {
        row.insert(row.end(), 2, std::string(kNone));
      }
      if (const std::optional<MedianRatio>& ratio = against.against_first[k]) {
        row.push_back(FormatSignificant(ratio->ratio));
        row.push_back(ratio->verdict == Verdict::kTooFewCalls ? std::string(kNone)
                                                              : Interval(*ratio));
        row.push_back(std::string(VerdictText(ratio->verdict)));
      } else if (k == 0) {
        row.insert(row.end(), {"1", "", "baseline"});
      } else {
        row.insert(row.end(), {std::string(kNone), "", "no calls to compare"});
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Columns aligned for a terminal: names to the left, figures to the right.
std::string Aligned(const Row& header, const std::vector<Row>& rows,
                    const std::vector<bool>& left) {
  std::vector<size_t> widths(header.size());
  for (size_t c = 0; c < header.size(); ++c) widths[c] = DisplayWidth(header[c]);
  for (const Row& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  }
  std::string out;
  const auto line = [&](const Row& row) {
    std::string text;
    for (size_t c = 0; c < row.size(); ++c) {
      const std::string padding(widths[c] - DisplayWidth(row[c]), ' ');
      if (c > 0) text += "  ";
      text += left[c] ? row[c] + padding : padding + row[c];
    }
    while (text.ends_with(' ')) text.pop_back();
    out += text;
    out += '\n';
  };
  line(header);
  for (const Row& row : rows) line(row);
  return out;
}

std::string MarkdownTable(const Row& header, const std::vector<Row>& rows,
                          const std::vector<bool>& left) {
  std::string out = "|";
  for (const std::string& cell : header) out += " " + cell + " |";
  out += "\n|";
  for (bool l : left) out += l ? "---|" : "---:|";
  out += '\n';
  for (const Row& row : rows) {
    out += '|';
    for (const std::string& cell : row) out += " " + cell + " |";
    out += '\n';
  }
  return out;
}

std::vector<Row> SummaryRows(const RunSamples& run) {
  std::vector<Row> rows;
  for (Operation op : kPhaseOrder) rows.push_back(SummaryRow(op, run.of(op)));
  return rows;
}

// The operation's name to the left, the figures to the right.
const std::vector<bool> kSummaryLeft = [] {
  std::vector<bool> left(kSummaryHeader.size(), false);
  left[0] = true;
  return left;
}();
const std::vector<bool> kComparisonLeft = {true, false, false, false, false, false, false, true};

// What sets the aligned text and Markdown apart; the words are the same.
struct Decoration {
  std::string_view strong;         // around a single run's name
  std::string_view paragraph_end;  // after a run's description or the list's heading
  std::string_view number_before;  // around the number of each run in the list
  std::string_view number_after;
  std::string (*table)(const Row& header, const std::vector<Row>& rows,
                       const std::vector<bool>& left);
};
constexpr Decoration kTextDecoration = {"", "\n", "  ", "  ", Aligned};
constexpr Decoration kMarkdownDecoration = {"**", "\n\n", "", ". ", MarkdownTable};

std::string Decorated(const Report& report, const Decoration& look) {
  if (report.runs.size() == 1) {
    const RunSamples& run = report.runs[0];
    return std::string(look.strong) + run.name + std::string(look.strong) + ": " +
           DescribeRun(run) + std::string(look.paragraph_end) +
           look.table(kSummaryHeader, SummaryRows(run), kSummaryLeft);
  }
  std::string out = "Runs, each against run 1 (p50 ratio = its median / run 1's median):";
  out += look.paragraph_end;
  for (size_t k = 0; k < report.runs.size(); ++k) {
    out += std::string(look.number_before) + std::to_string(k + 1) +
           std::string(look.number_after) + report.runs[k].name + ": " +
           DescribeRun(report.runs[k]) + "\n";
  }
  out += '\n';
  out += look.table(kComparisonHeader, ComparisonRows(report), kComparisonLeft);
  return out;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Csv(const Report& report) {
  std::string out = "run,operation,calls";
  for (const SummaryField& field : kSummaryFields) {
    out += ',';
    out += field.name;
    out += "_ns";
  }
  out += ",p50_ratio,ratio_low_95,ratio_high_95,verdict\n";
  for (size_t k = 0; k < report.runs.size(); ++k) {
    for (Operation op : kPhaseOrder) {
      const OperationSamples& samples = report.runs[k].of(op);
      out += CsvField(report.runs[k].name) + "," + std::string(Label(op)) + "," +
             std::to_string(samples.calls());
      const std::optional<Summary> s = Summarize(samples);
      for (const SummaryField& field : kSummaryFields) {
        out += ',';
        if (s) out += FormatNanoseconds((*s).*field.value);
      }
      const std::optional<MedianRatio>* ratio =
          report.comparison.empty() ? nullptr : &report.comparison[PhaseIndex(op)].against_first[k];
      if (ratio != nullptr && ratio->has_value()) {
        const MedianRatio& r = **ratio;
        out += "," + FormatRatio(r.ratio);
        if (r.verdict == Verdict::kTooFewCalls) {
          out += ",,";
        } else {
          out += "," + FormatRatio(r.low) + "," + FormatRatio(r.high);
        }
        out += "," + std::string(VerdictText(r.verdict));
      } else {
        out += ",,,,";
      }
      out += '\n';
    }
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Json(const Report& report) {
  std::string out = "{\n  \"runs\": [";
  for (size_t k = 0; k < report.runs.size(); ++k) {
    const RunSamples& run = report.runs[k];
    out += k == 0 ? "\n" : ",\n";
    out += "    {\"name\": " + JsonString(run.name) +
           ", \"calls\": " + std::to_string(run.calls()) +
           ", \"complete\": " + (run.complete() ? "true" : "false") + ", \"operations\": [";
    for (Operation op : kPhaseOrder) {
      const OperationSamples& samples = run.of(op);
      out += PhaseIndex(op) == 0 ? "\n" : ",\n";
      out += "      {\"operation\": \"" + std::string(Label(op)) +
             "\", \"calls\": " + std::to_string(samples.calls());
      if (const std::optional<Summary> s = Summarize(samples)) {
        for (const SummaryField& field : kSummaryFields) {
          out +=
              ", \"" + std::string(field.name) + "_ns\": " + FormatNanoseconds((*s).*field.value);
        }
      }
      if (!report.comparison.empty() && k > 0) {
        if (const std::optional<MedianRatio>& r =
                report.comparison[PhaseIndex(op)].against_first[k]) {
          out += ", \"against_first\": {\"p50_ratio\": " + FormatRatio(r->ratio);
          if (r->verdict != Verdict::kTooFewCalls) {
            out += ", \"ratio_low_95\": " + FormatRatio(r->low) +
                   ", \"ratio_high_95\": " + FormatRatio(r->high);
          }
          out += ", \"verdict\": \"" + std::string(VerdictText(r->verdict)) + "\"}";
        }
      }
      out += "}";
    }
    out += "\n    ]}";
  }
  out += "\n  ]\n}\n";
  return out;
}

// The class of a verdict's cell: the verdict's first word ("slower (p50, p90)" is "slower"), which
// the page's style sheet marks when it claims a difference.
std::string VerdictClass(std::string_view verdict) {
  std::string word = "verdict";
  const size_t end = verdict.find_first_not_of("abcdefghijklmnopqrstuvwxyz");
  if (end != 0) word += " " + std::string(verdict.substr(0, end));
  return word;
}

// A table in a box of its own that scrolls sideways on a narrow screen rather than being cut off.
// `verdict_column` names the column whose cells are classed by their verdict, if any.
std::string HtmlTable(const Row& header, const std::vector<Row>& rows,
                      const std::vector<bool>& left, size_t verdict_column = std::string::npos) {
  std::string out = "<div class=\"table-scroll\">\n<table>\n<thead><tr>";
  for (size_t c = 0; c < header.size(); ++c) {
    out += left[c] ? "<th>" : "<th class=\"num\">";
    out += EscapeMarkup(header[c]) + "</th>";
  }
  out += "</tr></thead>\n<tbody>\n";
  for (const Row& row : rows) {
    out += "<tr>";
    for (size_t c = 0; c < row.size(); ++c) {
      if (c == verdict_column) {
        out += "<td class=\"" + VerdictClass(row[c]) + "\">";
      } else {
        out += left[c] ? "<td>" : "<td class=\"num\">";
      }
      out += EscapeMarkup(row[c]) + "</td>";
    }
    out += "</tr>\n";
  }
  return out + "</tbody>\n</table>\n</div>\n";
}

}  // namespace

Report MakeReport(std::vector<RunSamples> runs) {
  Report report{.runs = std::move(runs), .comparison = {}};
  if (report.runs.size() > 1) report.comparison = CompareRuns(report.runs);
  return report;
}

std::string DescribeRun(const RunSamples& run) {
  const int64_t calls = run.calls();
  if (run.complete()) return std::to_string(calls) + " calls, complete";
  std::string text = "stopped early after " + std::to_string(calls) + " of the " +
                     std::to_string(kCallsPerRun) + " calls";
  std::string missing;
  for (Operation op : kPhaseOrder) {
    if (run.of(op).sorted.empty())
      missing += (missing.empty() ? "" : ", ") + std::string(Label(op));
  }
  if (!missing.empty()) text += " (no " + missing + ")";
  return text;
}

std::string FormatReport(const Report& report, Format format) {
  switch (format) {
    case Format::kText:
      return Decorated(report, kTextDecoration);
    case Format::kMarkdown:
      return Decorated(report, kMarkdownDecoration);
    case Format::kCsv:
      return Csv(report);
    case Format::kJson:
      break;
  }
  return Json(report);
}

std::string HtmlTables(const Report& report) {
  std::string out;
  if (report.runs.size() > 1) {
    out +=
        "<h2>Comparison</h2>\n<p>Each run against run 1: the ratio of the medians with a 95 % "
        "bootstrap interval.</p>\n<ol>\n";
    for (const RunSamples& run : report.runs) {
      out += "<li>" + EscapeMarkup(run.name) + ": " + EscapeMarkup(DescribeRun(run)) + "</li>\n";
    }
    out += "</ol>\n";
    const size_t verdict = static_cast<size_t>(std::ranges::find(kComparisonHeader, "verdict") -
                                               kComparisonHeader.begin());
    out += HtmlTable(kComparisonHeader, ComparisonRows(report), kComparisonLeft, verdict);
  }
  for (const RunSamples& run : report.runs) {
    out +=
        "<h2>" + EscapeMarkup(run.name) + "</h2>\n<p>" + EscapeMarkup(DescribeRun(run)) + "</p>\n";
    out += HtmlTable(kSummaryHeader, SummaryRows(run), kSummaryLeft);
  }
  return out;
}

}  // namespace s3timer::report
