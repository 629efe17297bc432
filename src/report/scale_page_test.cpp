#include "report/scale_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/process_test_support.h"

namespace s3timer::report {
namespace {

// A fleet of `size` clients whose every call took `ns`, with records of their timed windows.
FleetRuns Fleet(std::string name, int64_t size, int64_t ns) {
  FleetRuns fleet{.name = std::move(name), .clients = {}};
  constexpr int64_t kInstant = 1'797'890'366'000'000'000;
  for (int64_t i = 0; i < size; ++i) {
    RunSamples run;
    run.name = "run-" + std::to_string(i) + ".csv";
    for (OperationSamples& samples : run.operations) {
      samples.sorted.assign(100, ns);
      samples.in_order = samples.sorted;
      samples.first = ns;
    }
    run.record = ClientRecord{.index = i,
                              .host = "h",
                              .start_ns = kInstant,
                              .end_ns = kInstant + 10'000'000'000,
                              .exit_status = 0,
                              .fleet_size = size,
                              .first_row_ns = kInstant + 1'000'000'000,
                              .last_row_ns = kInstant + 1'000'000'000 + 500 * ns};
    fleet.clients.push_back(std::move(run));
  }
  return fleet;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ScalePageTest, TheChartsMarkTheKneeAndTheIntervalsAndNamesFromOutsideStayText) {
  std::vector<FleetRuns> fleets;
  for (const auto& [size, ns] : {std::pair{1, 1'000'000}, {2, 1'000'000}, {4, 3'000'000}}) {
    for (int64_t jitter : {-20'000, 0, 20'000}) fleets.push_back(Fleet("f", size, ns + jitter));
  }
  // Left out, so that its name reaches the notes.
  FleetRuns hostile = Fleet("<b>&\"x\"</b>", 3, 1'000'000);
  hostile.clients.pop_back();
  fleets.push_back(std::move(hostile));
  const Scale scale = MakeScale(std::move(fleets));

  const std::string svg = RenderScaleSvg(scale);
  EXPECT_EQ(test_support::ParseFault("xml", svg), "");
  // A knee at 2 clients on each operation's chart; intervals on every size of every chart.
  EXPECT_EQ(Count(svg, ">knee: 2<"), 5u);
  EXPECT_GE(Count(svg, "class=\"spread base0\""), 3u * 5 * 3);

  const std::string html = RenderScaleHtml(scale);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;&amp;&quot;x&quot;&lt;/b&gt;: expected 3, found 2"),
            std::string::npos);
  EXPECT_EQ(Count(html, "<svg"), 6u);
  // The tables as tables, each in its box, with the figures' columns right-aligned: one per
  // operation, the calls per second and the knees.
  EXPECT_EQ(Count(html, "<div class=\"table-scroll\">\n<table>"), 7u);
  EXPECT_NE(html.find("<th class=\"num\">clients</th>"), std::string::npos);
  EXPECT_EQ(html.find("<pre"), std::string::npos);

  // One repeat each: no bars, and no knee to mark.
  const Scale single = MakeScale({Fleet("a", 1, 1'000'000), Fleet("b", 2, 3'000'000)});
  const std::string lone = RenderScaleSvg(single);
  EXPECT_EQ(Count(lone, "class=\"spread"), 0u);
  EXPECT_EQ(Count(lone, ">knee:"), 0u);
}

}  // namespace
}  // namespace s3timer::report
