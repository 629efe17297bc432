#include "report/verdict_chart.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "report/plot.h"
#include "report/theme.h"
#include "report/units.h"

namespace s3timer::report {

namespace {

using plot::Line;
using plot::Number;
using plot::Text;

constexpr double kWidth = kVerdictChartWidth;
constexpr double kMargin = 16;
constexpr double kTitleBaseline = 26;
constexpr double kNoteBaseline = 46;
constexpr double kFirstRowTop = 62;
// The ratio chart's columns: the operation and its answer, the quantile, the plot, the
// quantile's answer and its figures (the last right-aligned to the edge).
constexpr double kQuantileX = 126;
constexpr double kRatioLeft = 158;
constexpr double kRatioRight = 392;
constexpr double kAnswerX = 400;
constexpr double kRow = 17;
constexpr double kOperationGap = 9;
constexpr double kGroupHeading = 24;
constexpr double kAxisRoom = 40;
// The widest the ratio axis goes each way from 1, in decades: an interval beyond ends in an
// arrow, so that one undecided quantile does not squeeze every other.
constexpr double kMostDecades = 1.5;

// The fewest calls either side of a comparison has of an operation.
int64_t FewestSideCalls(const Report& report, const Comparison& c, Operation op) {
  const auto calls = [&](const std::vector<size_t>& side) {
    int64_t sum = 0;
    for (size_t k : side) sum += report.runs[k].of(op).calls();
    return sum;
  };
  return std::min(calls(c.baseline), calls(c.compared));
}

// What a quantile's row says: its answer's name, and for one left unjudged whether it had too
// few calls or, with one run a side, no threshold to be judged by.
std::string_view QuantileWords(const QuantileRatio& r, int q, int64_t fewest) {
  if (r.answer != Answer::kUnjudged) return AnswerName(r.answer);
  return fewest < kJudgedQuantiles[q].min_side_calls ? AnswerName(Answer::kTooFewCalls)
                                                     : AnswerName(Answer::kUnjudged);
}

struct RatioAxis {
  double log_low, log_high;

