#include "report/chart.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string_view>
#include <utility>
#include <vector>

#include "report/page.h"
#include "report/process_test_support.h"
#include "report/run_reader.h"
#include "report/run_test_support.h"

namespace s3timer::report {
namespace {

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t channels = 0;          // 3 (RGB) or 4 (RGBA)
  std::vector<uint8_t> pixels;  // row after row
};

uint32_t BigEndian(const std::string& bytes, size_t at) {
  return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(bytes[at + 3])};
}

// Decodes the 8-bit RGB or RGBA, non-interlaced PNG that rsvg-convert writes; nothing more.
std::optional<Image> DecodePng(const std::string& png) {
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  Image image;
  std::string compressed;
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t length = BigEndian(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (at + 12 + length > png.size()) return std::nullopt;
    if (type == "IHDR") {
      image.width = BigEndian(png, at + 8);
      image.height = BigEndian(png, at + 12);
      if (png[at + 16] != 8 || png[at + 20] != 0) return std::nullopt;
      if (png[at + 17] == 2) image.channels = 3;
      if (png[at + 17] == 6) image.channels = 4;
    } else if (type == "IDAT") {
      compressed += png.substr(at + 8, length);
    }
    at += 12 + length;
  }
  if (image.channels == 0) return std::nullopt;
  const size_t bpp = image.channels;
  const size_t stride = size_t{image.width} * bpp;
  std::vector<uint8_t> raw((stride + 1) * image.height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                 compressed.size()) != Z_OK ||
      raw_size != raw.size()) {
    return std::nullopt;
  }
  image.pixels.resize(stride * image.height);
  for (size_t y = 0; y < image.height; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    uint8_t* row = &image.pixels[y * stride];
    const uint8_t* up = y > 0 ? &image.pixels[(y - 1) * stride] : nullptr;
    for (size_t x = 0; x < stride; ++x) {
      const int a = x >= bpp ? row[x - bpp] : 0;
      const int b = up ? up[x] : 0;
      const int c = up && x >= bpp ? up[x - bpp] : 0;
      int predicted = 0;
      switch (filter) {
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          break;
      }
      row[x] = static_cast<uint8_t>(in[x] + predicted);
    }
  }
  return image;
}

// Pixels within a small distance of the colour: the middle of a 2-pixel curve is drawn in it.
int CountNear(const Image& image, uint32_t rgb) {
  int count = 0;
  for (size_t i = 0; i + 2 < image.pixels.size(); i += image.channels) {
    const int dr = image.pixels[i] - static_cast<int>((rgb >> 16) & 0xFF);
    const int dg = image.pixels[i + 1] - static_cast<int>((rgb >> 8) & 0xFF);
    const int db = image.pixels[i + 2] - static_cast<int>(rgb & 0xFF);
    if (dr * dr + dg * dg + db * db < 300) ++count;
  }
  return count;
}

// Each run against the first: the first in the baseline's first shade, the second in the
// compared side's.
constexpr uint32_t kFirstRunColour = 0x0072B2;
constexpr uint32_t kSecondRunColour = 0xA8387E;

// Renders the SVG with rsvg-convert and decodes the PNG; rsvg-convert must not complain.
std::optional<Image> Rendered(const std::string& svg) {
  const test_support::TemporaryDirectory scratch;
  const std::string& directory = scratch.path();
  std::ofstream(directory + "/chart.svg") << svg;
  const test_support::Finished rendered = test_support::RunProgram(
      {RSVG_CONVERT, "-o", directory + "/chart.png", directory + "/chart.svg"}, "", directory);
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_EQ(rendered.err, "");  // rsvg-convert warns on stderr about what it cannot parse
  return DecodePng(test_support::Slurp(directory + "/chart.png"));
}

struct Box {
  double left, top, width, height;
};

