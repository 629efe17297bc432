#include "report/page.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>
#include <string>

#include "report/chart.h"
#include "report/run_test_support.h"
#include "report/units.h"

namespace s3timer::report {
namespace {

using test_support::SyntheticRun;

// A fleet of clients with their records, on `hosts` hosts: client 2 failed (ended by signal 9)
// and client 3's record has no rows' times.
std::vector<RunSamples> Fleet(int count, int hosts) {
  constexpr int64_t kEpoch = 1'797'890'366'000'000'000;
  std::vector<RunSamples> clients;
  for (int k = 1; k <= count; ++k) {
    RunSamples run = SyntheticRun("run-" + std::to_string(k) + ".csv", 1e6 * (1 + k % 5 / 10.0));
    run.record = ClientRecord{.index = k,
                              .host = "node-" + std::to_string(k % hosts),
                              .start_ns = kEpoch + k * 1'000'000,
                              .end_ns = kEpoch + 4'000'000'000,
                              .exit_status = k == 2 ? 137 : 0};
    if (k != 3) {
      run.record->first_row_ns = kEpoch + 500'000'000;
      run.record->last_row_ns = kEpoch + 3'000'000'000;
    }
    clients.push_back(std::move(run));
  }
  return clients;
}

size_t Count(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A run that stopped early is announced above every table, once per such run and only for them;
// a name that looks like markup stays text.
TEST(PageTest, EachRunThatStoppedEarlyIsAnnouncedBeforeTheTables) {
  const RunSamples complete = SyntheticRun("whole.csv", 2e6);
  RunSamples stopped = SyntheticRun("<cut>.csv", 2e6);
  stopped.operations[PhaseIndex(Operation::kListObjects)].sorted.resize(37);
  stopped.operations[PhaseIndex(Operation::kGetObject)].sorted.clear();
  stopped.operations[PhaseIndex(Operation::kRemoveObject)].sorted.clear();

  EXPECT_EQ(RenderHtml(MakeReport({complete})).find("class=\"banner\""), std::string::npos);

  const std::string html = RenderHtml(MakeReport({complete, stopped, stopped}));
  const size_t banner = html.find("<div class=\"banner\"");
  ASSERT_NE(banner, std::string::npos);
  EXPECT_LT(banner, html.find("<table>"));
  const std::string said = "&lt;cut&gt;.csv: " + DescribeRun(stopped);
  EXPECT_NE(html.find("Run 2, " + said), std::string::npos) << html.substr(banner, 400);
  EXPECT_NE(html.find("Run 3, " + said), std::string::npos);
  EXPECT_EQ(html.find("Run 1, "), std::string::npos);
  EXPECT_EQ(html.find("<cut>"), std::string::npos);
}

// Every table scrolls in its own box; a verdict's cell is classed by its verdict, which the style
// sheet marks for the verdicts that claim a difference.
TEST(PageTest, TablesScrollAndVerdictCellsAreClassedByTheirVerdict) {
  const std::string html =
      RenderHtml(MakeReport({SyntheticRun("base", 2e6), SyntheticRun("slow", 4e6),
                             SyntheticRun("fast", 1e6), SyntheticRun("few", 2e6, 5)},
                            0, Thresholds{{1.25, 1.4, std::numeric_limits<double>::infinity()}}));
  EXPECT_EQ(Count(html, "<div class=\"table-scroll\">\n<table>"), Count(html, "<table>"));
  EXPECT_EQ(Count(html, "<table>"), 6u);  // the comparison, its tail and one summary per run
  for (const char* cell :
       {"<td class=\"verdict baseline\">baseline</td>", "<td class=\"verdict slower\">slower</td>",
        "<td class=\"verdict faster\">faster</td>",
        "<td class=\"verdict too-few-calls\">too few calls</td>"}) {
    EXPECT_EQ(Count(html, cell), 5u) << cell;
  }
  for (const char* rule : {"td.slower", "td.faster", "td.mixed"}) {
    EXPECT_NE(html.find(rule), std::string::npos) << rule;
  }
  // Verdicts whose words begin alike are classed apart.
  RunSamples none;
  none.name = "none";
  const std::string alike =
      RenderHtml(MakeReport({SyntheticRun("base", 2e6), SyntheticRun("same", 2e6), none}));
  for (const char* cell :
       {"<td class=\"verdict undecided\">undecided (spread unknown: make 5 runs a side)</td>",
        "<td class=\"verdict no-calls\">no calls to compare</td>"}) {
    EXPECT_EQ(Count(alike, cell), 5u) << cell;
  }
}

// The page carries one style sheet for all its panels, and its rules for the charts name only the
// classes the charts write: none reaches into them by attribute, so none is left behind when the
// charts change how they draw. A standalone SVG carries the same rules of its own.
TEST(PageTest, OneStyleSheetWhoseChartRulesNameWhatTheChartsWrite) {
  // Seven runs use every shade of both families; the fourth stopped early and draws its stop
  // line.
  std::vector<RunSamples> runs;
  for (int k = 1; k <= 7; ++k) runs.push_back(SyntheticRun("run" + std::to_string(k), 1e6 * k));
  runs[3].operations[PhaseIndex(Operation::kGetObject)].sorted.resize(40);
  runs[3].operations[PhaseIndex(Operation::kGetObject)].in_order.resize(40);
  const Report report = MakeReport(runs);
  const std::string html = RenderHtml(report);
  const std::string svg = RenderSvg(report);
  EXPECT_EQ(Count(html, "<style>"), 1u);
  EXPECT_EQ(Count(svg, "<style>"), 1u);

  const auto style_of = [](const std::string& markup) {
    const size_t start = markup.find("<style>");
    return markup.substr(start, markup.find("</style>") - start);
  };
  // Every class the charts' elements carry, these runs' and those of sides and of a pool, which
  // draw faint members under bold pools.
  // Every answer is staged in the sides' model, which the charts only read.
  Report sides = MakeReport({runs[0], runs[1], runs[2], runs[4], runs[5], runs[6]}, 3);
  constexpr Answer kEvery[] = {Answer::kSlower,      Answer::kFaster, Answer::kEquivalent,
                               Answer::kUndecided,   Answer::kMixed,  Answer::kUnjudged,
                               Answer::kTooFewCalls, Answer::kNoCalls};
  int next = 0;
  for (int op = 0; op < kOperationCount; ++op) {
    OperationVerdict& verdict = sides.comparisons[0].operations[op];
    verdict.answer = kEvery[3 + op];  // the answers only an operation has among them
    for (QuantileRatio& r : *verdict.quantiles) r.answer = kEvery[next++ % 5];
  }
  std::set<std::string> written;
  const std::regex class_attribute("class=\"([^\"]*)\"");
  // Fleets with records, a row per client and (past a few hundred) strips, their many clients
  // drawn as a band.
  for (const std::string& drawn :
       {svg, RenderSvg(sides), RenderSvg(MakePooledReport({runs[0], runs[1], runs[2]})),
        RenderSvg(MakePooledReport(Fleet(6, 2))), RenderSvg(MakePooledReport(Fleet(400, 3)))}) {
    for (auto it = std::sregex_iterator(drawn.begin(), drawn.end(), class_attribute);
         it != std::sregex_iterator(); ++it) {
      std::istringstream names((*it)[1].str());
      for (std::string name; names >> name;) written.insert(name);
    }
  }
  for (const std::string& style : {style_of(html), style_of(svg)}) {
    EXPECT_EQ(style.find('['), std::string::npos) << "a rule selects by attribute";
    std::istringstream lines(style);
    for (std::string line; std::getline(lines, line);) {
      const size_t rule = line.find_first_not_of(' ');
      if (rule == std::string::npos || line.find('{') == std::string::npos) continue;
      const std::string selector = line.substr(rule, line.find('{') - rule);
      if (!selector.starts_with(".s3chart") && !selector.starts_with(".chart svg")) continue;
      const std::regex class_name("\\.([a-z0-9-]+)");
      for (auto it = std::sregex_iterator(selector.begin(), selector.end(), class_name);
           it != std::sregex_iterator(); ++it) {
        EXPECT_TRUE((*it)[1] == "chart" || written.contains((*it)[1]))
            << (*it)[1] << " in " << line;
      }
    }
  }
}

// A pool's page shows its clients on the wall clock and then each client's figures, folded
// away for a large fleet; every name and host from outside stays text.
TEST(PageTest, APoolShowsEachClientOnTheWallClockAndInATable) {
  std::vector<RunSamples> clients = Fleet(3, 2);
  clients[0].name = "<img src=x onerror=alert(1)>.csv";
  clients[1].record->host = "h<b>&amp;";
  RunSamples unrecorded = SyntheticRun("plain.csv", 3e6);
  unrecorded.operations[PhaseIndex(Operation::kGetObject)] = {};
  clients.push_back(unrecorded);
  const Report report = MakePooledReport(clients);
  const std::string html = RenderHtml(report);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("h<b>"), std::string::npos);

  const size_t each = html.find("<h2>Each client</h2>");
  ASSERT_NE(each, std::string::npos);
  // What the records tell is amiss stands with the pool's count, as in the text.
  const size_t failed = html.find("Failed: run-2.csv, killed by SIGKILL (exit 137)");
  ASSERT_NE(failed, std::string::npos);
  EXPECT_LT(failed, html.find("<table"));
  EXPECT_NE(html.find("The slowest (p50) is named only where its p50 lies beyond"),
            std::string::npos);
  EXPECT_LT(html.find("<h2>Between clients</h2>"), each);
  EXPECT_NE(html.find("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"s3chart timeline\"", each),
            std::string::npos);
  EXPECT_NE(html.find("<details class=\"runs\" open=\"open\">", each), std::string::npos);
  // The clients in the pool's order; the columns: name, host, exit, calls, then each operation's
  // p50 and p99.
  const auto row_of = [&](const RunSamples& client) {
    const size_t at = html.find(
        "<tr><td>" +
            std::string(client.name == clients[0].name ? "&lt;img src=x onerror=alert(1)&gt;.csv"
                                                       : client.name) +
            "</td>",
        each);
    return at == std::string::npos ? "" : html.substr(at, html.find("</tr>", at) - at);
  };
  for (size_t c = 0; c < report.clients.size(); ++c) {
    const RunSamples& client = report.clients[c];
    SCOPED_TRACE(client.name);
    const std::string row = row_of(client);
    ASSERT_NE(row, "");
    const std::string host = !client.record                       ? "–"
                             : client.record->host == "h<b>&amp;" ? "h&lt;b&gt;&amp;amp;"
                                                                  : client.record->host;
    const std::string exit = client.record ? std::to_string(client.record->exit_status) : "–";
    std::string expected = "<td>" + host + "</td><td class=\"num\">" + exit +
                           "</td><td class=\"num\">" + std::to_string(client.calls()) + "</td>";
    for (Operation op : kPhaseOrder) {
      const std::optional<Summary>& s = report.client_figures[c].of(op);
      for (const double v : {s ? s->p50 : -1, s ? s->p99 : -1}) {
        expected += "<td class=\"num\">" + (s ? FormatDuration(v) : "–") + "</td>";
      }
    }
    EXPECT_NE(row.find(expected), std::string::npos) << row;
  }

  // A large fleet's table is folded; a pool without records has its table and no timeline.
  EXPECT_NE(
      RenderHtml(MakePooledReport(Fleet(17, 1)))
          .find("<details class=\"runs\">\n<summary>Each client's figures (17 clients)</summary>"),
      std::string::npos);
  const std::string bare =
      RenderHtml(MakePooledReport({SyntheticRun("a.csv", 1e6), SyntheticRun("b.csv", 1e6)}));
  EXPECT_NE(bare.find("<h2>Each client</h2>"), std::string::npos);
  EXPECT_EQ(bare.find("timeline"), std::string::npos);
}

}  // namespace
}  // namespace s3timer::report
