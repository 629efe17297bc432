/*
 * Turns chart coordinates into SVG elements and works out which axis values to mark and label. The
 * drawing functions append finished elements to the caller's Markup, so the order of calls is the
 * order of painting. For a logarithmic axis, LogTicks supplies values that ValueGrid draws as
 * lines; it then has RoundestFirst order them and an Extents refuse labels that would collide.
 * SvgStart comes before all of these, since it returns the builder they write into.
 */
#include "report/plot.h"

#include <algorithm>
#include <cmath>
#include <ranges>
#include <span>

#include "report/theme.h"
#include "report/units.h"

namespace s3timer::report::plot {

std::string Number(double value) { return FormatPlain(value, 1); }

double TextWidth(std::string_view text, double font) {
  return kCharWidth * font * static_cast<double>(DisplayWidth(text));
}

void Text(Markup& svg, double x, double y, std::string_view css_class, std::string_view text,
          std::string_view anchor) {
  svg.Start("text").Attribute("x", Number(x)).Attribute("y", Number(y));
  // Without the attribute SVG anchors text at its start, so x is then the left edge.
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

void VerticalAxisName(Markup& svg, double x, double middle, std::string_view name) {
  // The rotation turns about the text's own anchor point, so the name stays centred there. The dy
  // shift is turned too and moves the text right on the page, not down.
  svg.Start("text")
      .Attribute("x", Number(x))
      .Attribute("y", Number(middle))
      .Attribute("text-anchor", "middle")
      .Attribute("class", "axis")
      .Attribute("transform", "rotate(-90 " + Number(x) + " " + Number(middle) + ")")
      .Attribute("dy", "4")
      .Text(name)
      .End();
}

void ValueGrid(Markup& svg, std::vector<double> ticks, const std::function<double(double)>& y,
               double left, double right, double top, double bottom,
               const std::function<std::string(double)>& label) {
  // Each tick gets its line, even one whose label is dropped below. The ticks are a copy, so
  // reordering them leaves the caller's alone.
  for (double tick : ticks) Line(svg, left, y(tick), right, y(tick), "grid");
  RoundestFirst(ticks);
  Extents taken;
  for (double tick : ticks) {
    const double at = y(tick);
    // A label's height with some air.
    const double half = kTickFont * 0.5 + 2;
    // Tested before Take, so that a label left out reserves no room. With half at 7.5, a label's
    // centre must lie at least 3.5 inside top and bottom.
    if (at - half < top - 4 || at + half > bottom + 4) continue;
    if (!taken.Take(at - half, at + half)) continue;
    Text(svg, left - 6, at + 4, "tick", label(tick), "end");
  }
}

std::string DurationLabel(double nanoseconds) {
  for (const DurationUnit& unit : std::views::reverse(kDurationUnits)) {
    // The slack keeps a tick that rounding left just under a unit, such as 999,999.9999 ns, in
    // that unit.
    if (nanoseconds >= unit.nanoseconds * 0.999) {
      return Number(nanoseconds / unit.nanoseconds) + std::string(unit.name);
    }
  }
  return Number(nanoseconds) + std::string(kDurationUnits.front().name);
}

std::vector<double> LogTicks(double low, double high) {
  // Both bounds must be above zero for their logarithms. From 300 to 7000 is about 1.37 decades,
  // so the steps are 1-2-5 and the ticks 500, 1000, 2000 and 5000. A narrow range such as 310 to
  // 390 yields none.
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
      // The margin keeps ticks that fall on a bound despite rounding in pow.
      if (tick >= low * 0.999 && tick <= high * 1.001) ticks.push_back(tick);
    }
  }
  return ticks;
}

void RoundestFirst(std::vector<double>& ticks) {
  const auto rank = [](double tick) {
    // The small addend stops a power of ten whose logarithm rounds low from getting mantissa 10
    // instead of 1.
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

bool Extents::Take(double low, double high) {
  // Extents that only touch do not overlap: after [0, 15], [15, 30] is still accepted. A refused
  // extent is not recorded.
  if (std::ranges::any_of(
          taken_, [&](const auto& extent) { return low < extent.second && high > extent.first; })) {
    return false;
  }
  taken_.emplace_back(low, high);
  return true;
}

Markup SvgStart(double width, double height, std::string_view kind, std::string_view title,
                Styled styled) {
  Markup svg(Markup::Dialect::kXml);
  svg.Start("svg", Markup::Flow::kBlock)
      .Attribute("xmlns", "http://www.w3.org/2000/svg")
      .Attribute("class", "s3chart " + std::string(kind))
      .Attribute("width", Number(width))
      .Attribute("height", Number(height))
      .Attribute("viewBox", "0 0 " + Number(width) + " " + Number(height));
  svg.Start("title").Text(title).End();
  if (styled == Styled::kYes) {
    svg.Start("style", Markup::Flow::kBlock).StyleSheet(ChartStyleSheet()).End();
  }
  // The ground is painted before the caller's elements so that it lies beneath them. Only this
  // rect is closed here; the svg element stays open for the caller to end.
  svg.Start("rect").Attribute("width", "100%").Attribute("height", "100%").Attribute("class", "bg");
  svg.End();
  return svg;
}

}  // namespace s3timer::report::plot