// The plot frames of a panel in document order: the percentile chart's, then the call order's.
std::vector<Box> Frames(const std::string& svg) {
  std::vector<Box> frames;
  const std::regex frame(
      "<rect x=\"([0-9.]+)\" y=\"([0-9.]+)\" width=\"([0-9.]+)\" height=\"([0-9.]+)\" "
      "class=\"frame\"/>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), frame); it != std::sregex_iterator();
       ++it) {
    frames.push_back(
        {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  }
  return frames;
}

// The topmost row in the columns [x0, x1) where the colour is drawn, or nothing.
std::optional<uint32_t> TopmostRow(const Image& image, uint32_t rgb, double x0, double x1,
                                   const Box& within) {
  for (uint32_t y = static_cast<uint32_t>(within.top); y < within.top + within.height; ++y) {
    for (uint32_t x = static_cast<uint32_t>(x0); x < x1; ++x) {
      const size_t i = (size_t{y} * image.width + x) * image.channels;
      const int dr = image.pixels[i] - static_cast<int>((rgb >> 16) & 0xFF);
      const int dg = image.pixels[i + 1] - static_cast<int>((rgb >> 8) & 0xFF);
      const int db = image.pixels[i + 2] - static_cast<int>(rgb & 0xFF);
      if (dr * dr + dg * dg + db * db < 300) return y;
    }
  }
  return std::nullopt;
}

// Two runs alike but for three calls of the second, ten times slower: the tail must separate in
// the percentile chart, and the three calls must stand out at their places in the call order.
TEST(ChartTest, ASlowTailSeparatesAndStallsShowWhereTheyHappened) {
  ASSERT_STRNE(RSVG_CONVERT, "") << "rsvg-convert not found: install librsvg2-bin";
  RunSamples tail = test_support::SyntheticRun("tail.csv", 1e6);
  test_support::SlowDown(tail, {30, 60, 90}, 10);
  const Report report = MakeReport({test_support::SyntheticRun("even.csv", 1e6), tail});
  const std::vector<std::string> panels = RenderPanels(report);
  ASSERT_EQ(panels.size(), size_t{kOperationCount});
  const std::vector<Box> frames = Frames(panels[0]);
  ASSERT_EQ(frames.size(), 2u);
  const std::optional<Image> image = Rendered(panels[0]);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 600u);

  // On the nines axis a hundred calls take 2 nines and the maximum's step half a nine more.
  const Box& percentiles = frames[0];
  const auto x_at = [&](double nines) {
    return percentiles.left + nines / 2.5 * percentiles.width;
  };
  // p98 to p99: the even run stays near its median, the tail run is ten times higher.
  const std::optional<uint32_t> even_top =
      TopmostRow(*image, kFirstRunColour, x_at(1.75), x_at(1.95), percentiles);
  const std::optional<uint32_t> tail_top =
      TopmostRow(*image, kSecondRunColour, x_at(1.75), x_at(1.95), percentiles);
  ASSERT_TRUE(even_top && tail_top);
  EXPECT_GT(static_cast<int>(*even_top) - static_cast<int>(*tail_top), 60);
  // Below p50 the curves lie on one another: the later one is drawn over the earlier.
  const std::optional<uint32_t> tail_middle =
      TopmostRow(*image, kSecondRunColour, x_at(0.05), x_at(0.25), percentiles);
  ASSERT_TRUE(tail_middle);
  EXPECT_GT(static_cast<int>(*tail_middle) - static_cast<int>(*tail_top), 60);

  // In the call order the tail run's high points sit at calls 30, 60 and 90 and nowhere else.
  const Box& order = frames[1];
  const auto call_x = [&](double call) { return order.left + (call - 0.5) / 100 * order.width; };
  const double high = order.top + order.height / 3;  // well above the median's band
  for (int call = 1; call <= 100; ++call) {
    const std::optional<uint32_t> top =
        TopmostRow(*image, kSecondRunColour, call_x(call) - 1, call_x(call) + 1, order);
    ASSERT_TRUE(top) << call;
    const bool stall = call == 30 || call == 60 || call == 90;
    EXPECT_EQ(*top < high, stall) << "call " << call;
  }

  // The whole picture holds the five panels in two columns: both runs' colours in quantity.
  const std::optional<Image> whole = Rendered(RenderSvg(report));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 1200u);
  EXPECT_GT(CountNear(*whole, kFirstRunColour), 5 * CountNear(*image, kFirstRunColour) * 8 / 10);
  EXPECT_GT(CountNear(*whole, kSecondRunColour), 5 * CountNear(*image, kSecondRunColour) * 8 / 10);
}

