#include "report/page.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>
#include <string>

#include "report/chart.h"
#include "report/run_test_support.h"

namespace s3timer::report {
namespace {

using test_support::SyntheticRun;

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
  for (const std::string& drawn :
       {svg, RenderSvg(sides), RenderSvg(MakePooledReport({runs[0], runs[1], runs[2]}))}) {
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

}  // namespace
}  // namespace s3timer::report
