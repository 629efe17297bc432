/*
 * Turns a report into terminal text or Markdown along one path, Decorated, which takes its marks,
 * table drawer and paragraph drawer from a Decoration, so that a change of wording or order
 * reaches both formats. A report of one run gives that run's description and summary, then the
 * figures between its clients if it has any. Any other report gives the lists of runs, the notes
 * and the comparison tables. FormatTable and FormatParagraph lend the same drawers to other
 * callers.
 */
#include "report/text_report.h"

#include <algorithm>
#include <string_view>

#include "report/notes.h"
#include "report/table.h"
#include "report/units.h"

namespace s3timer::report {

namespace {

// Columns aligned for a terminal: names to the left, figures to the right.
std::string Aligned(const Table& table) {
  // Widths are DisplayWidth's rather than byte counts. Each line must hold exactly one cell per
  // column: more would index past widths here, fewer would be read out of range when the lines are
  // written below.
  std::vector<size_t> widths;
  for (const Table::Column& column : table.columns) widths.push_back(DisplayWidth(column.heading));
  for (const std::vector<Cell>& cells : table.lines) {
    for (size_t c = 0; c < cells.size(); ++c) {
      widths[c] = std::max(widths[c], DisplayWidth(cells[c].text));
    }
  }
  std::string out;
  const auto line = [&](const auto& text_of) {
    std::string text;
    for (size_t c = 0; c < table.columns.size(); ++c) {
      const std::string& cell = text_of(c);
      // The subtraction cannot wrap, because widths[c] is the maximum over the heading and every
      // cell of its column.
      const std::string padding(widths[c] - DisplayWidth(cell), ' ');
      if (c > 0) text += "  ";
      // Padding after a left-aligned last column would end the line in spaces, so they are trimmed
      // afterwards.
      text += table.columns[c].align == Align::kLeft ? cell + padding : padding + cell;
    }
    while (text.ends_with(' ')) text.pop_back();
    out += text;
    out += '\n';
  };
  // The return type is spelled out as a reference; a deduced one would copy the string for every
  // cell.
  line([&](size_t c) -> const std::string& { return table.columns[c].heading; });
  for (const std::vector<Cell>& cells : table.lines) {
    line([&](size_t c) -> const std::string& { return cells[c].text; });
  }
  return out;
}

std::string MarkdownTable(const Table& table) {
  std::string out = "|";
  for (const Table::Column& column : table.columns) out += " " + column.heading + " |";
  out += "\n|";
  for (const Table::Column& column : table.columns) {
    // In Markdown the colon after the dashes aligns the column to the right.
    out += column.align == Align::kLeft ? "---|" : "---:|";
  }
  out += '\n';
  for (const std::vector<Cell>& cells : table.lines) {
    out += '|';
    for (const Cell& cell : cells) out += " " + cell.text + " |";
    out += '\n';
  }
  return out;
}

// A paragraph broken at spaces into lines of at most `columns` (a longer word stands alone).
std::string Wrapped(std::string_view text, size_t columns) {
  std::string out;
  // Columns used on the current line; 0 means that it is still empty, so neither a space nor a
  // break goes before the next word.
  size_t line = 0;
  while (!text.empty()) {
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // The 1 is the space before the word. At 100 columns, a line of 95 takes a word of 4 (95 + 1 +
    // 4 = 100), while a word of 5 starts a new line.
    if (line > 0 && line + 1 + DisplayWidth(word) > columns) {
      out += '\n';
      line = 0;
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out += word;
    line += DisplayWidth(word);
    // For the last word npos + 1 would wrap to 0 and remove nothing, and the loop would never end.
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
  }
  return out;
}

std::string AsIs(std::string_view text) { return std::string(text); }
std::string WrappedForTerminal(std::string_view text) { return Wrapped(text, 100); }

// What sets the aligned text and Markdown apart; the words are the same.
struct Decoration {
  std::string_view strong;         // around a single run's name
  std::string_view paragraph_end;  // after a run's description or the list's heading
  std::string_view number_before;  // around the number of each run in the list
  std::string_view number_after;
  std::string (*table)(const Table& table);
  std::string (*paragraph)(std::string_view text);
};

// The text's paragraph_end is a single newline. Decorated tests for that length to add the blank
// line which Markdown's two newlines already give.
constexpr Decoration kTextDecoration = {"", "\n", "  ", "  ", Aligned, WrappedForTerminal};
constexpr Decoration kMarkdownDecoration = {"**", "\n\n", "", ". ", MarkdownTable, AsIs};

// The list of runs under its heading: "Baseline, 3 runs:" and the numbered runs.
std::string RunList(const Report& report, const Decoration& look, std::string_view heading,
                    size_t from, size_t to) {
  std::string out(heading);
  out += look.paragraph_end;
  // The range excludes `to`, and the numbers follow the place in the whole report: after 3
  // baseline runs the compared list starts at 4.
  for (size_t k = from; k < to; ++k) {
    out += std::string(look.number_before) + std::to_string(k + 1) +
           std::string(look.number_after) + report.runs[k].name + ": " +
           DescribeRun(report.runs[k]) + "\n";
  }
  // The blank line closes the list; without it Markdown would take the paragraph after it as part
  // of the last item.
  return out + "\n";
}

std::string Decorated(const Report& report, const Decoration& look) {
  if (report.runs.size() == 1) {
    const RunSamples& run = report.runs[0];
    std::string out = std::string(look.strong) + run.name + std::string(look.strong) + ": " +
                      DescribeRun(run) + std::string(look.paragraph_end);
    // What the fleet's records say is amiss belongs with the count it qualifies.
    if (const std::string fleet = FleetNote(report); !fleet.empty()) {
      out += look.paragraph(fleet) + std::string(look.paragraph_end);
      if (look.paragraph_end.size() == 1) out += '\n';
    }
    out += look.table(SummaryTable(report, 0));
    if (!report.clients.empty()) {
      out += '\n' + look.paragraph(BetweenNote(report)) + std::string(look.paragraph_end);
      if (look.paragraph_end.size() == 1) out += '\n';
      out += look.table(BetweenClientsTable(report));
      if (report.timing) {
        out += '\n' + look.paragraph(TimingNote(report)) + std::string(look.paragraph_end);
      }
    }
    return out;
  }
  std::string out;
  if (report.by_sides()) {
    const size_t n = report.runs.size();
    // The baseline's runs stand first in report.runs, so b splits them into [0, b) and [b, n).
    const size_t b = report.baseline_runs;
    out += RunList(report, look, "Baseline, " + RunCount(b) + ":", 0, b);
    out += RunList(report, look,
                   "Compared, " + RunCount(n - b) +
                       " (ratio = the compared side's quantile / the baseline's):",
                   b, n);
  } else {
    out += RunList(report, look,
                   "Runs, each against run 1 (p50 ratio = its median / run 1's median):", 0,
                   report.runs.size());
  }
  const auto paragraph = [&](std::string_view text) {
    out += look.paragraph(text);
    out += look.paragraph_end;
    if (look.paragraph_end.size() == 1) out += '\n';
  };
  paragraph(SpreadNote(report));
  if (const std::string order = OrderNote(report); !order.empty()) paragraph(order);
  out += look.table(ComparisonTable(report));
  out += '\n';
  out += look.table(TailTable(report));
  // An empty note drops its table as well as its paragraph.
  if (const std::string sight = SightNote(report); !sight.empty()) {
    out += '\n';
    paragraph(sight);
    out += look.table(SightTable(report));
  }
  return out;
}

}  // namespace

std::string TextReport(const Report& report) { return Decorated(report, kTextDecoration); }
std::string MarkdownReport(const Report& report) { return Decorated(report, kMarkdownDecoration); }

std::string FormatTable(const Table& table, Format format) {
  // Any format other than kText gets Markdown's look.
  return (format == Format::kText ? kTextDecoration : kMarkdownDecoration).table(table);
}

std::string FormatParagraph(std::string_view text, Format format) {
  return (format == Format::kText ? kTextDecoration : kMarkdownDecoration).paragraph(text);
}

}  // namespace s3timer::report