// The k-th panel's text of its run legends: what each entry says.
std::vector<std::string> LegendTexts(const std::string& svg) {
  std::vector<std::string> texts;
  const std::regex legend("class=\"legend\">([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), legend); it != std::sregex_iterator();
       ++it) {
    texts.push_back((*it)[1]);
  }
  return texts;
}

TEST(ChartTest, EachPanelGivesEveryRunsCallsAndMarksAPhaseThatStoppedEarly) {
  // The second run stopped in its second phase, after 49 calls of it.
  std::vector<std::vector<int64_t>> phases = {std::vector<int64_t>(100, 2'000'000),
                                              std::vector<int64_t>(49, 3'000'000)};
  RunReader reader("results/b/run2.csv");
  ASSERT_TRUE(reader.Feed(test_support::CsvOf(phases)));
  Result<RunSamples> early = std::move(reader).Finish();
  ASSERT_TRUE(early) << early.error().text();
  const std::vector<std::string> panels =
      RenderPanels(MakeReport({test_support::SyntheticRun("results/a/run1.csv", 1e6), *early}));
  const struct {
    Operation op;
    std::vector<std::string> legend;
    bool stop_line;
  } kCases[] = {
      {Operation::kListBuckets, {"1  run1.csv (100 calls)", "2  run2.csv (100 calls)"}, false},
      {Operation::kPutObject,
       {"1  run1.csv (100 calls)", "2  run2.csv (stopped early: 49 of 100 calls)"},
       true},
      {Operation::kGetObject,
       {"1  run1.csv (100 calls)", "2  run2.csv (no calls: stopped early)"},
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Label(c.op));
    const std::string& panel = panels[PhaseIndex(c.op)];
    EXPECT_NE(panel.find(">" + std::string(Label(c.op)) + "</text>"), std::string::npos);
    EXPECT_EQ(LegendTexts(panel), c.legend);
    // The call order ends at a dashed line in the stopped run's colour, and says so.
    EXPECT_EQ(panel.find("class=\"stop comp0\"") != std::string::npos, c.stop_line);
    EXPECT_EQ(panel.find("run 2 stopped after call 49") != std::string::npos, c.stop_line);
  }

  // With two sides, each run says which one it is on, and a side of several runs has its pool.
  const std::vector<std::string> sides = RenderPanels(MakeReport(
      {test_support::SyntheticRun("a.csv", 1e6), test_support::SyntheticRun("b.csv", 1e6),
       test_support::SyntheticRun("c.csv", 2e6)},
      2));
  EXPECT_EQ(LegendTexts(sides[0]),
            (std::vector<std::string>{
                "1  baseline a.csv (100 calls)", "2  baseline b.csv (100 calls)",
                "3  compared c.csv (100 calls)", "baseline, 2 runs (200 calls, pooled)"}));

  // A pooled run has no call order to draw: its p50 stands for it, and the panel says so.
  const RunSamples runs[] = {test_support::SyntheticRun("a.csv", 1e6),
                             test_support::SyntheticRun("b.csv", 2e6)};
  const std::vector<std::string> pooled =
      RenderPanels(MakeReport({MergeRuns(runs, "merged: x/a.csv y/b.csv")}));
  EXPECT_EQ(LegendTexts(pooled[0]),
            std::vector<std::string>{"merged: a.csv b.csv (200 calls, pooled)"});
  EXPECT_NE(pooled[0].find("bold: the pooled p50 (no one call order)"), std::string::npos);
  EXPECT_NE(pooled[0].find("class=\"median base0\""), std::string::npos);
  EXPECT_EQ(pooled[0].find("class=\"dot base0\""), std::string::npos);
}

