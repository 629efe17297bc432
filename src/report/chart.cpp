#include "report/chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ranges>
#include <span>
#include <utility>

#include "report/statistics.h"
#include "report/units.h"

namespace s3timer::report {

namespace {

// Okabe and Ito's palette, which stays distinguishable for the common forms of colour blindness;
// runs beyond it repeat the colours with dashes.
constexpr std::array<std::string_view, 7> kColours = {"#0072B2", "#D55E00", "#009E73", "#CC79A7",
                                                      "#E69F00", "#56B4E9", "#000000"};
constexpr std::array<std::string_view, 3> kDashes = {"", "6 3", "2 2"};

constexpr double kWidth = 1000;
constexpr int kColumns = 2;
constexpr double kCellWidth = kWidth / kColumns;
constexpr double kCellHeight = 320;
constexpr double kTop = 64;  // the title and the legend
constexpr double kPlotLeft = 62;
constexpr double kPlotRight = 22;
constexpr double kPlotTop = 34;
constexpr double kPlotBottom = 52;
// Curves with more samples than this are drawn through kCurvePoints quantiles.
constexpr size_t kExactCurveLimit = 2000;
constexpr size_t kCurvePoints = 1000;
// The width of one character of a tick label, generously, to keep labels apart.
constexpr double kTickCharWidth = 7;

// Coordinates and sizes to a tenth of a pixel; every one is positive, so none is written "-0".
std::string Number(double value) { return FormatPlain(value, 1); }

std::string StrokeStyle(size_t run) {
  std::string style = "stroke=\"" + std::string(kColours[run % kColours.size()]) + "\"";
  const std::string_view dash = kDashes[(run / kColours.size()) % kDashes.size()];
  if (!dash.empty()) style += " stroke-dasharray=\"" + std::string(dash) + "\"";
  return style;
}

// A tick's label: the value in the unit that makes it a whole number of at least one.
std::string TickLabel(double nanoseconds) {
  for (const DurationUnit& unit : std::views::reverse(kDurationUnits)) {
    if (nanoseconds >= unit.nanoseconds * 0.999) {
      return Number(nanoseconds / unit.nanoseconds) + std::string(unit.name);
    }
  }
  return Number(nanoseconds) + std::string(kDurationUnits.front().name);
}

// The ticks of a logarithmic axis from low to high: finer steps within a decade or so, 1-2-5
// over a few decades, decades only when the range is wide.
std::vector<double> LogTicks(double low, double high) {
  const int first = static_cast<int>(std::floor(std::log10(low)));
  const int last = static_cast<int>(std::ceil(std::log10(high)));
  static constexpr double kFine[] = {1, 1.5, 2, 3, 4, 5, 6, 8};
  static constexpr double kOneTwoFive[] = {1, 2, 5};
  static constexpr double kDecade[] = {1};
  const double decades = std::log10(high / low);
  const std::span<const double> steps = decades <= 1.2   ? std::span<const double>(kFine)
                                        : decades <= 3.5 ? std::span<const double>(kOneTwoFive)
                                                         : std::span<const double>(kDecade);
  std::vector<double> ticks;
  for (int e = first; e <= last; ++e) {
    for (double step : steps) {
      const double tick = step * std::pow(10.0, e);
      if (tick >= low * 0.999 && tick <= high * 1.001) ticks.push_back(tick);
    }
  }
  return ticks;
}

struct Plot {
  double left, top, width, height;
  double log_low, log_high;