  double X(double ratio) const {
    const double at = std::clamp(std::log10(ratio), log_low, log_high);
    return kRatioLeft + (at - log_low) / (log_high - log_low) * (kRatioRight - kRatioLeft);
  }
  bool Beyond(double ratio) const {
    return std::log10(ratio) < log_low - 1e-9 || std::log10(ratio) > log_high + 1e-9;
  }
};

// The axis holds 1, the margin's band and every ratio and interval drawn, up to kMostDecades.
RatioAxis RatioAxisOf(const Report& report) {
  const double margin = report.thresholds.margin;
  double low = -std::log10(1 + margin);
  double high = std::log10(1 + margin);
  for (const Comparison& c : report.comparisons) {
    for (const OperationVerdict& v : c.operations) {
      if (!v.quantiles) continue;
      for (const QuantileRatio& r : *v.quantiles) {
        if (!(r.low > 0) || !(r.high > 0) || !std::isfinite(r.low) || !std::isfinite(r.high)) {
          continue;
        }
        low = std::min(low, std::log10(r.low));
        high = std::max(high, std::log10(r.high));
      }
    }
  }
  low = std::max(low, -kMostDecades);
  high = std::min(high, kMostDecades);
  const double pad = 0.06 * (high - low);
  return {low - pad, high + pad};
}

// A mark's shape from the answer, so that the answers read apart without colour: a triangle up
// for slower, down for faster, a disc for equivalent, a ring for the rest.
void Mark(Markup& svg, double x, double y, const QuantileRatio& r) {
  const std::string css = "mark " + AnswerClass(r.answer);
  std::string d;
  switch (r.answer) {
    case Answer::kSlower:
      d = "M" + Number(x) + "," + Number(y - 5.5) + "l5,9h-10z";
      break;
    case Answer::kFaster:
      d = "M" + Number(x) + "," + Number(y + 5.5) + "l5,-9h-10z";
      break;
    default: {
      const double radius = r.answer == Answer::kEquivalent ? 4.5 : 3.5;
      svg.Start("circle")
          .Attribute("cx", Number(x))
          .Attribute("cy", Number(y))
          .Attribute("r", Number(radius))
          .Attribute("class", css)
          .End();
      return;
    }
  }
  svg.Start("path").Attribute("d", d).Attribute("class", css).End();
}

// An interval's bar, with an arrowhead where it runs past the axis.
void Interval(Markup& svg, const RatioAxis& axis, double y, const QuantileRatio& r) {
  const std::string css = "interval " + AnswerClass(r.answer);
  const double left = axis.X(r.low);
  const double right = axis.X(r.high);
  Line(svg, left, y, right, y, css);
  const auto arrow = [&](double x, double towards) {
    svg.Start("path")
        .Attribute("d", "M" + Number(x + towards * 6) + "," + Number(y) + "l" +
                            Number(-towards * 7) + ",-4v8z")
        .Attribute("class", "mark " + AnswerClass(r.answer))
        .End();
  };
  if (axis.Beyond(r.low)) arrow(left, -1);
  if (axis.Beyond(r.high)) arrow(right, 1);
}

std::string GroupHeading(const Report& report, const Comparison& c) {
  if (report.by_sides()) {
    return "compared (" + std::to_string(c.compared.size()) + " runs) against baseline (" +
           std::to_string(c.baseline.size()) + " runs)";
  }
  return "run " + std::to_string(c.compared.front() + 1) + " against run " +
         std::to_string(c.baseline.front() + 1);
}

// The tick labels under a horizontal axis whose plot ends at `y`, roundest first where they would
// collide, and the axis's name centred at `middle` below them.
template <typename XOf, typename LabelOf>
void DrawAxisLabels(Markup& svg, std::vector<double> ticks, XOf x_of, LabelOf label_of, double y,
                    double middle, std::string_view name) {
  plot::RoundestFirst(ticks);
  plot::Extents taken;
  for (double tick : ticks) {
    const std::string label = label_of(tick);
    const double width = plot::TextWidth(label, plot::kTickFont) + 6;
    if (!taken.Take(x_of(tick) - width / 2, x_of(tick) + width / 2)) continue;
    Text(svg, x_of(tick), y + 15, "tick", label, "middle");
  }
  Text(svg, middle, y + 31, "axis", name, "middle");
}

// The margin's band, the grid and the line at 1, under a group's rows from `top`.
void DrawRatioGround(Markup& svg, const RatioAxis& axis, const std::vector<double>& ticks,
                     double margin, double top, double rows) {
  plot::Rect(svg, axis.X(1 / (1 + margin)), top, axis.X(1 + margin) - axis.X(1 / (1 + margin)),
             rows, "band");
  for (double tick : ticks) Line(svg, axis.X(tick), top, axis.X(tick), top + rows, "grid");
  Line(svg, axis.X(1), top, axis.X(1), top + rows, "one");
}

// A judged quantile's row about `middle`: its interval and mark where it has a ratio, its
// answer's words, and its figures right-aligned to the edge.
void DrawQuantileRow(Markup& svg, const RatioAxis& axis, double middle, const QuantileRatio& r,
                     std::string_view words) {
  const std::string css = AnswerClass(r.answer);
  const bool drawn = r.ratio > 0 && std::isfinite(r.ratio);
  if (r.answer != Answer::kUnjudged && drawn) Interval(svg, axis, middle, r);
  if (drawn) Mark(svg, axis.X(r.ratio), middle, r);
  Text(svg, kAnswerX, middle + 4, "answer " + css, words);
  std::string figures = drawn ? FormatSignificant(r.ratio) : "";
  if (drawn && r.answer != Answer::kUnjudged) {
    figures += " (" + FormatSignificant(r.low) + "–" + FormatSignificant(r.high) + ")";
  }
  if (!figures.empty()) Text(svg, kWidth - kMargin + 8, middle + 4, "figures", figures, "end");
}

// An operation's rows from `y`: its name and answer, then one row per judged quantile.
void DrawRatioOperation(Markup& svg, const Report& report, const Comparison& c, Operation op,
                        const RatioAxis& axis, double y) {
  svg.Start("g", Markup::Flow::kBlock).Attribute("class", "ratio-operation");
  const OperationVerdict& verdict = c.operations[PhaseIndex(op)];
  Text(svg, kMargin, y + kRow - 4, "operation", Label(op));
  Text(svg, kMargin, y + 2 * kRow - 3, "answer " + AnswerClass(verdict.answer),
       AnswerName(verdict.answer));
  const int64_t fewest = FewestSideCalls(report, c, op);
  for (int q = 0; q < kJudgedCount; ++q) {
    const double middle = y + kRow * (q + 0.5);
    Text(svg, kQuantileX, middle + 4, "tick", kJudgedQuantiles[q].name);
    if (!verdict.quantiles) continue;
    const QuantileRatio& r = (*verdict.quantiles)[q];
    DrawQuantileRow(svg, axis, middle, r, QuantileWords(r, q, fewest));
  }
  svg.End();
}

VerdictChart RatioChart(const Report& report) {
  VerdictChart chart{.kind = "ratios", .title = "s3timer comparison: ratios with their intervals"};
  Markup& svg = chart.body;
  const RatioAxis axis = RatioAxisOf(report);
  const double margin = report.thresholds.margin;
  Text(svg, kMargin, kTitleBaseline, "title", "Compared over baseline, with intervals");
  Text(svg, kMargin, kNoteBaseline, "note",
       "Per operation and quantile, on a log axis; shaded: the ±" + FormatPlain(margin * 100, 1) +
           " % margin of equivalent");
  const bool headed = report.by_sides() || report.comparisons.size() > 1;
  double y = kFirstRowTop;
  const std::vector<double> ticks =
      plot::LogTicks(std::pow(10.0, axis.log_low), std::pow(10.0, axis.log_high));
  for (const Comparison& c : report.comparisons) {
    if (headed) {
      y += kGroupHeading;
      Text(svg, kMargin, y - 8, "subtitle", GroupHeading(report, c));
    }
    const double rows = static_cast<double>(kOperationCount * kJudgedCount) * kRow +
                        (kOperationCount - 1) * kOperationGap;
    DrawRatioGround(svg, axis, ticks, margin, y, rows);
    for (Operation op : kPhaseOrder) {
      DrawRatioOperation(svg, report, c, op, axis, y);
      y += kJudgedCount * kRow + kOperationGap;
    }
    y -= kOperationGap;
  }
  // The axis under the last group.
  DrawAxisLabels(
      svg, ticks, [&](double tick) { return axis.X(tick); },
      [](double tick) { return "×" + FormatPlain(tick, 3); }, y, (kRatioLeft + kRatioRight) / 2,
      "faster ◂ ratio (log) ▸ slower");
  chart.height = y + kAxisRoom;
  return chart;
}

// One row of the strip: the dots of the runs (or clients), a thin line over their range, and
// the pooled p50's bold tick where there is one.
struct StripRow {
  std::string label;
  SeriesFamily family;
  std::vector<double> medians;  // each member's p50, in member order
  std::optional<double> pooled;
};

constexpr double kStripLeft = 190;
constexpr double kStripRight = kWidth - 22;
constexpr double kStripRow = 16;

std::vector<StripRow> StripRows(const Report& report, Operation op) {
  const auto p50s = [&](const std::vector<Figures>& figures, size_t from, size_t to) {
    std::vector<double> out;
    for (size_t k = from; k < to; ++k) {
      if (figures[k].of(op)) out.push_back(figures[k].of(op)->p50);
    }
    return out;
  };
  const auto pooled = [](const Figures& f, Operation o) -> std::optional<double> {
    if (!f.of(o)) return std::nullopt;
    return f.of(o)->p50;
  };
  std::vector<StripRow> rows;
  if (!report.clients.empty()) {
    rows.push_back({"each client", SeriesFamily::kBaseline,
                    p50s(report.client_figures, 0, report.clients.size()),
                    pooled(report.run_figures[0], op)});
    return rows;
  }
  const size_t n = report.runs.size();
  const size_t split = report.by_sides() ? report.baseline_runs : 1;
  const auto side_pool = [&](size_t i) -> std::optional<double> {
    if (report.sides.size() <= i || report.sides[i].runs < 2) return std::nullopt;
    return pooled(report.sides[i].figures, op);
  };
  rows.push_back({report.by_sides() ? "baseline" : "run 1", SeriesFamily::kBaseline,
                  p50s(report.run_figures, 0, split), side_pool(0)});
  rows.push_back({report.by_sides() ? "compared"
                  : n > 2           ? "runs 2–" + std::to_string(n)
                                    : "run 2",
                  SeriesFamily::kCompared, p50s(report.run_figures, split, n), side_pool(1)});
  return rows;
}

// The strip's log axis, one for every operation so that the spread reads alike in each: it
// holds every member's median, padded; a decade from 1 ms where there is none.
struct StripAxis {
  double log_low, log_high;

