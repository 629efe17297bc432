#include "report/page.h"

#include <gtest/gtest.h>

#include <limits>

#include <string>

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
  for (const char* cell : {"<td class=\"verdict no-clear-difference\">no clear difference</td>",
                           "<td class=\"verdict no-calls\">no calls to compare</td>"}) {
    EXPECT_EQ(Count(alike, cell), 5u) << cell;
  }
}

}  // namespace
}  // namespace s3timer::report