// The classes of the elements of one kind ("curve", "trace", "median") in a panel, in drawing
// order, the kind itself left out.
std::vector<std::string> ClassesOf(const std::string& svg, std::string_view kind) {
  std::vector<std::string> found;
  const std::regex classes("class=\"" + std::string(kind) + " ([^\"]*)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), classes);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// The sides read apart by colour family and by dashes, a side's pool bold over its runs' faint
// curves; each run against the first puts the first in the baseline's family; a pool draws its
// clients faint beside it, in the call order too, where a pool's p50 stands for its calls.
TEST(ChartTest, SidesAndPoolsAreDrawnAsFamiliesWithTheirPoolsBoldOverTheirMembers) {
  using test_support::SyntheticRun;
  const std::vector<RunSamples> four = {SyntheticRun("a.csv", 1e6), SyntheticRun("b.csv", 1.1e6),
                                        SyntheticRun("c.csv", 2e6), SyntheticRun("d.csv", 2.2e6)};
  const struct {
    std::string name;
    Report report;
    std::vector<std::string> curves;  // of the percentile chart, and the legend's swatches first
    std::vector<std::string> traces;
    std::vector<std::string> medians;
  } kCases[] = {
      {"two against two",
       MakeReport(four, 2),
       {"base0 faint", "base1 faint", "comp0 faint dashed", "comp1 faint dashed", "base0 pooled",
        "comp0 pooled dashed"},
       {"base0 faint", "base1 faint", "comp0 faint dashed", "comp1 faint dashed"},
       {"base0 pooled", "comp0 pooled dashed"}},
      {"each against the first",
       MakeReport({four[0], four[1], four[2]}),
       {"base0", "comp0 dashed", "comp1 dashed"},
       {"base0", "comp0 dashed", "comp1 dashed"},
       {}},
      {"a pool of three clients",
       MakePooledReport({four[0], four[1], four[2]}),
       {"base0 faint", "base1 faint", "base2 faint", "base0 pooled"},
       {"base0 faint", "base1 faint", "base2 faint"},
       {"base0 pooled"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::string& panel : RenderPanels(c.report)) {
      std::vector<std::string> curves = ClassesOf(panel, "curve");
      // The legend's swatches, one per entry (a pool's clients share one), come first.
      const size_t legend = c.report.clients.empty() ? c.curves.size() : 2;
      ASSERT_EQ(curves.size(), legend + c.curves.size());
      curves.erase(curves.begin(), curves.begin() + static_cast<std::ptrdiff_t>(legend));
      EXPECT_EQ(curves, c.curves);
      EXPECT_EQ(ClassesOf(panel, "trace"), c.traces);
      EXPECT_EQ(ClassesOf(panel, "median"), c.medians);
      EXPECT_EQ(panel.find("no single call order"), std::string::npos);
    }
  }
}

// The lowest and highest y of a path's or a polyline's points.
std::pair<double, double> VerticalExtent(std::string_view points) {
  double low = INFINITY;
  double high = -INFINITY;
  const std::string text(points);
  const std::regex point(",([0-9.]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), point);
       it != std::sregex_iterator(); ++it) {
    low = std::min(low, std::stod((*it)[1]));
    high = std::max(high, std::stod((*it)[1]));
  }
  return {low, high};
}

// The attribute `name` of the first element whose class is exactly `css`, from `from` on.
std::string AttributeOf(const std::string& svg, std::string_view css, std::string_view name,
                        size_t& from) {
  const size_t at = svg.find("class=\"" + std::string(css) + "\"", from);
  if (at == std::string::npos) return "";
  const size_t start = svg.rfind('<', at);
  const std::string element = svg.substr(start, svg.find('>', at) - start);
  from = at + 1;
  const size_t value = element.find(" " + std::string(name) + "=\"");
  if (value == std::string::npos) return "";
  const size_t begin = value + name.size() + 3;
  return element.substr(begin, element.find('"', begin) - begin);
}

// A pool draws each client faint up to a few dozen; past that, their range as one band in each
// chart, named in the legend, spanning every client's calls (the pool's curve's range, on the
// latency axis both charts share), and the panel stays small.
TEST(ChartTest, APoolOfManyClientsDrawsTheirRangeInPlaceOfACurveEach) {
  const auto pool = [](int count) {
    std::vector<RunSamples> clients;
    for (int k = 1; k <= count; ++k) {
      clients.push_back(test_support::SyntheticRun("c" + std::to_string(k) + ".csv",
                                                   1e6 * (1 + k / 10.0), k == 7 ? 60 : 100));
    }
    return MakePooledReport(clients);
  };
  const auto count_of = [](const std::vector<std::string>& classes, std::string_view part) {
    return std::ranges::count_if(classes,
                                 [&](const std::string& c) { return c.find(part) != c.npos; });
  };
  for (const int count : {64, 65, 300}) {
    SCOPED_TRACE(count);
    const bool band = count > 64;
    const std::vector<std::string> panels = RenderPanels(pool(count));
    for (const std::string& panel : panels) {
      EXPECT_EQ(count_of(ClassesOf(panel, "curve"), "faint"), band ? 0 : count + 1);
      EXPECT_EQ(count_of(ClassesOf(panel, "trace"), "faint"), band ? 0 : count);
      EXPECT_EQ(panel.find("class=\"base0 range\"") == std::string::npos, !band);
      if (!band) continue;
      EXPECT_NE(panel.find(">the " + std::to_string(count) +
                           " clients' range, min to max (over 64, not drawn each)</text>"),
                std::string::npos);
      EXPECT_LT(panel.size(), 80'000u);
      size_t from = 0;
      EXPECT_NE(AttributeOf(panel, "base0 range", "width", from), "");  // the legend's patch
      const std::string percentiles = AttributeOf(panel, "base0 range", "d", from);
      const std::string pooled = AttributeOf(panel, "curve base0 pooled", "points", from);
      const std::string order = AttributeOf(panel, "base0 range", "d", from);
      ASSERT_FALSE(percentiles.empty() || pooled.empty() || order.empty());
      EXPECT_TRUE(percentiles.ends_with("Z") && order.ends_with("Z"));
      const std::vector<Box> frames = Frames(panel);
      ASSERT_EQ(frames.size(), 2u);
      const auto [low, high] = VerticalExtent(percentiles);
      const auto [pool_low, pool_high] = VerticalExtent(pooled);
      EXPECT_NEAR(low, pool_low, 0.11);
      EXPECT_NEAR(high, pool_high, 0.11);
      const auto [order_low, order_high] = VerticalExtent(order);
      const auto share = [](double y, const Box& frame) { return (y - frame.top) / frame.height; };
      EXPECT_NEAR(share(order_low, frames[1]), share(low, frames[0]), 0.002);
      EXPECT_NEAR(share(order_high, frames[1]), share(high, frames[0]), 0.002);
    }
    // Client 7 stopped early in every phase: the band's chart counts it.
    if (band) {
      EXPECT_NE(panels[0].find(">1 of the clients stopped early</text>"), std::string::npos);
    }
  }
}

// The baselines (y) of the SVG's <text> elements of the class, in document order.
std::vector<double> TextBaselines(const std::string& svg, std::string_view text_class) {
  std::vector<double> baselines;
  const std::string marker = "class=\"" + std::string(text_class) + "\"";
  for (size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
    const std::string element = svg.substr(at, svg.find('>', at) - at);
    const size_t y = element.find(" y=\"");
    if (element.find(marker) == std::string::npos || y == std::string::npos) continue;
    baselines.push_back(std::stod(element.substr(y + 4)));
  }
  return baselines;
}

// What the page needs of the panels: each a whole scalable SVG of the same size, readable text,
// and colours from classes that a dark scheme can change.
TEST(ChartTest, PanelsAreSelfContainedScalableAndFollowTheColourScheme) {
  const Report report = MakeReport(
      {test_support::SyntheticRun("a.csv", 1e6), test_support::SyntheticRun("b.csv", 2e6)});
  const std::vector<std::string> panels = RenderPanels(report);
  ASSERT_EQ(panels.size(), size_t{kOperationCount});
  const std::regex size(
      "^<svg [^>]*width=\"([0-9.]+)\" height=\"([0-9.]+)\" viewBox=\"0 0 "
      "([0-9.]+) ([0-9.]+)\">");
  std::string height;
  for (const std::string& panel : panels) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(panel, m, size)) << panel.substr(0, 200);
    EXPECT_EQ(m[1], m[3]);
    EXPECT_EQ(m[2], m[4]);
    EXPECT_GE(std::stod(m[1]), 560);
    EXPECT_LE(std::stod(m[1]), 640);
    if (height.empty()) height = m[2];
    EXPECT_EQ(m[2], height);
  }
  for (const std::string& svg : {panels[0], RenderSvg(report)}) {
    const std::regex font("font-size: ([0-9.]+)px");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), font); it != std::sregex_iterator();
         ++it) {
      EXPECT_GE(std::stod((*it)[1]), 11);
    }
    EXPECT_NE(svg.find("@media (prefers-color-scheme: dark)"), std::string::npos);
    EXPECT_NE(svg.find(".s3chart .base0 { stroke: #0072B2; }"), std::string::npos);
    // No colour is fixed in an element, where the dark scheme could not reach it.
    for (const char* fixed : {"fill=\"#", "stroke=\"#", "style=\""}) {
      EXPECT_EQ(svg.find(fixed), std::string::npos) << fixed;
    }
  }
}