  double X(double ns) const {
    return kStripLeft +
           (std::log10(ns) - log_low) / (log_high - log_low) * (kStripRight - kStripLeft);
  }
};

StripAxis StripAxisOf(const Report& report) {
  double low = 0;
  double high = 0;
  bool any = false;
  for (Operation op : kPhaseOrder) {
    for (const StripRow& row : StripRows(report, op)) {
      for (double m : row.medians) {
        low = any ? std::min(low, m) : m;
        high = any ? std::max(high, m) : m;
        any = true;
      }
    }
  }
  double log_low = any ? std::log10(low) : 6;
  double log_high = any ? std::log10(high) : 7;
  const double pad = std::max(0.08 * (log_high - log_low), 0.06);
  log_low -= pad;
  log_high += pad;
  return {log_low, log_high};
}

// A strip row about `middle`: its label, then its members' dots over the line of their range and
// the pooled tick, or "no calls".
void DrawStripRow(Markup& svg, const StripAxis& axis, const StripRow& row, double middle) {
  Text(svg, kStripLeft - 8, middle + 4, "tick", row.label, "end");
  if (row.medians.empty()) {
    Text(svg, kStripLeft + 4, middle + 4, "note", "no calls");
    return;
  }
  const auto [least, most] = std::ranges::minmax(row.medians);
  Line(svg, axis.X(least), middle, axis.X(most), middle,
       "spread " + SeriesColourClass(row.family, 0));
  if (row.pooled) {
    Line(svg, axis.X(*row.pooled), middle - 7, axis.X(*row.pooled), middle + 7,
         "median " + SeriesColourClass(row.family, 0));
  }
  for (size_t k = 0; k < row.medians.size(); ++k) {
    svg.Start("circle")
        .Attribute("cx", Number(axis.X(row.medians[k])))
        .Attribute("cy", Number(middle))
        .Attribute("r", "4")
        .Attribute("class",
                   "pip " + std::string(row.family == SeriesFamily::kCompared ? "hollow " : "") +
                       SeriesColourClass(row.family, k))
        .End();
  }
}

VerdictChart MedianStrip(const Report& report) {
  const bool pool = !report.clients.empty();
  VerdictChart chart{.kind = "medians",
                     .title = pool ? "s3timer pool: each client's median"
                                   : "s3timer comparison: each run's median"};
  Markup& svg = chart.body;
  Text(svg, kMargin, kTitleBaseline, "title", pool ? "Each client's median" : "Each run's median");
  Text(svg, kMargin, kNoteBaseline, "note",
       pool ? "p50 of each client (dots) and of the pool (bold), on a log axis"
            : "p50 of each run: baseline filled, compared hollow; bold: a side pooled");
  const StripAxis axis = StripAxisOf(report);
  const auto x_of = [&](double ns) { return axis.X(ns); };
  const std::vector<double> ticks =
      plot::LogTicks(std::pow(10.0, axis.log_low), std::pow(10.0, axis.log_high));

  double y = kFirstRowTop;
  const double top = y;
  const size_t per_operation = StripRows(report, kPhaseOrder[0]).size();
  const double band = static_cast<double>(per_operation) * kStripRow;
  const double bottom = top + kOperationCount * (band + kOperationGap) - kOperationGap;
  for (double tick : ticks) Line(svg, x_of(tick), top, x_of(tick), bottom, "grid");
  for (Operation op : kPhaseOrder) {
    Text(svg, kMargin, y + kStripRow - 3, "operation", Label(op));
    for (const StripRow& row : StripRows(report, op)) {
      DrawStripRow(svg, axis, row, y + kStripRow / 2);
      y += kStripRow;
    }
    y += kOperationGap;
  }
  y -= kOperationGap;
  DrawAxisLabels(svg, ticks, x_of, plot::DurationLabel, y, (kStripLeft + kStripRight) / 2,
                 "p50 (log)");
  chart.height = y + kAxisRoom;
  return chart;
}

}  // namespace

std::vector<VerdictChart> VerdictCharts(const Report& report) {
  std::vector<VerdictChart> charts;
  if (!report.comparisons.empty()) charts.push_back(RatioChart(report));
  if (!report.comparisons.empty() || report.clients.size() > 1) {
    charts.push_back(MedianStrip(report));
  }
  return charts;
}

std::vector<Markup> UnstyledVerdictCharts(const Report& report) {
  std::vector<Markup> out;
  for (const VerdictChart& chart : VerdictCharts(report)) {
    Markup svg = plot::SvgStart(kWidth, chart.height, chart.kind, chart.title, plot::Styled::kNo);
    svg.Append(chart.body);
    out.push_back(std::move(svg.EndAll()));
  }
  return out;
}

}  // namespace s3timer::report
