#include "report/page.h"

#include <string>
#include <string_view>
#include <vector>

#include "report/chart.h"
#include "report/markup.h"
#include "report/notes.h"
#include "report/page_parts.h"
#include "report/table.h"
#include "report/theme.h"
#include "report/timeline_chart.h"
#include "report/units.h"
#include "report/verdict_chart.h"

namespace s3timer::report {

namespace {

using Flow = Markup::Flow;

// A pool of more clients than this folds its table of clients away.
constexpr size_t kOpenClientTable = 16;

// The comparison's tables with their heading and notes, after the verdict's charts.
void ComparisonTables(Markup& html, const Report& report) {
  Paragraph(html,
            std::string(report.by_sides() ? "The compared runs, as one side, against the baseline's"
                                          : "Each run against run 1") +
                ": the ratios of p50, p90 and p99 with bootstrap intervals, at the levels their "
                "headings name. " +
                SpreadNote(report));
  if (const std::string order = OrderNote(report); !order.empty()) Paragraph(html, order);
  html.Start("ol", Flow::kBlock);
  for (size_t k = 0; k < report.runs.size(); ++k) {
    const RunSamples& run = report.runs[k];
    const std::string side = !report.by_sides()         ? ""
                             : k < report.baseline_runs ? "baseline: "
                                                        : "compared: ";
    html.Start("li").Text(side + run.name + ": " + DescribeRun(run)).End();
  }
  html.End();
  HtmlTable(html, ComparisonTable(report));
  HtmlTable(html, TailTable(report));
  if (const std::string sight = SightNote(report); !sight.empty()) {
    Paragraph(html, sight);
    HtmlTable(html, SightTable(report));
  }
}

// Each run's summary under its name.
void RunTables(Markup& html, const Report& report) {
  for (size_t k = 0; k < report.runs.size(); ++k) {
    const RunSamples& run = report.runs[k];
    Heading(html, run.name);
    Paragraph(html, DescribeRun(run));
    // What the fleet's records say is amiss belongs with the count it qualifies.
    if (const std::string fleet = FleetNote(report); !fleet.empty() && report.runs.size() == 1) {
      Paragraph(html, fleet);
    }
    HtmlTable(html, SummaryTable(report, k));
  }
}

void BetweenClients(Markup& html, const Report& report) {
  if (report.clients.empty()) return;
  Heading(html, "Between clients");
  Paragraph(html, BetweenNote(report));
  HtmlTable(html, BetweenClientsTable(report));
  if (report.timing) Paragraph(html, TimingNote(report));
}

// A pool's clients one by one: who and where each was, how it ended, its calls, and each
// operation's p50 and p99, so that the one that differs can be named.
Table ClientsTable(const Report& report) {
  Table table{.columns = {{"client", Align::kLeft},
                          {"host", Align::kLeft},
                          {"exit", Align::kRight},
                          {"calls", Align::kRight}},
              .lines = {}};
  for (Operation op : kPhaseOrder) {
    table.columns.push_back({std::string(Label(op)) + " p50", Align::kRight});
    table.columns.push_back({std::string(Label(op)) + " p99", Align::kRight});
  }
  for (size_t c = 0; c < report.clients.size(); ++c) {
    const RunSamples& client = report.clients[c];
    const std::optional<ClientRecord>& record = client.record;
    std::vector<Cell> line = {{client.name},
                              {record ? record->host : "–"},
                              {record ? std::to_string(record->exit_status) : "–"},
                              {std::to_string(client.calls())}};
    for (Operation op : kPhaseOrder) {
      const std::optional<Summary>& summary = report.client_figures[c].of(op);
      line.push_back({summary ? FormatDuration(summary->p50) : "–"});
      line.push_back({summary ? FormatDuration(summary->p99) : "–"});
    }
    table.lines.push_back(std::move(line));
  }
  return table;
}

// Charts in a grid that is one column when narrow and two when wide; each scales to its column.
void Charts(Markup& html, const std::vector<Markup>& charts) {
  if (charts.empty()) return;
  html.Start("div", Flow::kBlock).Attribute("class", "charts");
  for (const Markup& chart : charts) {
    html.Start("figure", Flow::kBlock).Attribute("class", "chart").Append(chart).End();
  }
  html.End();
}

// Each client of a pool: on the wall clock, then in figures, folded for a large fleet.
void EachClient(Markup& html, const Report& report) {
  if (report.clients.empty()) return;
  Heading(html, "Each client");
  std::vector<Markup> timeline;
  if (std::optional<Markup> chart = UnstyledTimeline(report)) {
    Paragraph(html,
              "On the wall clock: each client's set-up, timed calls and bucket removal, from its "
              "record; a failed client's bar is outlined in red.");
    timeline.push_back(std::move(*chart));
  }
  Charts(html, timeline);
  html.Start("details", Flow::kBlock).Attribute("class", "runs");
  if (report.clients.size() <= kOpenClientTable) html.Attribute("open", "open");
  html.Start("summary", Flow::kInline)
      .Text("Each client's figures (" + std::to_string(report.clients.size()) + " clients)")
      .End();
  HtmlTable(html, ClientsTable(report));
  html.End();
}

// A run that stopped early changes what every figure means, so it is said first and loudly.
void StoppedEarlyBanner(Markup& html, const Report& report) {
  bool any = false;
  for (size_t k = 0; k < report.runs.size(); ++k) {
    const RunSamples& run = report.runs[k];
    if (run.complete()) continue;
    if (!any)
      html.Start("div", Flow::kBlock).Attribute("class", "banner").Attribute("role", "note");
    any = true;
    const std::string who =
        report.runs.size() > 1 ? "Run " + std::to_string(k + 1) + ", " + run.name : run.name;
    html.Start("p").Text("\u26A0\u00A0");
    html.Start("strong", Flow::kInline).Text(who + ": " + DescribeRun(run)).End();
    html.Text("; its figures cover only the calls it made.").End();
  }
  if (any) html.End();
}

}  // namespace

std::string RenderHtml(const Report& report) {
  Markup html = PageStart("s3timer report");
  StoppedEarlyBanner(html, report);
  // A comparison's verdict first, in pictures and then in figures; a single run's (or pool's)
  // own figures first, then how its clients differ.
  const bool compared = report.runs.size() > 1;
  if (compared) Heading(html, "Comparison");
  if (!compared) RunTables(html, report);
  Charts(html, UnstyledVerdictCharts(report));
  if (compared) ComparisonTables(html, report);
  BetweenClients(html, report);
  EachClient(html, report);
  Heading(html, "Distribution");
  Paragraph(html,
            "Per operation, above: each run's latency by percentile, the tail stretched so that "
            "p99 and the slowest call (at the right edge) read apart; below: each call's latency "
            "in the order made, call 1 first.");
  Charts(html, UnstyledPanels(report));
  // Each run's own tables, folded: they are long, and the verdict reads without them.
  if (compared) {
    html.Start("details", Flow::kBlock).Attribute("class", "runs");
    html.Start("summary", Flow::kInline)
        .Text("Each run's figures (" + std::to_string(report.runs.size()) + " runs)")
        .End();
    RunTables(html, report);
    html.End();
  }
  return html.EndAll().str();
}

}  // namespace s3timer::report
