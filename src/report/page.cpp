#include "report/page.h"

#include <string_view>
#include <vector>

#include "report/chart.h"
#include "report/notes.h"
#include "report/table.h"
#include "report/units.h"

namespace s3timer::report {

namespace {

// Colours are named once, for both themes; the rules below use only the names. Every text colour
// holds a contrast of at least 4.5 against the background it sits on, in either theme.
constexpr std::string_view kThemes =
    ":root {\n"
    "  color-scheme: light dark;\n"
    "  --bg: #ffffff; --fg: #1f1f1f; --muted: #555555;\n"
    "  --rule: #d9d9d9; --rule-strong: #8c8c8c;\n"
    "  --slower-fg: #9b1c00; --slower-bg: #fde7df; --slower-bar: #d55e00;\n"
    "  --faster-fg: #00603f; --faster-bg: #dcf2e8; --faster-bar: #009e73;\n"
    "  --mixed-fg: #6b4700; --mixed-bg: #fbefd2; --mixed-bar: #e69f00;\n"
    "  --banner-fg: #1f1f1f; --banner-bg: #fff4d6; --banner-bar: #e69f00;\n"
    "}\n"
    "@media (prefers-color-scheme: dark) {\n"
    "  :root {\n"
    "    --bg: #161616; --fg: #e8e8e8; --muted: #a8a8a8;\n"
    "    --rule: #3a3a3a; --rule-strong: #777777;\n"
    "    --slower-fg: #ffb59c; --slower-bg: #3d1a10; --slower-bar: #ff8a5c;\n"
    "    --faster-fg: #8fe0bf; --faster-bg: #0f3326; --faster-bar: #2fc08f;\n"
    "    --mixed-fg: #f5d38a; --mixed-bg: #3a2c0c; --mixed-bar: #e6a817;\n"
    "    --banner-fg: #f2f2f2; --banner-bg: #3a2c0c; --banner-bar: #e6a817;\n"
    "  }\n"
    "}\n";

// Narrow windows get tighter margins; the content stops growing on very wide screens, where two
// columns of chart panels (about 560 to 640 pixels each) still fit side by side.
constexpr std::string_view kLayout =
    "html { background: var(--bg); color: var(--fg); }\n"
    "body { font-family: 'DejaVu Sans', Helvetica, Arial, sans-serif; font-size: 16px;\n"
    "  line-height: 1.4; max-width: 85rem; margin: 1.5em auto; padding: 0 1.5em; }\n"
    "h1, h2, p, li { overflow-wrap: anywhere; }\n"
    ".table-scroll { overflow-x: auto; margin: 0.5em 0 1.5em; }\n"
    "table { border-collapse: collapse; }\n"
    "th, td { padding: 0.3em 0.7em; border-bottom: 1px solid var(--rule); text-align: left;\n"
    "  vertical-align: baseline; }\n"
    "thead th { border-bottom: 2px solid var(--rule-strong); }\n"
    // A cell never breaks: a file name split at its hyphen reads as two, and tables scroll.
    "td, .num { white-space: nowrap; }\n"
    ".num { text-align: right; font-variant-numeric: tabular-nums; }\n"
    // A verdict that claims a difference carries a shape and weight as well as its colour.
    "td.slower, td.faster, td.mixed { font-weight: bold; }\n"
    "td.slower { color: var(--slower-fg); background: var(--slower-bg);\n"
    "  box-shadow: inset 4px 0 0 var(--slower-bar); }\n"
    "td.faster { color: var(--faster-fg); background: var(--faster-bg);\n"
    "  box-shadow: inset 4px 0 0 var(--faster-bar); }\n"
    "td.mixed { color: var(--mixed-fg); background: var(--mixed-bg);\n"
    "  box-shadow: inset 4px 0 0 var(--mixed-bar); }\n"
    "td.slower::before { content: '\\25B2\\00A0'; }\n"
    "td.faster::before { content: '\\25BC\\00A0'; }\n"
    "td.mixed::before { content: '\\25C6\\00A0'; }\n"
    ".banner { color: var(--banner-fg); background: var(--banner-bg);\n"
    "  border: 1px solid var(--banner-bar); border-left-width: 6px; border-radius: 4px;\n"
    "  padding: 0.6em 1em; margin: 1em 0 1.5em; font-size: 1.1em; }\n"
    ".banner p { margin: 0.2em 0; }\n"
    ".charts { display: grid; gap: 1.5em 2em;\n"
    "  grid-template-columns: repeat(auto-fill, minmax(min(100%, 36rem), 1fr)); }\n"
    // A panel is drawn at its own size, which keeps its text legible; where the column is
    // narrower than the panel, the figure scrolls sideways instead of shrinking it.
    "figure.chart { margin: 0; min-width: 0; overflow-x: auto; }\n"
    "figure.chart:only-child { grid-column: 1 / -1; }\n"
    "figure.chart svg { display: block; height: auto; }\n"
    "@media (max-width: 700px) {\n"
    "  body { margin: 1em auto; padding: 0 0.75em; }\n"
    "  h1 { font-size: 1.6em; }\n"
    "  th, td { padding: 0.25em 0.5em; }\n"
    "}\n";

// The charts as drawn today paint a white background and dark text of their own; in a dark theme
// they take the page's colours instead. Written against the classes the SVG uses, and specific
// enough to win over the SVG's own (document-wide) style sheet.
constexpr std::string_view kChartDarkTheme =
    "@media (prefers-color-scheme: dark) {\n"
    "  .chart svg > rect[width='100%'] { fill: var(--bg); }\n"
    "  .chart svg text { fill: var(--fg); }\n"
    "  .chart svg text.tick, .chart svg text.note, .chart svg text.guide-label {\n"
    "    fill: var(--muted); }\n"
    "  .chart svg .grid { stroke: #333333; }\n"
    "  .chart svg .frame, .chart svg .guide { stroke: #8c8c8c; }\n"
    // The palette's black series and the legend's grey ring would vanish on a dark ground.
    "  .chart svg [stroke='#000000'] { stroke: #e8e8e8; }\n"
    "  .chart svg [stroke='#555555'] { stroke: #a8a8a8; }\n"
    "}\n";

// The pictures the page lays out, one figure each.
std::vector<std::string> ChartPanels(const Report& report) { return RenderPanels(report); }

// The class of a verdict's cell, from the verdict: the style sheet marks those that claim a
// difference.
std::string_view VerdictClass(const VerdictMark& mark) {
  if (!mark.verdict) return "verdict baseline";
  switch (*mark.verdict) {
    case Verdict::kSlower:
      return "verdict slower";
    case Verdict::kFaster:
      return "verdict faster";
    case Verdict::kMixed:
      return "verdict mixed";
    case Verdict::kNoClearDifference:
      return "verdict no-clear-difference";
    case Verdict::kTooFewCalls:
      return "verdict too-few-calls";
    case Verdict::kNoCalls:
      break;
  }
  return "verdict no-calls";
}

// A table in a box of its own that scrolls sideways on a narrow screen rather than being cut off.
std::string HtmlTable(const Table& table) {
  std::string out = "<div class=\"table-scroll\">\n<table>\n<thead><tr>";
  for (const Table::Column& column : table.columns) {
    out += column.align == Align::kLeft ? "<th>" : "<th class=\"num\">";
    out += EscapeMarkup(column.heading) + "</th>";
  }
  out += "</tr></thead>\n<tbody>\n";
  for (const std::vector<Cell>& cells : table.lines) {
    out += "<tr>";
    for (size_t c = 0; c < cells.size(); ++c) {
      if (cells[c].mark) {
        out += "<td class=\"" + std::string(VerdictClass(*cells[c].mark)) + "\">";
      } else {
        out += table.columns[c].align == Align::kLeft ? "<td>" : "<td class=\"num\">";
      }
      out += EscapeMarkup(cells[c].text) + "</td>";
    }
    out += "</tr>\n";
  }
  return out + "</tbody>\n</table>\n</div>\n";
}

// The HTML tables of the report (summary of each run, and the comparison), for the page.
std::string HtmlTables(const Report& report) {
  std::string out;
  if (report.runs.size() > 1) {
    out += "<h2>Comparison</h2>\n<p>" +
           std::string(report.by_sides() ? "The compared runs, as one side, against the baseline's"
                                         : "Each run against run 1") +
           ": the ratios of p50, p90 and p99 with " + FormatPercent(report.verdict_level) +
           " % bootstrap intervals. " + EscapeMarkup(SpreadNote(report)) + "</p>\n<ol>\n";
    for (size_t k = 0; k < report.runs.size(); ++k) {
      const RunSamples& run = report.runs[k];
      const std::string side = !report.by_sides()         ? ""
                               : k < report.baseline_runs ? "baseline: "
                                                          : "compared: ";
      out += "<li>" + side + EscapeMarkup(run.name) + ": " + EscapeMarkup(DescribeRun(run)) +
             "</li>\n";
    }
    out += "</ol>\n";
    out += HtmlTable(ComparisonTable(report));
    out += HtmlTable(TailTable(report));
  }
  for (size_t k = 0; k < report.runs.size(); ++k) {
    const RunSamples& run = report.runs[k];
    out +=
        "<h2>" + EscapeMarkup(run.name) + "</h2>\n<p>" + EscapeMarkup(DescribeRun(run)) + "</p>\n";
    out += HtmlTable(SummaryTable(report, k));
  }
  if (!report.clients.empty()) {
    out += "<h2>Between clients</h2>\n<p>" + EscapeMarkup(kBetweenNote) + "</p>\n";
    out += HtmlTable(BetweenClientsTable(report));
    if (report.timing) out += "<p>" + EscapeMarkup(TimingNote(report)) + "</p>\n";
  }
  return out;
}

// A run that stopped early changes what every figure means, so it is said first and loudly.
std::string StoppedEarlyBanner(const Report& report) {
  std::string lines;
  for (size_t k = 0; k < report.runs.size(); ++k) {
    const RunSamples& run = report.runs[k];
    if (run.complete()) continue;
    const std::string who =
        report.runs.size() > 1 ? "Run " + std::to_string(k + 1) + ", " + run.name : run.name;
    lines += "<p>\u26A0\u00A0<strong>" + EscapeMarkup(who + ": " + DescribeRun(run)) +
             "</strong>; its figures cover only the calls it made.</p>\n";
  }
  return lines.empty() ? lines : "<div class=\"banner\" role=\"note\">\n" + lines + "</div>\n";
}

}  // namespace

std::string RenderHtml(const Report& report) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>s3timer report</title>\n<style>\n";
  html += kThemes;
  html += kLayout;
  html += kChartDarkTheme;
  html += "</style>\n</head>\n<body>\n<h1>s3timer report</h1>\n";
  html += StoppedEarlyBanner(report);
  html += HtmlTables(report);
  html +=
      "<h2>Distribution</h2>\n<p>Per operation, above: each run's latency by percentile, the "
      "tail stretched so that p99 and the slowest call (at the right edge) read apart; below: "
      "each call's latency in the order made, call 1 first.</p>\n<div class=\"charts\">\n";
  for (const std::string& panel : ChartPanels(report)) {
    html += "<figure class=\"chart\">\n" + panel + "</figure>\n";
  }
  html += "</div>\n</body>\n</html>\n";
  return html;
}

}  // namespace s3timer::report
