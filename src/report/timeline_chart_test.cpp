#include "report/timeline_chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "report/chart.h"
#include "report/process_test_support.h"
#include "report/run_test_support.h"
#include "report/units.h"

namespace s3timer::report {
namespace {

using test_support::SyntheticRun;

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kEpoch = 1'797'890'366 * kSecond;

// A client with its record: on the wall clock in seconds after kEpoch; rows' times where given.
RunSamples Client(int64_t index, std::string host, double start, double end,
                  std::optional<std::pair<double, double>> rows = std::nullopt, int exit = 0) {
  RunSamples run = SyntheticRun("run-" + std::to_string(index) + ".csv", 2e6);
  const auto at = [](double s) { return kEpoch + static_cast<int64_t>(std::llround(s * 1e9)); };
  run.record = ClientRecord{.index = index,
                            .host = std::move(host),
                            .start_ns = at(start),
                            .end_ns = at(end),
                            .exit_status = exit};
  if (rows) {
    run.record->first_row_ns = at(rows->first);
    run.record->last_row_ns = at(rows->second);
  }
  return run;
}

std::string Timeline(const std::vector<RunSamples>& clients) {
  const std::optional<Markup> svg = UnstyledTimeline(MakePooledReport(clients));
  return svg ? svg->str() : "";
}

struct Box {
  double x = NAN, y = NAN, width = NAN, height = NAN;
  std::string css;
};

// Every <rect> with a class, in document order.
std::vector<Box> Rects(const std::string& svg) {
  std::vector<Box> boxes;
  const std::regex rect(
      "<rect x=\"([0-9.]+)\" y=\"([0-9.]+)\" width=\"([0-9.]+)\" height=\"([0-9.]+)\" "
      "class=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator();
       ++it) {
    boxes.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                     std::stod((*it)[4]), (*it)[5]});
  }
  return boxes;
}

std::vector<Box> RectsOf(const std::string& svg, std::string_view css_prefix) {
  std::vector<Box> found;
  for (const Box& box : Rects(svg)) {
    if (box.css.starts_with(css_prefix)) found.push_back(box);
  }
  return found;
}

Box PlotFrame(const std::string& svg) {
  const std::vector<Box> frames = RectsOf(svg, "frame");
  return frames.size() == 1 ? frames[0] : Box{};
}

// The three stages lie where the record puts them on an axis from the first start to the last
// end: set-up up to the first row less the first call's own latency (of the first phase that
// has calls), timed calls to the last row, removal to the end.
TEST(TimelineTest, EachStageLiesWhereTheRecordPutsIt) {
  RunSamples first = Client(1, "n", 0, 4, {{1.0, 3.0}});
  // Its first timed call took 0.2 s: the timed calls began at 0.8 s.
  first.operations[PhaseIndex(Operation::kListBuckets)].first = kSecond / 5;
  // Without a listbuckets phase, the first call is putobject's.
  RunSamples second = Client(2, "n", 0.5, 5, {{2.0, 4.5}});
  second.operations[PhaseIndex(Operation::kListBuckets)] = {};
  second.operations[PhaseIndex(Operation::kPutObject)].first = kSecond / 2;

  const std::string svg = Timeline({first, second});
  const Box frame = PlotFrame(svg);
  ASSERT_FALSE(std::isnan(frame.x)) << svg;
  const auto x = [&](double seconds) { return frame.x + seconds / 5 * frame.width; };
  const std::vector<Box> stages = RectsOf(svg, "stage ");
  ASSERT_EQ(stages.size(), 6u + 3u);  // the legend's three patches first
  const struct {
    std::string css;
    double from, to;
  } kExpected[] = {{"stage setup", 0, 0.8},   {"stage timed", 0.8, 3},   {"stage removal", 3, 4},
                   {"stage setup", 0.5, 1.5}, {"stage timed", 1.5, 4.5}, {"stage removal", 4.5, 5}};
  for (size_t i = 0; i < std::size(kExpected); ++i) {
    SCOPED_TRACE(i);
    const Box& box = stages[3 + i];
    EXPECT_EQ(box.css, kExpected[i].css);
    EXPECT_NEAR(box.x, x(kExpected[i].from), 0.11);
    EXPECT_NEAR(box.x + box.width, x(kExpected[i].to), 0.11);
    EXPECT_GE(box.y, frame.y);
    EXPECT_LE(box.y + box.height, frame.y + frame.height + 0.05);
  }
  // One row under the other.
  EXPECT_GT(stages[6].y, stages[3].y + stages[3].height - 0.05);

  // The stages as StagesOf gives them, the first call past the start clamped to it.
  RunSamples early = Client(3, "n", 0, 4, {{0.1, 3.0}});
  early.operations[PhaseIndex(Operation::kListBuckets)].first = kSecond / 2;
  const ClientStages s = StagesOf(early);
  EXPECT_TRUE(s.rows_known);
  EXPECT_EQ(s.timed_start, s.start);
  EXPECT_EQ(s.timed_end, kEpoch + 3 * kSecond);
}