  double X(double nanoseconds) const {
    return left + (std::log10(nanoseconds) - log_low) / (log_high - log_low) * width;
  }
  double Y(double share) const { return top + (1 - share) * height; }
};

// The empirical distribution as a step line: each sample lifts the curve by 1/n.
std::string CurvePoints(const Plot& plot, std::span<const int64_t> sorted) {
  std::string points;
  const auto add = [&](double ns, double share) {
    points += Number(plot.X(ns)) + "," + Number(plot.Y(share)) + " ";
  };
  const double n = static_cast<double>(sorted.size());
  if (sorted.size() <= kExactCurveLimit) {
    for (size_t i = 0; i < sorted.size(); ++i) {
      const double x = static_cast<double>(sorted[i]);
      add(x, static_cast<double>(i) / n);
      add(x, static_cast<double>(i + 1) / n);
    }
  } else {
    add(static_cast<double>(sorted.front()), 0);
    for (size_t j = 0; j < kCurvePoints; ++j) {
      const size_t i = j * (sorted.size() - 1) / (kCurvePoints - 1);
      add(static_cast<double>(sorted[i]), static_cast<double>(i + 1) / n);
    }
  }
  if (!points.empty()) points.pop_back();
  return points;
}

void DrawChart(std::string& svg, const Report& report, Operation op, double cell_x, double cell_y) {
  const double plot_width = kCellWidth - kPlotLeft - kPlotRight;
  const double plot_height = kCellHeight - kPlotTop - kPlotBottom;
  int64_t low = 0;
  int64_t high = 0;
  int64_t calls = 0;
  for (const RunSamples& run : report.runs) {
    const std::vector<int64_t>& sorted = run.of(op).sorted;
    if (sorted.empty()) continue;
    low = calls == 0 ? sorted.front() : std::min(low, sorted.front());
    high = calls == 0 ? sorted.back() : std::max(high, sorted.back());
    calls += run.of(op).calls();
  }
  const double title_x = cell_x + kPlotLeft;
  svg += "<text x=\"" + Number(title_x) + "\" y=\"" + Number(cell_y + 20) + "\" class=\"title\">" +
         std::string(Label(op)) + "</text>\n";
  if (calls == 0) {
    svg += "<text x=\"" + Number(cell_x + kCellWidth / 2) + "\" y=\"" +
           Number(cell_y + kCellHeight / 2) +
           "\" text-anchor=\"middle\" class=\"note\">no calls</text>\n";
    return;
  }
  // A margin of a tenth of the range on each side (at least a fifth of a decade in all) keeps the
  // extreme samples off the frame.
  double log_low = std::log10(static_cast<double>(low));
  double log_high = std::log10(static_cast<double>(high));
  const double margin = std::max(0.1 * (log_high - log_low), 0.1);
  log_low -= margin;
  log_high += margin;
  const Plot plot{cell_x + kPlotLeft, cell_y + kPlotTop, plot_width,
                  plot_height,        log_low,           log_high};

  svg += "<rect x=\"" + Number(plot.left) + "\" y=\"" + Number(plot.top) + "\" width=\"" +
         Number(plot.width) + "\" height=\"" + Number(plot.height) + "\" class=\"frame\"/>\n";
  // Every tick gets its grid line; labels go where they clear the others and the frame's edge,
  // round values first (decades, then 2 and 5, then the rest).
  std::vector<double> ticks = LogTicks(std::pow(10.0, log_low), std::pow(10.0, log_high));
  for (double tick : ticks) {
    const std::string x = Number(plot.X(tick));
    svg += "<line x1=\"" + x + "\" y1=\"" + Number(plot.top) + "\" x2=\"" + x + "\" y2=\"" +
           Number(plot.top + plot.height) + "\" class=\"grid\"/>\n";
  }
  const auto rank = [](double tick) {
    const double mantissa = tick / std::pow(10.0, std::floor(std::log10(tick) + 1e-9));
    if (std::fabs(mantissa - 1) < 1e-6) return 0;
    if (std::fabs(mantissa - 2) < 1e-6 || std::fabs(mantissa - 5) < 1e-6) return 1;
    return 2;
  };
  // The ticks come in ascending order, so ordering by rank and then by value keeps each rank in
  // order. (No stable sort: with libstdc++ 12 it draws a deprecation warning from clang.)
  std::ranges::sort(
      ticks, [&rank](double a, double b) { return std::pair(rank(a), a) < std::pair(rank(b), b); });
  std::vector<std::pair<double, double>> taken;  // the labels' extents
  for (double tick : ticks) {
    const double at = plot.X(tick);
    const std::string label = TickLabel(tick);
    const double half = kTickCharWidth * static_cast<double>(DisplayWidth(label)) / 2 + 3;
    if (at + half > plot.left + plot.width + kPlotRight / 2) continue;
    if (std::ranges::any_of(taken, [&](const auto& extent) {
          return at - half < extent.second && at + half > extent.first;
        })) {
      continue;
    }
    taken.emplace_back(at - half, at + half);
    svg += "<text x=\"" + Number(at) + "\" y=\"" + Number(plot.top + plot.height + 16) +
           "\" text-anchor=\"middle\" class=\"tick\">" + label + "</text>\n";
  }
  for (int quarter = 0; quarter <= 4; ++quarter) {
    const std::string y = Number(plot.Y(quarter / 4.0));
    svg += "<line x1=\"" + Number(plot.left) + "\" y1=\"" + y + "\" x2=\"" +
           Number(plot.left + plot.width) + "\" y2=\"" + y + "\" class=\"grid\"/>\n";
    svg += "<text x=\"" + Number(plot.left - 6) + "\" y=\"" + Number(plot.Y(quarter / 4.0) + 4) +
           "\" text-anchor=\"end\" class=\"tick\">" + std::to_string(quarter * 25) + " %</text>\n";
  }
  for (const auto& [share, name] : {std::pair{0.5, "p50"}, std::pair{0.9, "p90"}}) {
    const std::string y = Number(plot.Y(share));
    svg += "<line x1=\"" + Number(plot.left) + "\" y1=\"" + y + "\" x2=\"" +
           Number(plot.left + plot.width) + "\" y2=\"" + y + "\" class=\"guide\"/>\n";
    svg += "<text x=\"" + Number(plot.left + 4) + "\" y=\"" + Number(plot.Y(share) - 4) +
           "\" class=\"guide-label\">" + name + "</text>\n";
  }
  svg += "<text x=\"" + Number(plot.left + plot.width / 2) + "\" y=\"" +
         Number(plot.top + plot.height + 36) +
         "\" text-anchor=\"middle\" class=\"axis\">latency of one call (log scale)</text>\n";
  const double label_y = plot.top + plot.height / 2;
  svg += "<text x=\"" + Number(cell_x + 14) + "\" y=\"" + Number(label_y) +
         "\" text-anchor=\"middle\" class=\"axis\" transform=\"rotate(-90 " + Number(cell_x + 14) +
         " " + Number(label_y) + ")\">calls at or below</text>\n";

  for (size_t k = 0; k < report.runs.size(); ++k) {
    const OperationSamples& samples = report.runs[k].of(op);
    if (samples.sorted.empty()) continue;
    svg += "<polyline class=\"curve\" " + StrokeStyle(k) + " points=\"" +
           CurvePoints(plot, samples.sorted) + "\"/>\n";
    // The first call sits where its latency meets the curve.
    const auto rank =
        std::ranges::upper_bound(samples.sorted, samples.first) - samples.sorted.begin();
    const double share = static_cast<double>(rank) / static_cast<double>(samples.calls());
    svg += "<circle class=\"first\" cx=\"" + Number(plot.X(static_cast<double>(samples.first))) +
           "\" cy=\"" + Number(plot.Y(share)) + "\" r=\"5\" stroke=\"" +
           std::string(kColours[k % kColours.size()]) + "\"/>\n";
  }
}

// A run's entry in the legend: its number when there are several runs, its name, and whether it
// stopped early.
std::string LegendLabel(const Report& report, size_t k) {
  const RunSamples& run = report.runs[k];
  return (report.runs.size() > 1 ? std::to_string(k + 1) + "  " : "") + run.name +
         (run.complete() ? "" : " (stopped early)");
}

// Draws the legend into `svg` and returns the rows it took, which the picture is sized by: the
// entries wrap where they would pass the right edge.
int DrawLegend(std::string& svg, const Report& report) {
  double x = kPlotLeft;
  double y = 48;
  int rows = 1;
  for (size_t k = 0; k < report.runs.size(); ++k) {
    const std::string label = LegendLabel(report, k);
    const double width = 40 + 7.2 * static_cast<double>(DisplayWidth(label)) + 24;
    if (x + width > kWidth - kPlotRight && x > kPlotLeft) {
      x = kPlotLeft;
      y += 20;
      ++rows;
    }
    svg += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(y - 4) + "\" x2=\"" + Number(x + 30) +
           "\" y2=\"" + Number(y - 4) + "\" class=\"curve\" " + StrokeStyle(k) + "/>\n";
    svg += "<text x=\"" + Number(x + 38) + "\" y=\"" + Number(y) + "\" class=\"legend\">" +
           EscapeMarkup(label) + "</text>\n";
    x += width;
  }
  svg += "<circle class=\"first\" cx=\"" + Number(x + 10) + "\" cy=\"" + Number(y - 4) +
         "\" r=\"5\" stroke=\"#555555\"/>\n<text x=\"" + Number(x + 22) + "\" y=\"" + Number(y) +
         "\" class=\"legend\">first call of the phase</text>\n";
  return rows;
}

constexpr std::string_view kStyle =
    "<style>\n"
    "text { font-family: 'DejaVu Sans', 'Helvetica', 'Arial', sans-serif; fill: #222222; }\n"
    ".heading { font-size: 18px; font-weight: bold; }\n"
    ".title { font-size: 15px; font-weight: bold; }\n"
    ".tick { font-size: 11px; fill: #555555; }\n"
    ".axis { font-size: 12px; fill: #333333; }\n"
    ".legend { font-size: 12px; }\n"
    ".note { font-size: 14px; fill: #777777; }\n"
    ".guide-label { font-size: 10px; fill: #777777; }\n"
    ".frame { fill: none; stroke: #999999; stroke-width: 1; }\n"
    ".grid { stroke: #e4e4e4; stroke-width: 1; }\n"
    ".guide { stroke: #999999; stroke-width: 1; stroke-dasharray: 4 3; }\n"
    ".curve { fill: none; stroke-width: 2; stroke-linejoin: round; }\n"
    ".first { fill: none; stroke-width: 2; }\n"
    "</style>\n";

constexpr std::string_view kReadingGuide[] = {
    "Each curve climbs one step per call, from the",
    "fastest call on the left to the slowest on the right.",
    "Where a curve crosses the dashed p50 line is its",
    "median, the p90 line its 90th percentile.",
    "A curve further left is faster; a flat tail to the",
    "right is a few slow calls. A ring marks the first",
    "call of the phase (cold connections show there).",
};

}  // namespace

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string RenderSvg(const Report& report) {
  const int rows = (kOperationCount + kColumns - 1) / kColumns;
  // The legend is drawn first, apart, so that the picture is sized by the rows it really took.
  std::string legend;
  const double legend_extra = 20.0 * (DrawLegend(legend, report) - 1);
  const double height = kTop + legend_extra + rows * kCellHeight;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) +
                    "\" height=\"" + Number(height) + "\" viewBox=\"0 0 " + Number(kWidth) + " " +
                    Number(height) + "\">\n";
  svg += "<title>s3timer latency distribution</title>\n";
  svg += kStyle;
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"" + Number(kPlotLeft) +
         "\" y=\"24\" class=\"heading\">Latency per operation: share of calls at or below each "
         "latency</text>\n";
  svg += legend;
  for (Operation op : kPhaseOrder) {
    const int i = PhaseIndex(op);
    DrawChart(svg, report, op, (i % kColumns) * kCellWidth,
              kTop + legend_extra + (i / kColumns) * kCellHeight);
  }
  // The free cell after the last chart says how to read them.
  const double note_x = (kOperationCount % kColumns) * kCellWidth + kPlotLeft;
  double note_y = kTop + legend_extra + (kOperationCount / kColumns) * kCellHeight + kPlotTop + 20;
  svg += "<text class=\"title\" x=\"" + Number(note_x) + "\" y=\"" + Number(note_y) +
         "\">How to read the charts</text>\n";
  for (std::string_view line : kReadingGuide) {
    note_y += 20;
    svg += "<text class=\"axis\" x=\"" + Number(note_x) + "\" y=\"" + Number(note_y) + "\">" +
           std::string(line) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace s3timer::report
