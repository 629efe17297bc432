// What the report's charts draw with: numbers written for SVG, text, lines and boxes through the
// markup builder, a logarithmic axis's ticks, label extents that must not collide, and the start
// of a self-contained <svg>. Shared by the panels (chart.cpp) and the verdict's charts
// (verdict_chart.cpp), so that both read alike.
//
// Pure functions; an Extents is used by one thread at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/markup.h"

namespace s3timer::report::plot {

// The width of one character, as a share of the font size, generously, to keep labels apart.
inline constexpr double kCharWidth = 0.62;
inline constexpr double kTickFont = 11;
inline constexpr double kLabelFont = 12;

// Coordinates and sizes to a tenth of a pixel; every one is positive, so none is written "-0".
std::string Number(double value);
double TextWidth(std::string_view text, double font);

void Text(Markup& svg, double x, double y, std::string_view css_class, std::string_view text,
          std::string_view anchor = "");
void Line(Markup& svg, double x1, double y1, double x2, double y2, std::string_view css_class);
void Rect(Markup& svg, double x, double y, double width, double height, std::string_view css_class);

// A vertical axis's name, written upwards and centred on `middle`, at x.
void VerticalAxisName(Markup& svg, double x, double middle, std::string_view name);

// A vertical axis's grid: a line across [left, right] at each tick's height y(tick), then the
// ticks' labels left of the plot, the roundest first where they would collide, none sticking
// out of [top, bottom].
void ValueGrid(Markup& svg, std::vector<double> ticks, const std::function<double(double)>& y,
               double left, double right, double top, double bottom,
               const std::function<std::string(double)>& label);

// A duration tick's label: the value in the unit that makes it a whole number of at least one
// ("2 ms", "500 µs").
std::string DurationLabel(double nanoseconds);

// The ticks of a logarithmic axis from low to high: finer steps within a decade or so, 1-2-5
// over a few decades, decades only when the range is wide.
std::vector<double> LogTicks(double low, double high);
// The ticks ordered for labelling, round values first (decades, then 2 and 5, then the rest), so
// that where labels would collide the rounder one is kept.
void RoundestFirst(std::vector<double>& ticks);

// Extents already taken on an axis, for labels that must not overlap.
class Extents {
 public:
  // Takes [low, high] unless it overlaps an extent taken before.
  bool Take(double low, double high);

 private:
  std::vector<std::pair<double, double>> taken_;
};

// Whether an SVG carries the charts' style sheet: a standalone one does; on the page, the page
// carries it once for all its charts.
enum class Styled { kYes, kNo };

// An <svg> of the size given, open, with its root classes ("s3chart" and `kind`), its title, its
// style sheet if asked for, and its ground. Its width, height and viewBox give its natural size,
// from which a page scales it.
Markup SvgStart(double width, double height, std::string_view kind, std::string_view title,
                Styled styled);

}  // namespace s3timer::report::plot
