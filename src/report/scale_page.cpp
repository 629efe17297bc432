/*
 * Draws a scale model as SVG charts and sets them either in one picture or in an HTML page with
 * the tables and notes. Both renderers go through Charts, which makes one latency chart for each
 * operation and then the calls-per-second chart. A chart first finds the range of its figures,
 * builds a clients axis and a value axis from it, and hands both to the shared drawing helpers.
 * SVG paints later elements over earlier ones, so frame and grid come first and the measured
 * curves late. The sizes must be in ascending order of clients, since the first and last are taken
 * as the ends of the axis.
 */
#include "report/scale_page.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>
#include <vector>

#include "report/markup.h"
#include "report/page_parts.h"
#include "report/plot.h"
#include "report/report.h"
#include "report/scale_report.h"
#include "report/text_report.h"
#include "report/theme.h"
#include "report/units.h"

namespace s3timer::report {

namespace {

using Flow = Markup::Flow;
using plot::Line;
using plot::Number;
using plot::Text;

// All in the chart's own units. The frame spans x 78 to 570 and y 66 to 316: the title and legend
// fit above it, the value labels to its left, and the 64 units below hold the tick labels (16
// under the frame) and the axis name (36 under).
constexpr double kWidth = 600;
constexpr double kHeight = 380;
constexpr double kLeft = 78;
constexpr double kTop = 66;
constexpr double kPlotWidth = 492;
constexpr double kPlotHeight = 250;

// The clients axis, logarithmic, with a margin so that no point sits on the frame.
struct ClientsAxis {
  // Base-10 logarithms of the client counts at the frame's left and right edges. X divides by
  // their difference, so they must not be equal.
  double log_low = 0;
  double log_high = 0;

