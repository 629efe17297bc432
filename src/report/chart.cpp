#include "report/chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ranges>
#include <span>
#include <utility>

#include "report/markup.h"
#include "report/theme.h"
#include "report/units.h"

namespace s3timer::report {

namespace {

// Runs beyond the theme's series colours repeat them with dashes.
constexpr std::array<std::string_view, 3> kDashes = {"", "6 3", "2 2"};

// A panel's geometry at its natural size. The title and the legend start at kMargin; the plots
// leave room on the left for the latency labels.
constexpr double kPanelWidth = 600;
constexpr double kMargin = 16;
constexpr double kPlotLeft = 70;
constexpr double kPlotRight = 18;
constexpr double kPlotWidth = kPanelWidth - kPlotLeft - kPlotRight;
constexpr double kLegendFirstBaseline = 52;
constexpr double kLegendRow = 18;
constexpr double kPercentileHeight = 210;
constexpr double kOrderHeight = 150;
// From a chart's subtitle baseline to its plot's top, and from the plot's bottom to the bottom
// of its axis label.
constexpr double kSubtitleGap = 10;
constexpr double kAxisRoom = 38;
// The nines axis runs half a decade past the largest sample count, for the maximum's step.
constexpr double kMaxStepNines = 0.5;
// Curves with more samples than this are drawn through about kCurvePoints points.
constexpr size_t kExactCurveLimit = 2000;
constexpr size_t kCurvePoints = 1000;
// The width of one character, as a share of the font size, generously, to keep labels apart.
constexpr double kCharWidth = 0.62;
constexpr double kTickFont = 11;
constexpr double kLegendFont = 12;
// A name longer than this (in columns) is cut in the legend.
constexpr size_t kLegendNameColumns = 40;

// Coordinates and sizes to a tenth of a pixel; every one is positive, so none is written "-0".
std::string Number(double value) { return FormatPlain(value, 1); }

double TextWidth(std::string_view text, double font) {
  return kCharWidth * font * static_cast<double>(DisplayWidth(text));
}

// A run's colour class, and its dashes beyond the palette (for lines only: a dot is not dashed).
std::string RunClass(size_t run) { return "run" + std::to_string(run % kSeriesColours); }
void Dashes(Markup& svg, size_t run) {
  const std::string_view dash = kDashes[(run / kSeriesColours) % kDashes.size()];
  if (!dash.empty()) svg.Attribute("stroke-dasharray", dash);
}

void Text(Markup& svg, double x, double y, std::string_view css_class, std::string_view text,
          std::string_view anchor = "") {
  svg.Start("text").Attribute("x", Number(x)).Attribute("y", Number(y));
  if (!anchor.empty()) svg.Attribute("text-anchor", anchor);
  svg.Attribute("class", css_class).Text(text).End();
}

void Line(Markup& svg, double x1, double y1, double x2, double y2, std::string_view css_class) {
  svg.Start("line")
      .Attribute("x1", Number(x1))
      .Attribute("y1", Number(y1))
      .Attribute("x2", Number(x2))
      .Attribute("y2", Number(y2))
      .Attribute("class", css_class)
      .End();
}

void Rect(Markup& svg, double x, double y, double width, double height,
          std::string_view css_class) {
  svg.Start("rect")
      .Attribute("x", Number(x))
      .Attribute("y", Number(y))
      .Attribute("width", Number(width))
      .Attribute("height", Number(height))
      .Attribute("class", css_class)
      .End();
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

// The ticks ordered for labelling, round values first (decades, then 2 and 5, then the rest), so
// that where labels would collide the rounder one is kept.
void RoundestFirst(std::vector<double>& ticks) {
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
}

// Extents already taken on an axis, for labels that must not overlap.
class Extents {
 public:
  bool Take(double low, double high) {
    if (std::ranges::any_of(taken_, [&](const auto& extent) {
          return low < extent.second && high > extent.first;
        })) {
      return false;
    }
    taken_.emplace_back(low, high);
    return true;
  }

 private:
  std::vector<std::pair<double, double>> taken_;
};

// A plot's frame on the panel and its logarithmic latency axis, shared by both charts.
struct Frame {
  double left, top, width, height;
  double log_low, log_high;

  double bottom() const { return top + height; }
  double right() const { return left + width; }
  double Y(double nanoseconds) const {
    return top + (log_high - std::log10(nanoseconds)) / (log_high - log_low) * height;
  }
};

// The frame, the latency grid and its labels, and the rotated axis name.
void DrawLatencyAxis(Markup& svg, const Frame& frame) {
  Rect(svg, frame.left, frame.top, frame.width, frame.height, "frame");
  std::vector<double> ticks =
      LogTicks(std::pow(10.0, frame.log_low), std::pow(10.0, frame.log_high));
  for (double tick : ticks) {
    Line(svg, frame.left, frame.Y(tick), frame.right(), frame.Y(tick), "grid");
  }
  RoundestFirst(ticks);
  Extents taken;
  for (double tick : ticks) {
    const double at = frame.Y(tick);
    // A label's height with some air; none may stick out of the frame.
    const double half = kTickFont * 0.5 + 2;
    if (at - half < frame.top - 4 || at + half > frame.bottom() + 4) continue;
    if (!taken.Take(at - half, at + half)) continue;
    Text(svg, frame.left - 6, at + 4, "tick", TickLabel(tick), "end");
  }
  const double middle = frame.top + frame.height / 2;
  svg.Start("text")
      .Attribute("x", Number(kMargin))
      .Attribute("y", Number(middle))
      .Attribute("text-anchor", "middle")
      .Attribute("class", "axis")
      .Attribute("transform", "rotate(-90 " + Number(kMargin) + " " + Number(middle) + ")")
      .Attribute("dy", "4")
      .Text("latency (log)")
      .End();
}

// A vertical axis position's label under the frame, if it clears the labels already there.
void DrawBottomLabel(Markup& svg, const Frame& frame, Extents& taken, double x,
                     std::string_view label, std::string_view anchor = "middle") {
  const double width = TextWidth(label, kTickFont) + 4;
  const double low = anchor == "end" ? x - width : x - width / 2;
  if (!taken.Take(low, low + width)) return;
  Text(svg, x, frame.bottom() + 16, "tick", label, anchor);
}

// Where the k-th call of n (from 0) begins on the nines axis: -log10(1 - k/n).
double NinesOf(size_t k, size_t n) {
  return -std::log10(1 - static_cast<double>(k) / static_cast<double>(n));
}

struct NinesAxis {
  const Frame& frame;
  double end;  // the nines at the right edge

  double X(double nines) const { return frame.left + nines / end * frame.width; }
};

// The steps of one run's latency by percentile, the slowest call's to the right edge.
std::string PercentileSteps(const NinesAxis& axis, std::span<const int64_t> sorted) {
  const size_t n = sorted.size();
  std::string points;
  const auto add = [&](double nines, int64_t ns) {
    points += Number(axis.X(nines)) + "," + Number(axis.frame.Y(static_cast<double>(ns))) + " ";
  };
  const auto step = [&](size_t k) {
    add(NinesOf(k, n), sorted[k]);
    add(k + 1 == n ? axis.end : NinesOf(k + 1, n), sorted[k]);
  };
  if (n <= kExactCurveLimit) {
    for (size_t k = 0; k < n; ++k) step(k);
  } else {
    // Evenly spaced on the nines axis, so the tail keeps its calls one by one while the crowd
    // in the middle is thinned: the k-th call begins at nines -log10(1 - k/n).
    const double top = std::log10(static_cast<double>(n));
    size_t last = n;
    for (size_t j = 0; j < kCurvePoints; ++j) {
      const double nines = top * static_cast<double>(j) / (kCurvePoints - 1);
      const size_t k = std::min(
          n - 1, static_cast<size_t>(static_cast<double>(n) * (1 - std::pow(10.0, -nines))));
      if (k == last) continue;
      step(k);
      last = k;
    }
  }
  if (!points.empty()) points.pop_back();
  return points;
}

std::string CountText(int64_t calls) {
  return std::to_string(calls) + (calls == 1 ? " call" : " calls");
}

// A pooled run keeps no call order in any phase; a run read from one input keeps it in every
// phase it has.
bool Pooled(const RunSamples& run) {
  return run.calls() > 0 &&
         std::ranges::all_of(run.operations, [](const auto& s) { return s.in_order.empty(); });
}

// What a run's legend entry says of its calls in the phase.
std::string CallsOfPhase(const RunSamples& run, Operation op) {
  const int64_t calls = run.of(op).calls();
  if (Pooled(run)) return CountText(calls) + ", pooled";
  if (calls == 0) return "no calls: stopped early";
  if (calls < kCallsPerPhase) {
    return "stopped early: " + std::to_string(calls) + " of " + std::to_string(kCallsPerPhase) +
           " calls";
  }
  return CountText(calls);
}

// The name a run is shown by: each path in it (a pooled run's name lists several) cut to its
// last component, and all of it cut to a length that fits a legend.
std::string ShownName(std::string_view name) {
  std::string shown;
  while (!name.empty()) {
    const size_t space = name.find(' ');
    std::string_view word = name.substr(0, space);
    if (const size_t slash = word.rfind('/');
        slash != std::string_view::npos && slash + 1 < word.size()) {
      word.remove_prefix(slash + 1);
    }
    shown += word;
    if (space == std::string_view::npos) break;
    shown += ' ';
    name.remove_prefix(space + 1);
  }
  if (DisplayWidth(shown) > kLegendNameColumns) {
    shown = std::string(TruncateToWidth(shown, kLegendNameColumns - 1)) + "…";
  }
  return shown;
}

std::string LegendLabel(const Report& report, size_t k, Operation op) {
  const RunSamples& run = report.runs[k];
  // With two sides each run says which one it is on, as the tables do.
  const std::string side = report.baseline_runs == 0  ? ""
                           : k < report.baseline_runs ? "baseline "
                                                      : "compared ";
  return (report.runs.size() > 1 ? std::to_string(k + 1) + "  " : "") + side + ShownName(run.name) +
         " (" + CallsOfPhase(run, op) + ")";
}

constexpr double kSwatch = 26;
constexpr double kEntryGap = 18;

// The legend's grid, the same in every panel so that all panels have one height: as many
// columns as the widest entry of any panel allows.
struct LegendLayout {
  double column_width = 0;
  size_t columns = 1;
  size_t rows = 0;
};

LegendLayout LayOutLegend(const Report& report) {
  LegendLayout layout;
  for (Operation op : kPhaseOrder) {
    for (size_t k = 0; k < report.runs.size(); ++k) {
      layout.column_width =
          std::max(layout.column_width,
                   kSwatch + 6 + TextWidth(LegendLabel(report, k, op), kLegendFont) + kEntryGap);
    }
  }
  const double room = kPanelWidth - 2 * kMargin + kEntryGap;
  layout.columns =
      std::max<size_t>(1, static_cast<size_t>(room / std::max(layout.column_width, 1.0)));
  layout.rows = (report.runs.size() + layout.columns - 1) / layout.columns;
  return layout;
}

// The panel's vertical layout, from the legend's rows.
struct PanelLayout {
  double percentile_top;  // the percentile chart's plot
  double order_top;       // the call-order chart's plot
  double height;          // the whole panel
};

PanelLayout LayOutPanel(const LegendLayout& legend) {
  const double legend_bottom =
      kLegendFirstBaseline +
      kLegendRow * static_cast<double>(std::max<size_t>(legend.rows, 1) - 1) + 6;
  PanelLayout layout{};
  layout.percentile_top = legend_bottom + 26 + kSubtitleGap;
  layout.order_top = layout.percentile_top + kPercentileHeight + kAxisRoom + 28 + kSubtitleGap;
  layout.height = layout.order_top + kOrderHeight + kAxisRoom + 10;
  return layout;
}

void DrawLegend(Markup& svg, const Report& report, Operation op, const LegendLayout& legend) {
  for (size_t k = 0; k < report.runs.size(); ++k) {
    const double x = kMargin + static_cast<double>(k % legend.columns) * legend.column_width;
    const double y = kLegendFirstBaseline + kLegendRow * static_cast<double>(k / legend.columns);
    svg.Start("line")
        .Attribute("x1", Number(x))
        .Attribute("y1", Number(y - 4))
        .Attribute("x2", Number(x + kSwatch))
        .Attribute("y2", Number(y - 4))
        .Attribute("class", "curve " + RunClass(k));
    Dashes(svg, k);
    svg.End();
    Text(svg, x + kSwatch + 6, y, "legend", LegendLabel(report, k, op));
  }
}

// The upper chart: each run's latency by percentile on the nines axis.
void DrawPercentiles(Markup& svg, const Report& report, Operation op, const Frame& frame) {
  size_t most = 1;
  for (const RunSamples& run : report.runs) most = std::max(most, run.of(op).sorted.size());
  const double top_nines = std::log10(static_cast<double>(most));
  const NinesAxis axis{frame, top_nines + kMaxStepNines};

  DrawLatencyAxis(svg, frame);
  // The percentiles the samples reach: the k-th of n calls begins at -log10(1 - k/n), so with n
  // calls the last one begins at log10(n) nines.
  static constexpr std::pair<double, std::string_view> kPercentiles[] = {
      {0, "0"},        {0.5, "50"},       {0.9, "90"},         {0.99, "99"},
      {0.999, "99.9"}, {0.9999, "99.99"}, {0.99999, "99.999"}, {0.999999, "99.9999"}};
  Extents taken;
  DrawBottomLabel(svg, frame, taken, frame.right(), "max", "end");
  for (const auto& [p, label] : kPercentiles) {
    const double nines = -std::log10(1 - p);
    if (nines > top_nines + 1e-9) break;
    Line(svg, axis.X(nines), frame.top, axis.X(nines), frame.bottom(), p == 0 ? "frame" : "grid");
    DrawBottomLabel(svg, frame, taken, axis.X(nines), label);
  }
  Text(svg, frame.left + frame.width / 2, frame.bottom() + 32, "axis",
       "percentile (nines scale: the tail stretched)", "middle");

  for (size_t k = 0; k < report.runs.size(); ++k) {
    const std::vector<int64_t>& sorted = report.runs[k].of(op).sorted;
    if (sorted.empty()) continue;
    svg.Start("polyline").Attribute("class", "curve " + RunClass(k));
    Dashes(svg, k);
    svg.Attribute("points", PercentileSteps(axis, sorted)).End();
    // The maximum's end, so that it reads as a point of its own beside p99.
    svg.Start("path")
        .Attribute("class", "dot max " + RunClass(k))
        .Attribute("d", "M" + Number(axis.X(axis.end)) + "," +
                            Number(frame.Y(static_cast<double>(sorted.back()))) + "h0")
        .End();
  }
}

// The lower chart: each call's latency in the order the calls were made.
void DrawCallOrder(Markup& svg, const Report& report, Operation op, const Frame& frame) {
  size_t most = static_cast<size_t>(kCallsPerPhase);
  for (const RunSamples& run : report.runs) most = std::max(most, run.of(op).in_order.size());
  const double calls = static_cast<double>(most);
  const auto x_of = [&](double call) { return frame.left + (call - 0.5) / calls * frame.width; };

  DrawLatencyAxis(svg, frame);
  // Ticks at call 1 and at round steps of about a fifth of the calls.
  const double magnitude = std::pow(10.0, std::floor(std::log10(calls / 5)));
  double step = magnitude;
  for (double factor : {2.0, 5.0, 10.0}) {
    if (calls / step > 6) step = magnitude * factor;
  }
  Extents taken;
  DrawBottomLabel(svg, frame, taken, x_of(1), "1");
  for (double call = step; call <= calls + 0.5; call += step) {
    Line(svg, x_of(call), frame.top, x_of(call), frame.bottom(), "grid");
    DrawBottomLabel(svg, frame, taken, x_of(call), FormatPlain(call, 0));
  }
  Text(svg, frame.left + frame.width / 2, frame.bottom() + 32, "axis",
       "call in the phase, in the order made", "middle");

  std::vector<std::string> notes;
  for (size_t k = 0; k < report.runs.size(); ++k) {
    const RunSamples& run = report.runs[k];
    const std::vector<int64_t>& order = run.of(op).in_order;
    const std::string who = report.runs.size() > 1 ? "run " + std::to_string(k + 1) : "the run";
    if (order.empty()) {
      if (run.of(op).calls() > 0) notes.push_back(who + " is pooled: no single call order");
      continue;
    }
    std::string line;
    std::string dots;
    const auto add = [&](size_t index) {
      const std::string at = Number(x_of(static_cast<double>(index + 1))) + "," +
                             Number(frame.Y(static_cast<double>(order[index])));
      line += at + " ";
      dots += "M" + at + "h0";
    };
    if (order.size() <= kExactCurveLimit) {
      for (size_t i = 0; i < order.size(); ++i) add(i);
    } else {
      // Each stretch of calls by its fastest and its slowest, so that a stall is never thinned
      // away.
      for (size_t j = 0; j < kCurvePoints / 2; ++j) {
        const size_t begin = j * order.size() / (kCurvePoints / 2);
        const size_t end = (j + 1) * order.size() / (kCurvePoints / 2);
        const auto [low, high] = std::minmax_element(order.begin() + begin, order.begin() + end);
        const size_t a = static_cast<size_t>(low - order.begin());
        const size_t b = static_cast<size_t>(high - order.begin());
        add(std::min(a, b));
        add(std::max(a, b));
      }
    }
    line.pop_back();
    svg.Start("polyline").Attribute("class", "trace " + RunClass(k));
    Dashes(svg, k);
    svg.Attribute("points", line).End();
    svg.Start("path").Attribute("class", "dot " + RunClass(k)).Attribute("d", dots).End();
    if (order.size() < static_cast<size_t>(kCallsPerPhase)) {
      const double x = x_of(static_cast<double>(order.size()) + 0.5);
      Line(svg, x, frame.top, x, frame.bottom(), "stop " + RunClass(k));
      notes.push_back(who + " stopped after call " + std::to_string(order.size()));
    }
  }
  double y = frame.top + 15;
  for (const std::string& note : notes) {
    Text(svg, frame.right() - 6, y, "note", note, "end");
    y += 15;
  }
}

// One operation's panel, drawn at the origin.
void DrawPanel(Markup& svg, const Report& report, Operation op, const LegendLayout& legend,
               const PanelLayout& layout) {
  Text(svg, kMargin, 26, "title", Label(op));
  DrawLegend(svg, report, op, legend);
  int64_t low = 0;
  int64_t high = 0;
  bool any = false;
  for (const RunSamples& run : report.runs) {
    const std::vector<int64_t>& sorted = run.of(op).sorted;
    if (sorted.empty()) continue;
    low = any ? std::min(low, sorted.front()) : sorted.front();
    high = any ? std::max(high, sorted.back()) : sorted.back();
    any = true;
  }
  if (!any) {
    // Empty frames where the charts would be, so that the panel still reads as one of a set.
    for (const auto& [top, height] : {std::pair{layout.percentile_top, kPercentileHeight},
                                      std::pair{layout.order_top, kOrderHeight}}) {
      Rect(svg, kPlotLeft, top, kPlotWidth, height, "frame");
      Text(svg, kPlotLeft + kPlotWidth / 2, top + height / 2 + 5, "note", "no calls", "middle");
    }
    return;
  }
  // A margin of a tenth of the range on each side (at least a fifth of a decade in all) keeps the
  // extreme samples off the frame.
  double log_low = std::log10(static_cast<double>(low));
  double log_high = std::log10(static_cast<double>(high));
  const double margin = std::max(0.1 * (log_high - log_low), 0.1);
  log_low -= margin;
  log_high += margin;

  Text(svg, kMargin, layout.percentile_top - kSubtitleGap, "subtitle", "Latency by percentile");
  DrawPercentiles(
      svg, report, op,
      Frame{kPlotLeft, layout.percentile_top, kPlotWidth, kPercentileHeight, log_low, log_high});
  Text(svg, kMargin, layout.order_top - kSubtitleGap, "subtitle", "Latency of each call");
  DrawCallOrder(svg, report, op,
                Frame{kPlotLeft, layout.order_top, kPlotWidth, kOrderHeight, log_low, log_high});
}

// Whether an SVG carries the charts' style sheet: a standalone one does; on the page, the page
// carries it once for all its panels.
enum class Styled { kYes, kNo };

// An <svg> of the size given, open, with its title, its style sheet if asked for, and its ground.
Markup SvgStart(double width, double height, std::string_view title, Styled styled) {
  Markup svg(Markup::Dialect::kXml);
  svg.Start("svg", Markup::Flow::kBlock)
      .Attribute("xmlns", "http://www.w3.org/2000/svg")
      .Attribute("class", "s3chart")
      .Attribute("width", Number(width))
      .Attribute("height", Number(height))
      .Attribute("viewBox", "0 0 " + Number(width) + " " + Number(height));
  svg.Start("title").Text(title).End();
  if (styled == Styled::kYes) {
    svg.Start("style", Markup::Flow::kBlock).StyleSheet(ChartStyleSheet()).End();
  }
  svg.Start("rect").Attribute("width", "100%").Attribute("height", "100%").Attribute("class", "bg");
  svg.End();
  return svg;
}

constexpr std::string_view kReadingGuide[] = {
    "Upper chart: each run's calls from fastest (left) to slowest,",
    "by percentile. The axis stretches the tail: 90, 99 and 99.9",
    "lie equally far apart, and the slowest call's step runs from",
    "the 99 line (with 100 calls) to the right edge, so p99 and",
    "the maximum (the dot at the edge) are read apart. Lower is",
    "faster; a curve that rises at the right has a slow tail.",
    "",
    "Lower chart: each call's latency in the order it was made,",
    "call 1 first (where a cold connection shows). High points",
    "early are warm-up, a slope is drift, a lone high point a stall.",
    "",
    "Both charts share the latency scale (log). The legend gives",
    "each run's calls in the phase; a phase that stopped early",
    "says so there and ends at a dashed line below.",
};
constexpr double kGuideLine = 20;
// To below the last line's descenders.
constexpr double kGuideHeight =
    kLegendFirstBaseline + kGuideLine * static_cast<double>(std::size(kReadingGuide) - 1) + 10;

}  // namespace

namespace {

std::vector<Markup> Panels(const Report& report, Styled styled) {
  const LegendLayout legend = LayOutLegend(report);
  const PanelLayout layout = LayOutPanel(legend);
  std::vector<Markup> panels;
  for (Operation op : kPhaseOrder) {
    Markup svg = SvgStart(kPanelWidth, layout.height,
                          "s3timer latency of " + std::string(Label(op)), styled);
    DrawPanel(svg, report, op, legend, layout);
    panels.push_back(std::move(svg.EndAll()));
  }
  return panels;
}

}  // namespace

std::vector<std::string> RenderPanels(const Report& report) {
  std::vector<std::string> panels;
  for (const Markup& panel : Panels(report, Styled::kYes)) panels.push_back(panel.str());
  return panels;
}

std::vector<Markup> UnstyledPanels(const Report& report) { return Panels(report, Styled::kNo); }

SvgGrid LayOutSvgGrid(int panels, double panel_height) {
  constexpr int kColumns = 2;
  constexpr double kHeadingRoom = 40;
  SvgGrid grid;
  grid.cell_width = kPanelWidth;
  grid.cell_height = std::max(panel_height, kGuideHeight);
  const int cells = panels + 1;  // the guide takes the cell after the panels
  const int rows = (cells + kColumns - 1) / kColumns;
  grid.width = kColumns * grid.cell_width;
  grid.height = kHeadingRoom + rows * grid.cell_height;
  for (int i = 0; i < cells; ++i) {
    grid.cells.push_back({.x = (i % kColumns) * grid.cell_width,
                          .y = kHeadingRoom + (i / kColumns) * grid.cell_height});
  }
  return grid;
}

std::string RenderSvg(const Report& report) {
  const LegendLayout legend = LayOutLegend(report);
  const PanelLayout layout = LayOutPanel(legend);
  const SvgGrid grid = LayOutSvgGrid(kOperationCount, layout.height);
  Markup svg = SvgStart(grid.width, grid.height, "s3timer latency per operation", Styled::kYes);
  Text(svg, kMargin, 28, "heading", "Latency per operation: by percentile and in call order");
  const auto cell = [&](int i) {
    svg.Start("g", Markup::Flow::kBlock)
        .Attribute("transform",
                   "translate(" + Number(grid.cells[i].x) + " " + Number(grid.cells[i].y) + ")");
  };
  for (Operation op : kPhaseOrder) {
    cell(PhaseIndex(op));
    DrawPanel(svg, report, op, legend, layout);
    svg.End();
  }
  cell(kOperationCount);
  Text(svg, kMargin, 26, "title", "How to read the charts");
  double y = kLegendFirstBaseline;
  for (std::string_view line : kReadingGuide) {
    if (!line.empty()) Text(svg, kMargin, y, "guide", line);
    y += kGuideLine;
  }
  return svg.EndAll().str();
}

}  // namespace s3timer::report
