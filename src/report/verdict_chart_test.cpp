#include "report/verdict_chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "report/chart.h"
#include "report/page.h"
#include "report/process_test_support.h"
#include "report/run_test_support.h"

namespace s3timer::report {
namespace {

using test_support::SyntheticRun;

double Attribute(const std::string& element, const std::string& name) {
  std::smatch m;
  const std::regex value(" " + name + "=\"([0-9.]+)\"");
  if (!std::regex_search(element, m, value)) return NAN;
  return std::stod(m[1]);
}

// The first element of the tag whose class attribute is exactly `css`, from `from` on.
std::string ElementOf(const std::string& svg, std::string_view tag, std::string_view css,
                      size_t from = 0) {
  const std::regex element("<" + std::string(tag) + " [^>]*class=\"" + std::string(css) +
                           "\"[^>]*>");
  std::smatch m;
  const std::string rest = svg.substr(from);
  if (!std::regex_search(rest, m, element)) return "";
  return m[0];
}

// One operation's group of the ratio chart: the answers' words with their classes, in order.
struct Row {
  std::string css;
  std::string words;
};
std::vector<Row> Answers(const std::string& group) {
  std::vector<Row> rows;
  const std::regex answer("class=\"answer ([a-z-]+)\">([^<]*)</text>");
  for (auto it = std::sregex_iterator(group.begin(), group.end(), answer);
       it != std::sregex_iterator(); ++it) {
    rows.push_back({(*it)[1], (*it)[2]});
  }
  return rows;
}

std::vector<std::string> Groups(const std::string& svg) {
  std::vector<std::string> groups;
  const std::string start = "<g class=\"ratio-operation\">";
  for (size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at + 1)) {
    groups.push_back(svg.substr(at, svg.find("</g>", at) - at));
  }
  return groups;
}

// Every answer a quantile can have, staged in the model the chart only reads: each row's words,
// and its mark's and bar's class, come from the answer; the mark and the bar's ends sit on the
// log axis where the ratio and the interval are, against the line at 1 and the margin's band; an
// interval beyond the axis ends at its edge in an arrow.
TEST(VerdictChartTest, EachQuantileIsDrawnOnTheLogAxisAndLabelledByItsAnswer) {
  Report report = MakeReport({SyntheticRun("a.csv", 2e6), SyntheticRun("b.csv", 2e6)});
  const double m = report.thresholds.margin;
  struct Case {
    Answer answer;
    double ratio, low, high;
    std::string words;
    std::string css;
  };
  // Per operation, its three quantiles (p99 with a hundred calls a side is never judged).
  const Case kCases[kOperationCount][2] = {
      {{Answer::kSlower, 2.0, 1.6, 2.5, "slower", "slower"},
       {Answer::kFaster, 0.5, 0.4, 0.8, "faster", "faster"}},
      {{Answer::kEquivalent, 1.02, 0.95, 1.08, "equivalent", "equivalent"},
       {Answer::kUndecided, 1.1, 0.7, 1.7, "undecided", "undecided"}},
      {{Answer::kUndecided, 1.0, 0.9, 1000, "undecided", "undecided"},
       {Answer::kUnjudged, 1.3, 1.3, 1.3, "unjudged", "unjudged"}},
      {{Answer::kFaster, 0.8, 0.7, 0.9, "faster", "faster"},
       {Answer::kSlower, 1.2, 1.15, 1.25, "slower", "slower"}},
      {{Answer::kEquivalent, 1, 0.98, 1.02, "equivalent", "equivalent"},
       {Answer::kEquivalent, 1, 0.99, 1.01, "equivalent", "equivalent"}},
  };
  for (int op = 0; op < kOperationCount; ++op) {
    OperationVerdict& verdict = report.comparisons[0].operations[op];
    ASSERT_TRUE(verdict.quantiles);
    for (int q = 0; q < 2; ++q) {
      QuantileRatio& r = (*verdict.quantiles)[q];
      r.answer = kCases[op][q].answer;
      r.ratio = kCases[op][q].ratio;
      r.low = kCases[op][q].low;
      r.high = kCases[op][q].high;
    }
    // The p90 of one run a side has no threshold by default but is judged with one here.
    verdict.answer = op == 0 ? Answer::kMixed : Answer::kUndecided;
  }
  const std::vector<VerdictChart> charts = VerdictCharts(report);
  ASSERT_EQ(charts.size(), 2u);
  const std::string svg = charts[0].body.str();
  const std::string band = ElementOf(svg, "rect", "band");
  const std::string one = ElementOf(svg, "line", "one");
  ASSERT_FALSE(band.empty());
  ASSERT_FALSE(one.empty());
  const double x_one = Attribute(one, "x1");
  const double x_margin = Attribute(band, "x") + Attribute(band, "width");
  // Where a ratio lies on the axis, as read against the line at 1 and the band's edge at 1 + m.
  const auto x_of = [&](double ratio) {
    return x_one + std::log(ratio) / std::log(1 + m) * (x_margin - x_one);
  };
  EXPECT_NEAR(Attribute(band, "x"), x_of(1 / (1 + m)), 1.0);

  const std::vector<std::string> groups = Groups(svg);
  ASSERT_EQ(groups.size(), size_t{kOperationCount});
  for (int op = 0; op < kOperationCount; ++op) {
    SCOPED_TRACE(Label(kPhaseOrder[op]));
    const std::string& group = groups[op];
    EXPECT_NE(group.find(">" + std::string(Label(kPhaseOrder[op])) + "</text>"), std::string::npos);
    const std::vector<Row> rows = Answers(group);
    ASSERT_EQ(rows.size(), 4u);  // the operation's, then one per quantile
    EXPECT_EQ(rows[0].css, op == 0 ? "mixed" : "undecided");
    EXPECT_EQ(rows[3].words, "too few calls");
    EXPECT_EQ(rows[3].css, "unjudged");
    for (int q = 0; q < 2; ++q) {
      const Case& c = kCases[op][q];
      SCOPED_TRACE(c.words);
      EXPECT_EQ(rows[1 + q].words, c.words);
      EXPECT_EQ(rows[1 + q].css, c.css);
      // The q-th mark of the group (marks are drawn row by row, p99's last).
      std::vector<double> marks;
      const std::regex mark(
          "<(?:circle cx=\"([0-9.]+)\"|path d=\"M([0-9.]+),[^\"]*\") [^>]*class=\"mark ([a-z]+)\"");
      std::vector<std::string> mark_classes;
      for (auto it = std::sregex_iterator(group.begin(), group.end(), mark);
           it != std::sregex_iterator(); ++it) {
        marks.push_back(std::stod((*it)[1].matched ? (*it)[1] : (*it)[2]));
        mark_classes.push_back((*it)[3]);
      }
      std::vector<std::string> bars;
      const std::regex bar("<line [^>]*class=\"interval ([a-z]+)\"/>");
      for (auto it = std::sregex_iterator(group.begin(), group.end(), bar);
           it != std::sregex_iterator(); ++it) {
        bars.push_back((*it)[0]);
      }
      const bool judged = c.answer != Answer::kUnjudged;
      // Marks: this row's (an arrow counts as a mark of its row, after its bar).
      size_t index = 0;
      for (int before = 0; before < q; ++before) {
        index += 1 + (kCases[op][before].high > 100 ? 1 : 0);
      }
      ASSERT_LT(index, marks.size());
      const bool arrow = c.high > 100;
      const size_t at = index + (arrow ? 1 : 0);
      EXPECT_EQ(mark_classes[at], c.css);
      EXPECT_NEAR(marks[at], x_of(c.ratio), 1.0);
      size_t bar_index = 0;
      for (int before = 0; before < q; ++before) {
        bar_index += kCases[op][before].answer != Answer::kUnjudged ? 1 : 0;
      }
      if (!judged) {
        EXPECT_EQ(bars.size(), bar_index) << "an unjudged quantile draws no interval";
        continue;
      }
      ASSERT_LT(bar_index, bars.size());
      const std::string& line = bars[bar_index];
      EXPECT_NE(line.find("interval " + c.css), std::string::npos);
      EXPECT_NEAR(Attribute(line, "x1"), x_of(c.low), 1.0);
      if (arrow) {
        // Far beyond the axis: the bar stops at the edge, where an arrow says it goes on.
        EXPECT_LT(Attribute(line, "x2"), x_of(c.high) - 100);
        EXPECT_NE(group.find("class=\"mark " + c.css + "\"/>"), std::string::npos);
      } else {
        EXPECT_NEAR(Attribute(line, "x2"), x_of(c.high), 1.0);
      }
    }
  }
  // The picture holding the charts stays well-formed XML.
  EXPECT_EQ(test_support::ParseFault("xml", RenderSvg(report)), "");
}

// The strip: per operation a row per side, each run's p50 a dot on one log axis (the baseline's
// filled, the compared side's hollow), a side of several runs pooled as a bold tick.
TEST(VerdictChartTest, TheStripShowsEachRunsMedianOnOneLogAxisPerSide) {
  const Report report = MakeReport(
      {SyntheticRun("a.csv", 1e6), SyntheticRun("b.csv", 2e6), SyntheticRun("c.csv", 4e6),
       SyntheticRun("d.csv", 8e6), SyntheticRun("e.csv", 8e6)},
      2);
  const std::vector<VerdictChart> charts = VerdictCharts(report);
  ASSERT_EQ(charts.size(), 2u);
  EXPECT_EQ(charts[1].kind, "medians");
  const std::string svg = charts[1].body.str();
  std::vector<std::pair<std::string, double>> pips;
  const std::regex pip(
      "<circle cx=\"([0-9.]+)\" cy=\"[0-9.]+\" r=\"4\" class=\"pip ([a-z0-9 ]+)\"/>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), pip); it != std::sregex_iterator();
       ++it) {
    pips.emplace_back((*it)[2], std::stod((*it)[1]));
  }
  ASSERT_EQ(pips.size(), 5u * kOperationCount);
  for (int op = 0; op < kOperationCount; ++op) {
    const auto* row = &pips[5 * op];
    EXPECT_EQ(row[0].first, "base0");
    EXPECT_EQ(row[1].first, "base1");
    EXPECT_EQ(row[2].first, "hollow comp0");
    EXPECT_EQ(row[4].first, "hollow comp2");
    // A doubling is as far as the next doubling: the axis is logarithmic and shared.
    const double doubling = row[1].second - row[0].second;
    EXPECT_GT(doubling, 20);
    EXPECT_NEAR(row[2].second - row[1].second, doubling, 1.5);
    EXPECT_NEAR(row[3].second - row[2].second, doubling, 1.5);
    EXPECT_NEAR(row[4].second, row[3].second, 0.5);
    EXPECT_NEAR(row[0].second, pips[0].second, 1.5);  // the same axis in every row
  }
  // Each side pooled, once per operation.
  size_t ticks = 0;
  for (size_t at = svg.find("class=\"median "); at != std::string::npos;
       at = svg.find("class=\"median ", at + 1)) {
    ++ticks;
  }
  EXPECT_EQ(ticks, 2u * kOperationCount);
  // A pool's strip shows its clients; a single run has no verdict to draw.
  EXPECT_EQ(
      VerdictCharts(MakePooledReport({SyntheticRun("a.csv", 1e6), SyntheticRun("b.csv", 2e6)}))
          .size(),
      1u);
  EXPECT_TRUE(VerdictCharts(MakeReport({SyntheticRun("a.csv", 1e6)})).empty());
}

// The verdict comes first: in the picture the ratio chart and the strip before the panels; on
// the page before the comparison's tables, each run's own tables folded below the charts. A
// single run keeps its table first and folds nothing.
TEST(VerdictChartTest, TheVerdictComesFirstAndEachRunsTablesAreFoldedBelowTheCharts) {
  const Report report = MakeReport({SyntheticRun("base.csv", 2e6), SyntheticRun("b2.csv", 2e6),
                                    SyntheticRun("slow.csv", 4e6), SyntheticRun("s2.csv", 4e6)},
                                   2);
  const std::string svg = RenderSvg(report);
  const size_t ratios = svg.find("<g class=\"ratios\"");
  const size_t medians = svg.find("<g class=\"medians\"");
  const size_t panel = svg.find(">listbuckets</text>", svg.find("<g transform"));
  ASSERT_NE(ratios, std::string::npos);
  EXPECT_LT(ratios, medians);
  EXPECT_LT(medians, panel);

  const std::string html = RenderHtml(report);
  const size_t first_svg = html.find("<svg ");
  EXPECT_EQ(html.find("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"s3chart ratios\""),
            first_svg);
  EXPECT_LT(first_svg, html.find("<table>"));
  const size_t details = html.find("<details class=\"runs\">");
  ASSERT_NE(details, std::string::npos);
  EXPECT_GT(details, html.rfind("s3chart panel"));
  for (const char* name : {"<h2>base.csv</h2>", "<h2>s2.csv</h2>"}) {
    EXPECT_GT(html.find(name), details) << name;
  }
  EXPECT_EQ(html.find("<script"), std::string::npos);

  const std::string single = RenderHtml(MakeReport({SyntheticRun("run.csv", 2e6)}));
  EXPECT_EQ(single.find("<details"), std::string::npos);
  EXPECT_EQ(single.find("s3chart ratios"), std::string::npos);
  EXPECT_LT(single.find("<table>"), single.find("<svg "));
}

}  // namespace
}  // namespace s3timer::report