// A record without the rows' times is one bar of its own kind from start to end; a failed
// client's bar is outlined, marked beside it, and its tooltip gives its status, signal and all.
TEST(TimelineTest, AWholeRunWithoutRowTimesAndAFailedClientReadApart) {
  const std::string svg = Timeline({Client(1, "n", 0, 4, {{1, 3}}), Client(2, "n", 1, 3),
                                    Client(3, "n", 0, 2, {{0.5, 1.5}}, 143)});
  const Box frame = PlotFrame(svg);
  const std::vector<Box> process = RectsOf(svg, "stage process");
  ASSERT_EQ(process.size(), 2u);  // the legend's and client 2's
  EXPECT_NEAR(process[1].x, frame.x + frame.width / 4, 0.11);
  EXPECT_NEAR(process[1].width, frame.width / 2, 0.11);
  EXPECT_EQ(RectsOf(svg, "stage setup").size(), 1u + 2u);

  const std::vector<Box> outlined = RectsOf(svg, "stage timed failed");
  ASSERT_EQ(outlined.size(), 2u);  // the legend's and client 3's
  EXPECT_EQ(RectsOf(svg, "stage setup failed").size(), 1u);
  EXPECT_EQ(RectsOf(svg, "stage removal failed").size(), 1u);
  const std::vector<Box> marks = RectsOf(svg, "failed-mark");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_GT(marks[0].x, frame.x + frame.width);
  EXPECT_NEAR(marks[0].y, outlined[1].y, 0.05);
  EXPECT_NE(svg.find("<g class=\"client failed\">\n<title>client 3 (run-3.csv) on n: set-up "),
            std::string::npos);
  EXPECT_NE(svg.find("; exit 143 (signal 15)</title>"), std::string::npos);
  EXPECT_NE(svg.find(">exit 143</text>"), std::string::npos);
  EXPECT_NE(svg.find("client 2 (run-2.csv) on n: ran 2.00 s (no row times); exit 0</title>"),
            std::string::npos);

  // Without a failure nothing is marked, nor named in the legend.
  const std::string fine = Timeline({Client(1, "n", 0, 4, {{1, 3}})});
  EXPECT_EQ(fine.find("failed"), std::string::npos);
  EXPECT_EQ(fine.find("process"), std::string::npos);
}

// Several hosts: each host's clients together (hosts and indexes in order), a label per group and
// a rule between groups; one host needs neither. A hostile host stays text.
TEST(TimelineTest, RowsAreGroupedByHost) {
  const std::vector<RunSamples> clients = {
      Client(1, "node-b", 0, 4, {{1, 3}}), Client(2, "node-a", 0, 4, {{1, 3}}),
      Client(3, "node-b", 0, 4, {{1, 3}}), Client(4, "<node&a>", 0, 4, {{1, 3}})};
  const std::string svg = Timeline(clients);
  EXPECT_EQ(test_support::ParseFault("xml", svg), "");
  std::vector<std::string> order;
  const std::regex title("<title>client ([0-9]+) ");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), title); it != std::sregex_iterator();
       ++it) {
    order.push_back((*it)[1]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"4", "2", "1", "3"}));
  for (const char* label : {">&lt;node&amp;a&gt;</text>", ">node-a</text>", ">node-b</text>"}) {
    EXPECT_NE(svg.find("class=\"host\">" + std::string(label).substr(1)), std::string::npos)
        << label;
  }
  const std::regex rule("<line [^>]*class=\"host-rule\"");
  EXPECT_EQ(
      std::distance(std::sregex_iterator(svg.begin(), svg.end(), rule), std::sregex_iterator()), 2);

  const std::string one = Timeline({clients[0], clients[2]});
  EXPECT_EQ(one.find("class=\"host"), std::string::npos);
}