TEST(ChartTest, EveryPanelMakesRoomForEveryRowOfItsLegend) {
  // The room between the last legend row and the first chart's subtitle with a single run.
  const std::string one_run =
      RenderPanels(MakeReport({test_support::SyntheticRun("run.csv", 1e6, 20)}))[0];
  const double room = std::ranges::min(TextBaselines(one_run, "subtitle")) -
                      std::ranges::max(TextBaselines(one_run, "legend"));
  ASSERT_GT(room, 20);

  const auto runs = [](int count, std::string_view stem, int calls) {
    std::vector<RunSamples> made;
    for (int k = 1; k <= count; ++k) {
      const std::string name = std::string(stem) + (k < 10 ? "0" : "") + std::to_string(k) + ".csv";
      made.push_back(test_support::SyntheticRun(name, 1e6 * (1 + k / 10.0), calls));
    }
    return made;
  };
  const struct {
    std::vector<RunSamples> runs;
    size_t legend_rows;
  } kCases[] = {
      {runs(3, "run", 100), 2},
      {runs(12, "run", 100), 6},
      // A phase that stopped early says so at length: one entry a row.
      {runs(12, "ü-run", 20), 12},
      {runs(30, "r", 100), 15},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.runs.size()) + " runs named like " + c.runs[0].name);
    const Report report = MakeReport(c.runs);
    for (const std::string& panel : RenderPanels(report)) {
      std::vector<double> rows = TextBaselines(panel, "legend");
      EXPECT_EQ(rows.size(), c.runs.size());
      std::ranges::sort(rows);
      rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
      EXPECT_EQ(rows.size(), c.legend_rows);
      EXPECT_EQ(std::ranges::min(TextBaselines(panel, "subtitle")) - rows.back(), room);
    }
  }
}

