#include "report/chart.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "report/page.h"
#include "report/test_process.h"
#include "report/test_runs.h"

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

TEST(ChartTest, ARealRendererDrawsEveryRunsCurves) {
  ASSERT_STRNE(RSVG_CONVERT, "") << "rsvg-convert not found: install librsvg2-bin";
  const testing::TemporaryDirectory scratch;
  const std::string& directory = scratch.path();
  ASSERT_FALSE(directory.empty());
  RunSamples slow = testing::SyntheticRun("slow & <cut>", 3e6, 100, 20);
  slow.operations[PhaseIndex(Operation::kRemoveObject)] = {};
  const Report report = MakeReport({testing::SyntheticRun("fast", 1e6, 100, 20), slow});
  const std::string svg_path = directory + "/chart.svg";
  const std::string png_path = directory + "/chart.png";
  std::ofstream(svg_path) << RenderSvg(report);

  const testing::Finished rendered =
      testing::RunProgram({RSVG_CONVERT, "-o", png_path, svg_path}, "", directory);
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_EQ(rendered.err, "");  // rsvg-convert warns on stderr about what it cannot parse
  const std::optional<Image> image = DecodePng(testing::Slurp(png_path));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1000u);
  EXPECT_GT(image->height, 900u);
  // Both runs' colours are drawn in quantity: five curves of the first, four of the second.
  EXPECT_GT(CountNear(*image, 0x0072B2), 2000);
  EXPECT_GT(CountNear(*image, 0xD55E00), 1500);
  // Text and axes are drawn in dark grey.
  EXPECT_GT(CountNear(*image, 0x222222), 500);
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

TEST(ChartTest, ThePictureMakesRoomForEveryRowOfTheLegend) {
  // The room the legend leaves above the first charts' titles with a single row.
  const std::string one_row = RenderSvg(MakeReport({testing::SyntheticRun("run.csv", 1e6, 20)}));
  const double room = std::ranges::min(TextBaselines(one_row, "title")) -
                      std::ranges::max(TextBaselines(one_row, "legend"));
  ASSERT_GT(room, 20);

  const auto runs = [](int count, std::string_view stem, bool stopped_early) {
    std::vector<RunSamples> made;
    for (int k = 1; k <= count; ++k) {
      const std::string name = std::string(stem) + (k < 10 ? "0" : "") + std::to_string(k) + ".csv";
      made.push_back(testing::SyntheticRun(name, 1e6 * (1 + k / 10.0), stopped_early ? 20 : 100));
    }
    return made;
  };
  const struct {
    std::vector<RunSamples> runs;
    size_t legend_rows;
  } kCases[] = {
      {runs(6, "run", false), 1},
      {runs(9, "run", false), 2},
      // From run 10 on a label's number takes one column more.
      {runs(12, "run", false), 3},
      {runs(12, "ü-run", true), 4},
      {runs(30, "r", false), 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.runs.size()) + " runs named like " + c.runs[0].name);
    const std::string svg = RenderSvg(MakeReport(c.runs));
    std::vector<double> rows = TextBaselines(svg, "legend");
    std::ranges::sort(rows);
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    EXPECT_EQ(rows.size(), c.legend_rows);
    EXPECT_EQ(std::ranges::min(TextBaselines(svg, "title")) - rows.back(), room);
  }
}

TEST(ChartTest, ManySamplesStaySmallAndThePageIsSelfContained) {
  RunSamples big{.name = "big", .operations = {}};
  for (OperationSamples& samples : big.operations) {
    for (int64_t i = 1; i <= 200'000; ++i) samples.sorted.push_back(1'000'000 + i * 7);
    samples.first = samples.sorted.back();
  }
  const Report report = MakeReport({big});
  EXPECT_LT(RenderSvg(report).size(), 200'000u);
  const std::string html = RenderHtml(report);
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(html.find("<svg "), std::string::npos);
  EXPECT_NE(html.find("<table>"), std::string::npos);
  for (const char* outside : {"<script", "src=", "href=", "@import", "url("}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
}

}  // namespace
}  // namespace s3timer::report