// No two of the timeline's texts overlap, however long the hosts, large the indexes or many the
// groups: each text's box from its font size (the style sheet's) and a generous width a glyph.
TEST(TimelineTest, NoTextsCollide) {
  const std::map<std::string, double> kFont = {{"title", 17},    {"legend", 12}, {"host", 12},
                                               {"tick", 11},     {"axis", 12},   {"note", 12},
                                               {"exit-note", 11}};
  struct Label {
    double left, right, top, bottom;
    std::string text;
  };
  const auto labels_of = [&](const std::string& svg) {
    std::vector<Label> labels;
    const std::regex text(
        R"re(<text x="([0-9.]+)" y="([0-9.]+)"(?: text-anchor="([a-z]+)")? class="([a-z-]+)">([^<]*)</text>)re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
         ++it) {
      const double x = std::stod((*it)[1]);
      const double y = std::stod((*it)[2]);
      const double font = kFont.at((*it)[4]);
      const double width = 0.62 * font * static_cast<double>(DisplayWidth((*it)[5].str()));
      const double left = (*it)[3] == "end" ? x - width : (*it)[3] == "middle" ? x - width / 2 : x;
      labels.push_back({left, left + width, y - 0.8 * font, y + 0.2 * font, (*it)[5]});
    }
    return labels;
  };
  const auto fleet = [](int count, int hosts, int64_t first_index) {
    std::vector<RunSamples> clients;
    for (int k = 0; k < count; ++k) {
      clients.push_back(Client(first_index + k,
                               "a-rather-long-host-name-" + std::to_string(k % hosts), 0.1 * k, 10,
                               {{2, 8}}, k % 2 == 0 ? 143 : 0));
    }
    return clients;
  };
  for (const auto& [count, hosts, first_index] :
       {std::tuple{6, 2, int64_t{1'234'567}}, std::tuple{22, 22, int64_t{1}},
        std::tuple{100, 50, int64_t{1}}}) {
    SCOPED_TRACE(std::to_string(count) + " clients on " + std::to_string(hosts) + " hosts");
    const std::vector<Label> labels = labels_of(Timeline(fleet(count, hosts, first_index)));
    ASSERT_GT(labels.size(), 8u);
    for (size_t i = 0; i < labels.size(); ++i) {
      EXPECT_GE(labels[i].left, 0) << labels[i].text;
      EXPECT_LE(labels[i].right, 600) << labels[i].text;
      for (size_t j = 0; j < i; ++j) {
        const Label& a = labels[i];
        const Label& b = labels[j];
        EXPECT_FALSE(a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
            << "\"" << a.text << "\" and \"" << b.text << "\"";
      }
    }
  }
}

// A large fleet keeps a row each, thinned but never below a pixel nor past the chart's room;
// past kMostTimelineRows the chart turns into strips of the stages. Without any record there is
// no timeline at all, on the page or in the picture.
TEST(TimelineTest, LargeFleetsThinTheirRowsThenTurnToStrips) {
  const auto fleet = [](size_t count, int exit_every) {
    std::vector<RunSamples> clients;
    for (size_t k = 1; k <= count; ++k) {
      clients.push_back(Client(static_cast<int64_t>(k), "h" + std::to_string(k % 3), 0.01 * k,
                               3 + 0.01 * k, {{1, 2}}, k % exit_every == 0 ? 137 : 0));
    }
    return clients;
  };
  double last_height = 0;
  for (const size_t count : {size_t{10}, size_t{100}, kMostTimelineRows}) {
    SCOPED_TRACE(count);
    const std::string svg = Timeline(fleet(count, 7));
    const Box frame = PlotFrame(svg);
    std::vector<Box> timed = {Box{}};  // in place of the legend's patches
    for (const Box& box : RectsOf(svg, "stage timed")) {
      if (box.y >= frame.y) timed.push_back(box);
    }
    ASSERT_EQ(timed.size(), count + 1);
    EXPECT_LE(frame.height, 400);
    for (size_t i = 1; i < timed.size(); ++i) {
      EXPECT_GE(timed[i].height, 1);
      EXPECT_GE(timed[i].y, frame.y);
      EXPECT_LE(timed[i].y + timed[i].height, frame.y + frame.height + 0.05);
      if (i > 1) {
        EXPECT_GE(timed[i].y, timed[i - 1].y + timed[i - 1].height - 0.05);
      }
    }
    EXPECT_GT(frame.height, last_height * 0.8);
    last_height = frame.height;
  }
  const std::string strips = Timeline(fleet(kMostTimelineRows + 1, 7));
  EXPECT_EQ(strips.find("<g class=\"client"), std::string::npos);
  EXPECT_GT(RectsOf(strips, "stage bin timed").size(), 0u);
  EXPECT_GT(RectsOf(strips, "stage bin setup").size(), 0u);
  EXPECT_NE(strips.find(">51 failed (exit not 0)</text>"), std::string::npos);
  EXPECT_LT(strips.size(), 60'000u);

  std::vector<RunSamples> unrecorded = fleet(3, 7);
  for (RunSamples& client : unrecorded) client.record.reset();
  const Report report = MakePooledReport(unrecorded);
  EXPECT_FALSE(ClientTimeline(report));
  EXPECT_EQ(RenderSvg(report).find("timeline"), std::string::npos);
  EXPECT_NE(RenderSvg(MakePooledReport(fleet(3, 7))).find("<g class=\"timeline\""),
            std::string::npos);
}

}  // namespace
}  // namespace s3timer::report