TEST(ChartTest, ManySamplesStaySmallAndThePageIsSelfContained) {
  RunSamples big;
  big.name = "big";
  for (OperationSamples& samples : big.operations) {
    for (int64_t i = 1; i <= 200'000; ++i)
      samples.in_order.push_back(1'000'000 + (i * 7919) % 9973);
    samples.sorted = samples.in_order;
    std::ranges::sort(samples.sorted);
    samples.first = samples.in_order.front();
  }
  const Report report = MakeReport({big});
  EXPECT_LT(RenderSvg(report).size(), 400'000u);
  for (const std::string& panel : RenderPanels(report)) EXPECT_LT(panel.size(), 80'000u);
  const std::string html = RenderHtml(report);
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(html.find("<svg "), std::string::npos);
  EXPECT_NE(html.find("<table>"), std::string::npos);
  for (const char* outside : {"<script", "src=", "href=", "@import", "url("}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
}

// A run's name is whatever its file was called: a terminal's escapes, a bell, bytes that are not
// UTF-8 and characters XML 1.0 has no way to hold must still leave well-formed markup, showing
// them in their \xNN form.
TEST(ChartTest, AnyNameLeavesWellFormedMarkup) {
  const std::string name = "a\x1b[31m\x07\xff\xef\xbf\xbe\x01<&>.csv";
  const std::string shown = R"(a\x1b[31m\x07\xff\xef\xbf\xbe\x01&lt;&amp;&gt;.csv)";
  const Report report = MakeReport({test_support::SyntheticRun(name, 2e6)});
  const std::string svg = RenderSvg(report);
  EXPECT_EQ(test_support::ParseFault("xml", svg), "");
  EXPECT_NE(svg.find(">" + shown + " (100 calls)</text>"), std::string::npos);
  for (const std::string& panel : RenderPanels(report)) {
    EXPECT_EQ(test_support::ParseFault("xml", panel), "");
  }
  const std::string html = RenderHtml(report);
  EXPECT_NE(html.find("<h2>" + shown + "</h2>"), std::string::npos);
  EXPECT_TRUE(std::ranges::none_of(html, [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == '\x7f' || c == '\xff';
  }));
}

TEST(ChartTest, TheWholePictureHoldsEveryChartAndTheGuideForAnyCountAndHeights) {
  // Panels as short as a report's get and shorter than the guide, with and without the
  // verdict's charts of other heights before them; odd and even counts alike.
  for (const double panel_height : {578.0, 120.0}) {
    for (const std::vector<double>& verdict :
         {std::vector<double>{}, std::vector<double>{900, 400}, std::vector<double>{300}}) {
      for (int panels = 1; panels <= 8; ++panels) {
        std::vector<double> heights = verdict;
        heights.insert(heights.end(), panels, panel_height);
        SCOPED_TRACE(std::to_string(heights.size()) + " cells, panels of " +
                     std::to_string(panel_height));
        const SvgGrid grid = LayOutSvgGrid(heights);
        ASSERT_EQ(grid.cells.size(), heights.size() + 1);
        double lowest = 0;
        for (size_t i = 0; i < heights.size(); ++i) {
          const SvgGrid::Corner& c = grid.cells[i];
          EXPECT_GE(c.x, 0);
          EXPECT_GT(c.y, 0);  // below the heading
          EXPECT_LE(c.x + grid.cell_width, grid.width) << "cell " << i;
          EXPECT_LE(c.y + heights[i], grid.height) << "cell " << i;
          lowest = std::max(lowest, c.y + heights[i]);
          for (size_t j = 0; j < i; ++j) {
            const SvgGrid::Corner& d = grid.cells[j];
            EXPECT_TRUE(std::abs(c.x - d.x) >= grid.cell_width || c.y >= d.y + heights[j])
                << "cells " << j << " and " << i << " overlap";
          }
        }
        // The guide after the last cell, and nothing below it.
        const SvgGrid::Corner& guide = grid.cells.back();
        EXPECT_TRUE(guide.y >= lowest ||
                    std::abs(guide.x - grid.cells[heights.size() - 1].x) >= grid.cell_width);
        EXPECT_LT(guide.y, grid.height);
        EXPECT_LE(lowest, grid.height);
      }
    }
  }

  // The picture is drawn on that grid: its size and every cell's place, the guide's last.
  const Report report = MakeReport({test_support::SyntheticRun("results/a/run1.csv", 1e6)});
  const std::string svg = RenderSvg(report);
  const std::string panel = RenderPanels(report)[0];
  const std::regex height_of(R"re(<svg [^>]*height="([0-9.]+)")re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(panel, m, height_of));
  const SvgGrid grid = LayOutSvgGrid(std::vector<double>(kOperationCount, std::stod(m[1])));
  ASSERT_TRUE(std::regex_search(svg, m, height_of));
  EXPECT_EQ(std::stod(m[1]), grid.height);
  std::vector<SvgGrid::Corner> drawn;
  const std::regex translate(
      R"re(<g (?:class="[a-z]+" )?transform="translate\(([0-9.]+) ([0-9.]+)\)">)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), translate);
       it != std::sregex_iterator(); ++it) {
    drawn.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  }
  ASSERT_EQ(drawn.size(), grid.cells.size());
  for (size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_NEAR(drawn[i].x, grid.cells[i].x, 0.05) << i;
    EXPECT_NEAR(drawn[i].y, grid.cells[i].y, 0.05) << i;
  }
  EXPECT_NE(svg.find("How to read the charts", svg.rfind("<g transform")), std::string::npos);
}

}  // namespace
}  // namespace s3timer::report