  double X(double clients) const {
    return kLeft + (std::log10(clients) - log_low) / (log_high - log_low) * kPlotWidth;
  }
};

// Needs at least one size. With sizes 1 to 4 the logarithms are 0 and 0.602, 6 % of that is 0.036,
// so the margin is 0.15 and the axis runs from -0.15 to 0.752; 1 client then lands near x = 160.
// With a single size the margin is all that keeps the axis from having no width, and the point
// sits in the middle.
ClientsAxis ClientsAxisOf(const Scale& scale) {
  const double low = std::log10(static_cast<double>(scale.sizes.front().clients));
  const double high = std::log10(static_cast<double>(scale.sizes.back().clients));
  const double margin = std::max(0.06 * (high - low), 0.15);
  return {low - margin, high + margin};
}

// A vertical axis: the value's height on the plot.
struct ValueAxis {
  // Gives an SVG y, which grows downwards, so a larger value has a smaller y.
  std::function<double(double)> y;
};

void DrawFrame(Markup& svg) { plot::Rect(svg, kLeft, kTop, kPlotWidth, kPlotHeight, "frame"); }

double Bottom() { return kTop + kPlotHeight; }

// Each size a tick and a label under the frame, where labels do not collide (the smallest and
// the largest first).
void DrawClientsTicks(Markup& svg, const Scale& scale, const ClientsAxis& axis) {
  // The labels are offered in this order, and a later one gives way to those already placed.
  // Swapping the second with the last turns 1, 2, 4, 8 into 1, 8, 4, 2, so both ends go first; two
  // sizes or fewer are in that order already.
  std::vector<int64_t> order;
  for (const SizePoint& point : scale.sizes) order.push_back(point.clients);
  if (order.size() > 2) std::swap(order[1], order.back());
  plot::Extents taken;
  for (int64_t clients : order) {
    const double x = axis.X(static_cast<double>(clients));
    // Drawn before the label is tried, so a size whose label finds no room still has its grid
    // line.
    Line(svg, x, kTop, x, Bottom(), "grid");
    const std::string label = std::to_string(clients);
    // The 6 extra units leave a gap of 3 on either side of the label.
    const double width = plot::TextWidth(label, plot::kTickFont) + 6;
    if (!taken.Take(x - width / 2, x + width / 2)) continue;
    Text(svg, x, Bottom() + 16, "tick", label, "middle");
  }
  Text(svg, kLeft + kPlotWidth / 2, Bottom() + 36, "axis", "clients (log)", "middle");
}

void DrawValueName(Markup& svg, std::string_view name) {
  plot::VerticalAxisName(svg, 18, kTop + kPlotHeight / 2, name);
}

// The horizontal grid and its labels, the roundest first where they would collide.
void DrawValueTicks(Markup& svg, std::vector<double> ticks, const ValueAxis& axis,
                    std::string (*label)(double)) {
  // The label is a plain function pointer, so a lambda passed for it cannot capture anything.
  plot::ValueGrid(svg, std::move(ticks), axis.y, kLeft, kLeft + kPlotWidth, kTop, Bottom(), label);
}

// A polyline through the points, in the classes given.
void Polyline(Markup& svg, const std::vector<std::pair<double, double>>& points,
              std::string_view css_class) {
  // One point makes no line; DrawEstimate's dot still shows it.
  if (points.size() < 2) return;
  std::string list;
  for (const auto& [x, y] : points) list += (list.empty() ? "" : " ") + Number(x) + "," + Number(y);
  svg.Start("polyline").Attribute("points", list).Attribute("class", css_class).End();
}

// A size's figure: a dot, with its interval a bar beside it where there is one, moved `dx` off
// the size so that two series' bars at one size stay apart.
void DrawEstimate(Markup& svg, double x, const Estimate& e, const ValueAxis& axis,
                  std::string_view colour, double dx = 0) {
  // The interval is drawn only when both ends are there; with one repeat there is neither, and the
  // dot stands alone. Only the bar and its two caps move by dx: the dot stays on the size's true
  // x, where the curve passes.
  if (e.low && e.high) {
    const std::string spread = "spread " + std::string(colour);
    const double bar = x + dx;
    Line(svg, bar, axis.y(*e.low), bar, axis.y(*e.high), spread);
    Line(svg, bar - 4, axis.y(*e.low), bar + 4, axis.y(*e.low), spread);
    Line(svg, bar - 4, axis.y(*e.high), bar + 4, axis.y(*e.high), spread);
  }
  // A line of no length is visible only through its stroke's caps, so the "dot" class has to give
  // it round or square ones.
  Line(svg, x, axis.y(e.value), x, axis.y(e.value), "dot " + std::string(colour));
}

// A legend entry: a short stroke in the classes given and its words; the x after it.
double LegendEntry(Markup& svg, double x, std::string_view css_class, std::string_view words) {
  // The stroke is 22 wide and the words start 28 after x; 18 more units after the words separate
  // this entry from the next, which starts at the x returned.
  Line(svg, x, 45, x + 22, 45, css_class);
  Text(svg, x + 28, 49, "legend", words);
  return x + 28 + plot::TextWidth(words, 12) + 18;
}

void DrawKnee(Markup& svg, const Knee& knee, const ClientsAxis& axis) {
  // For a flat curve the knee's clients are a size the knee lies beyond, so a line there would
  // mark a knee that was not found.
  if (knee.kind != KneeKind::kFound) return;
  const double x = axis.X(static_cast<double>(knee.clients));
  Line(svg, x, kTop, x, Bottom(), "stop frame");
  Text(svg, x + 4, kTop + 14, "note", "knee: " + std::to_string(knee.clients));
}

// Class names shared by the curves, dots, bars and legend entries, so that a series keeps one
// colour. The throughput chart uses the first for the measured rates and the second for the fit.
constexpr std::string_view kP50 = "base0";
constexpr std::string_view kP99 = "comp0";

Markup LatencyChart(const Scale& scale, Operation op, plot::Styled styled) {
  const size_t i = PhaseIndex(op);
  Markup svg =
      plot::SvgStart(kWidth, kHeight, "scale",
                     "s3timer latency of " + std::string(Label(op)) + " against clients", styled);
  Text(svg, 16, 26, "title", std::string(Label(op)) + ": latency against clients");
  double low = 0;
  double high = 0;
  // Until a figure has been seen, low and high are mere placeholders; without this flag the
  // starting 0 would win every minimum and its logarithm would ruin the axis.
  bool any = false;
  for (const SizePoint& point : scale.sizes) {
    const std::optional<OperationAtSize>& at = point.operations[i];
    if (!at) continue;
    for (const Estimate* e : {&at->p50, &at->p99}) {
      // The range takes in the ends of the intervals, not just the figures, so that no bar runs
      // out of the frame.
      const double lo = e->low.value_or(e->value);
      const double hi = e->high.value_or(e->value);
      low = any ? std::min(low, lo) : lo;
      high = any ? std::max(high, hi) : hi;
      any = true;
    }
  }
  DrawFrame(svg);
  // Must come before the logarithms, which have no finite value for the 0 that low and high still
  // hold here.
  if (!any || scale.sizes.empty()) {
    Text(svg, kLeft + kPlotWidth / 2, kTop + kPlotHeight / 2, "note", "no calls", "middle");
    return std::move(svg.EndAll());
  }
  double log_low = std::log10(low);
  double log_high = std::log10(high);
  // At least a tenth of a decade, so that a chart whose figures are all equal still has an axis of
  // some height. From 1 ms to 100 ms the logarithms are 6 and 8, the margin is 0.16 and the axis
  // runs from 5.84 to 8.16.
  const double margin = std::max(0.08 * (log_high - log_low), 0.1);
  log_low -= margin;
  log_high += margin;
  // The bounds are captured by value, so the margin has to be applied before this point.
  const ValueAxis axis{[=](double ns) {
    return kTop + (log_high - std::log10(ns)) / (log_high - log_low) * kPlotHeight;
  }};
  const ClientsAxis clients = ClientsAxisOf(scale);
  DrawValueTicks(svg, plot::LogTicks(std::pow(10.0, log_low), std::pow(10.0, log_high)), axis,
                 plot::DurationLabel);
  DrawClientsTicks(svg, scale, clients);
  DrawValueName(svg, "latency (log)");
  DrawKnee(svg, scale.knees[i], clients);
  // p99 goes first so that the p50 curve, dots and bars lie on top where the two meet.
  for (const auto& [field, colour] :
       {std::pair{&OperationAtSize::p99, kP99}, std::pair{&OperationAtSize::p50, kP50}}) {
    std::vector<std::pair<double, double>> points;
    for (const SizePoint& point : scale.sizes) {
      const std::optional<OperationAtSize>& at = point.operations[i];
      // A size without calls of this operation adds no point, and the curve joins its neighbours
      // directly.
      if (!at) continue;
      const double x = clients.X(static_cast<double>(point.clients));
      points.emplace_back(x, axis.y(((*at).*field).value));
      // The p99 bar stands 3 to the right and the p50 bar 3 to the left, which keeps overlapping
      // intervals apart.
      DrawEstimate(svg, x, (*at).*field, axis, colour, colour == kP99 ? 3 : -3);
    }
    Polyline(svg, points, "curve " + std::string(colour) + (colour == kP99 ? " dashed" : ""));
  }
  double x = kLeft;
  x = LegendEntry(svg, x, "curve " + std::string(kP50), "p50");
  x = LegendEntry(svg, x, "curve dashed " + std::string(kP99), "p99");
  Text(svg, x, 49, "legend", "bars: 95 % intervals across repeats");
  return std::move(svg.EndAll());
}

Markup ThroughputChart(const Scale& scale, plot::Styled styled) {
  Markup svg =
      plot::SvgStart(kWidth, kHeight, "scale", "s3timer calls per second against clients", styled);
  Text(svg, 16, 26, "title", "Calls per second against clients");
  DrawFrame(svg);
  double high = 0;
  for (const SizePoint& point : scale.sizes) {
    if (point.calls_per_second) {
      high = std::max(high, point.calls_per_second->high.value_or(point.calls_per_second->value));
    }
  }
  // Covers both no size having a rate and rates of zero; the logarithm that picks the axis step
  // below needs a figure above zero.
  if (high <= 0) {
    Text(svg, kLeft + kPlotWidth / 2, kTop + kPlotHeight / 2, "note", "no calls per second",
         "middle");
    return std::move(svg.EndAll());
  }
  const ClientsAxis clients = ClientsAxisOf(scale);
  const ScaleFit& fit = scale.fit;
  // At n = 1 both added terms vanish and the curve gives lambda. With lambda 100, sigma 0.1 and
  // kappa 0.01, ten clients give 1000 / (1 + 0.9 + 0.9), about 357 calls per second.
  const auto fitted = [&fit](double n) {
    return fit.lambda * n / (1 + fit.sigma * (n - 1) + fit.kappa * n * (n - 1));
  };
  // The client counts at the frame's edges, margins included, so the fitted curve runs the full
  // width and not just between the measured sizes.
  const double first = std::pow(10.0, clients.log_low);
  const double last = std::pow(10.0, clients.log_high);
  std::vector<double> curve_at;
  if (fit.fitted) {
    for (int k = 0; k <= 60; ++k) {
      // Equal ratios between neighbours give 61 points evenly spaced on the logarithmic axis.
      const double n = first * std::pow(last / first, k / 60.0);
      curve_at.push_back(n);
      // The curve can rise above every measured rate, so it has a say in the top of the axis.
      high = std::max(high, fitted(n));
    }
  }
  // A round top a little above the highest figure.
  const double step = std::pow(10.0, std::floor(std::log10(high * 1.1)));
  // With a highest figure of 357, 10 % more is 392.7, the step is 100 and the top is 400.
  const double top = std::ceil(high * 1.1 / step) * step;
  const ValueAxis axis{[top](double rate) { return kTop + (1 - rate / top) * kPlotHeight; }};
  std::vector<double> ticks;
  // Up to four steps high, the ticks come at half steps: a top of 400 gets 0, 50, 100 and so on,
  // while a top of 900 gets one for each 100. The slight slack lets the last tick in when repeated
  // addition has overshot the top by a rounding error.
  for (double tick = 0; tick <= top * 1.0001; tick += step / (top / step > 4 ? 1 : 2)) {
    ticks.push_back(tick);
  }
  // Zero is drawn, not labelled by RoundestFirst's logarithm: its label comes by itself.
  Text(svg, kLeft - 6, Bottom() + 4, "tick", "0", "end");
  // Relies on the loop having put zero first. The frame's lower edge already draws the line there.
  ticks.erase(ticks.begin());
  DrawValueTicks(svg, ticks, axis, [](double rate) { return FormatSignificant(rate); });
  DrawClientsTicks(svg, scale, clients);
  DrawValueName(svg, "calls per second");
  // The fit is painted before the measured rates, which thus stay readable on top of it.
  if (fit.fitted) {
    std::vector<std::pair<double, double>> points;
    for (double n : curve_at) points.emplace_back(clients.X(n), axis.y(fitted(n)));
    Polyline(svg, points, "curve dashed " + std::string(kP99));
  }
  std::vector<std::pair<double, double>> points;
  for (const SizePoint& point : scale.sizes) {
    if (!point.calls_per_second) continue;
    const double x = clients.X(static_cast<double>(point.clients));
    points.emplace_back(x, axis.y(point.calls_per_second->value));
    DrawEstimate(svg, x, *point.calls_per_second, axis, kP50);
  }
  Polyline(svg, points, "curve " + std::string(kP50));
  double x = LegendEntry(svg, kLeft, "curve " + std::string(kP50), "calls/s");
  if (fit.fitted) {
    x = LegendEntry(svg, x, "curve dashed " + std::string(kP99), fit.poor ? "fit (poor)" : "fit");
    // A peak outside the axis would be drawn beyond the frame, so only one within its edges is
    // marked; ScaleFitLine gives the figure in words either way.
    if (fit.peak && *fit.peak >= first && *fit.peak <= last) {
      const double peak_x = clients.X(*fit.peak);
      Line(svg, peak_x, kTop, peak_x, Bottom(), "stop frame");
      Text(svg, peak_x + 4, kTop + 14, "note", "peak: " + FormatSignificant(*fit.peak));
    }
  }
  return std::move(svg.EndAll());
}

// The order here is the order on the picture and the page. With no sizes there are no charts,
// because the clients axis reads the first and last size.
std::vector<Markup> Charts(const Scale& scale, plot::Styled styled) {
  std::vector<Markup> charts;
  if (scale.sizes.empty()) return charts;
  for (Operation op : kPhaseOrder) charts.push_back(LatencyChart(scale, op, styled));
  charts.push_back(ThroughputChart(scale, styled));
  return charts;
}

}  // namespace

std::string RenderScaleSvg(const Scale& scale) {
  const std::vector<Markup> charts = Charts(scale, plot::Styled::kNo);
  constexpr double kHeadingRoom = 40;
  // Rounds up, so 6 charts take 3 rows and 5 would take 3 as well. No charts still leave one row,
  // so the picture keeps some height under its heading.
  const size_t rows = (std::max<size_t>(charts.size(), 1) + 1) / 2;
  Markup svg = plot::SvgStart(2 * kWidth, kHeadingRoom + static_cast<double>(rows) * kHeight,
                              "picture", "s3timer latency against clients", plot::Styled::kYes);
  Text(svg, 16, 28, "heading", "Latency against the number of clients: " + DescribeScale(scale));
  for (size_t k = 0; k < charts.size(); ++k) {
    // Charts fill the rows from left to right: chart 3, counted from 0, goes to x = 600, y = 40 +
    // 380 = 420.
    const double x = static_cast<double>(k % 2) * kWidth;
    const double y = kHeadingRoom + static_cast<double>(k / 2) * kHeight;
    svg.Start("g", Flow::kBlock)
        .Attribute("transform", "translate(" + Number(x) + " " + Number(y) + ")")
        .Append(charts[k])
        .End();
  }
  return svg.EndAll().str();
}

// The summary, fit line and notes are written even when no size could be made, so the page still
// tells why fleets were left out; the charts and every table, the knees included, need at least
// one size.
std::string RenderScaleHtml(const Scale& scale) {
  Markup html = PageStart("s3timer: latency against clients");
  Paragraph(html, "Latency against the number of clients: " + DescribeScale(scale) + ".");
  const std::vector<Markup> charts = Charts(scale, plot::Styled::kNo);
  if (!charts.empty()) {
    html.Start("div", Flow::kBlock).Attribute("class", "charts");
    for (const Markup& chart : charts) {
      html.Start("figure", Flow::kBlock).Attribute("class", "chart").Append(chart).End();
    }
    html.End();
  }
  Paragraph(html, ScaleFitLine(scale));
  // The notes carry fleet names taken from outside, so they must go in as text through Paragraph
  // and not as markup.
  for (const std::string& note : ScaleNotes(scale)) Paragraph(html, note);
  if (!scale.sizes.empty()) {
    for (Operation op : kPhaseOrder) {
      Heading(html, Label(op));
      HtmlTable(html, ScaleLatencyTable(scale, op));
    }
    Heading(html, "calls per second");
    HtmlTable(html, ScaleThroughputTable(scale));
    Heading(html, "knee");
    HtmlTable(html, ScaleKneeTable(scale));
  }
  return html.EndAll().str();
}

}  // namespace s3timer::report
