// The pictures of a report, in the order they are read: for a comparison first its verdict (the
// ratio chart and the strip of run medians, verdict_chart.h), then per operation one panel of two
// charts with every series overlaid.
//
// The sides of a comparison are told apart twice: the baseline's series in blues and solid, the
// compared side's in purples and dashed (each run against the first: the first run is the
// baseline, the others are compared). A side of several runs is drawn as each run, faint, with
// the side's runs pooled drawn bold over them; a pool of clients as each client faint beside the
// pool in bold, or past a few dozen clients (kMostFaintCurves in chart.cpp) as one band of their
// range, min to max, which the legend names.
//
// - Latency by percentile on a "nines" axis: a percentile p sits at -log10(1 - p), so 50, 90, 99
//   and 99.9 are about equally far apart and the tail, squeezed into the top tenth of a linear
//   axis, gets most of the width. The k-th fastest of n calls is drawn as a step over the
//   percentiles (k-1)/n to k/n; the slowest call's step, which never ends on this axis, starts
//   at 1 - 1/n (at the 99 line for a hundred calls) and runs to the right edge, marked "max", so
//   that p99 (the step before) and the maximum are read apart.
// - Latency against call index, call 1 first, so that warm-up, drift and stalls show. A pooled
//   series has no single call order and is drawn as its p50 across the chart, bold, over its
//   members' calls.
// Both charts share a logarithmic latency axis. Each panel has its own legend with every run's
// file name and its calls in the phase, and says of a phase that stopped early how far it got.
//
// Every SVG is self-contained (no fonts, scripts or images from elsewhere) and stays small for
// any number of samples: above a few thousand per curve it is drawn through about a thousand
// points. Its colours come from CSS classes under the root's class "s3chart" (".s3chart .base0"
// for the baseline's first shade, ".bg", ".grid", ".frame", text), the theme's (theme.h), with a
// block for prefers-color-scheme: dark, so that an SVG placed inline in a page follows the
// page's scheme and its rules touch nothing outside the charts.
//
// Pure functions of the report; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/markup.h"
#include "report/report.h"

namespace s3timer::report {

// One self-contained <svg> per operation, in phase order, each about 600 px wide at its natural
// size (with width, height and a viewBox, so it scales) and with text no smaller than 11 px
// there; every panel of a report has the same height.
std::vector<std::string> RenderPanels(const Report& report);
// The same panels without their style sheet, for a page that carries it once for all of them
// (PageStyleSheet, theme.h).
std::vector<Markup> UnstyledPanels(const Report& report);

// Everything in one picture, two columns: the verdict's charts, for a pool whose clients left
// records their timeline (timeline_chart.h), the panels in phase order and a guide to reading
// them.
std::string RenderSvg(const Report& report);

// Where RenderSvg puts its cells of the heights given, and the guide after them: two to a row,
// each row as tall as its tallest cell, under a heading. Every cell is cell_width wide and lies
// inside the width by height canvas, whatever the count.
struct SvgGrid {
  struct Corner {
    double x = 0;
    double y = 0;
  };
  double width = 0;
  double height = 0;
  double cell_width = 0;
  // The top left corner of each cell, the guide's last.
  std::vector<Corner> cells = {};
};
SvgGrid LayOutSvgGrid(const std::vector<double>& heights);

}  // namespace s3timer::report
