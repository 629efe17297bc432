#include "report/chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include "report/markup.h"
#include "report/plot.h"
#include "report/theme.h"
#include "report/timeline_chart.h"
#include "report/units.h"
#include "report/verdict_chart.h"

namespace s3timer::report {

namespace {

using plot::Extents;
using plot::kLabelFont;
using plot::kTickFont;
using plot::Line;
using plot::Number;
using plot::Rect;
using plot::Styled;
using plot::Text;
using plot::TextWidth;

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
// A name longer than this (in columns) is cut in the legend.
constexpr size_t kLegendNameColumns = 40;
// The call-order chart's notes beyond this many are counted in one more line.
constexpr size_t kMostNotes = 4;
// A pool of more clients than this draws their range as one band rather than a faint curve each,
// which past a few dozen would only pile up into an unreadable smear and a heavy file.
constexpr size_t kMostFaintCurves = 64;
// The points across a band's width on the percentile chart.
constexpr size_t kBandPoints = 300;

// A series is one curve of a panel: a run, a client, a side's runs pooled or a pool. The sides
// of a comparison are told apart twice, by colour family and by solid against dashed lines, so
// that they read apart in grey too; a pooled series is drawn bold over its members' faint ones.
struct Series {
  const RunSamples* run = nullptr;
  SeriesFamily family = SeriesFamily::kBaseline;
  // A band stands for `members`, drawn as their range (min to max) rather than each.
  enum class Weight { kBand, kFaint, kNormal, kBold } weight = Weight::kNormal;
  // The shade within the family, for telling a side's runs apart.
  size_t shade = 0;
  // Before the run's name in the legend ("2  compared "); nothing for a client, whose entry the
  // pool's legend gives for all of them at once.
  std::optional<std::string> legend = "";
  // Who a note of the call-order chart names ("run 2", "client 3").
  std::string who = {};
  // A pooled series' figures: its calls have no one order, so the call-order chart draws its p50.
  const Figures* figures = nullptr;
  // A band's members.
  std::span<const RunSamples> members = {};
};
using Weight = Series::Weight;

// The series' classes: its colour, weight and, for the compared side, dashes (for lines only:
// a dot is not dashed).
std::string SeriesClass(const Series& s, bool line = true) {
  std::string css = SeriesColourClass(s.family, s.shade);
  if (s.weight == Weight::kBand) css += " range";
  if (s.weight == Weight::kFaint) css += " faint";
  if (s.weight == Weight::kBold) css += " pooled";
  if (line && s.family == SeriesFamily::kCompared) css += " dashed";
  return css;
}

// A pooled run keeps no call order in any phase; a run read from one input keeps it in every
// phase it has.
bool Pooled(const RunSamples& run) {
  return run.calls() > 0 &&
         std::ranges::all_of(run.operations, [](const auto& s) { return s.in_order.empty(); });
}

// A pool's series: each client faint (or, for many, their range as a band), then the pool bold
// over them. The band's run is the pool, whose samples span the same range.
std::vector<Series> PoolSeries(const Report& report) {
  std::vector<Series> series;
  if (report.clients.size() > kMostFaintCurves) {
    series.push_back({.run = &report.runs[0],
                      .weight = Weight::kBand,
                      .legend = std::nullopt,
                      .members = report.clients});
  } else {
    for (size_t c = 0; c < report.clients.size(); ++c) {
      series.push_back({.run = &report.clients[c],
                        .weight = Weight::kFaint,
                        .shade = c,
                        .legend = std::nullopt,
                        .who = "client " + std::to_string(c + 1)});
    }
  }
  series.push_back({.run = &report.runs[0],
                    .weight = Weight::kBold,
                    .who = "the pool",
                    .figures = &report.run_figures[0]});
  return series;
}

// Where a run stands: on which side, and that side's first run and count of runs. Each run
// against the first stands alone on its side, the first on the baseline's.
struct RunPlace {
  bool baseline;
  size_t first;
  size_t side_runs;
};

RunPlace PlaceOf(const Report& report, size_t k) {
  if (!report.by_sides()) return k == 0 ? RunPlace{true, 0, 1} : RunPlace{false, 1, 1};
  if (k < report.baseline_runs) return {true, 0, report.baseline_runs};
  return {false, report.baseline_runs, report.runs.size() - report.baseline_runs};
}

// Run k's series: in its side's family and shade, faint where its side pools several runs.
Series RunSeries(const Report& report, size_t k) {
  const bool several = report.runs.size() > 1;
  const RunPlace place = PlaceOf(report, k);
  Series s{.run = &report.runs[k],
           .family = place.baseline ? SeriesFamily::kBaseline : SeriesFamily::kCompared,
           .weight = place.side_runs > 1 ? Weight::kFaint : Weight::kNormal,
           .shade = k - place.first,
           .who = several ? "run " + std::to_string(k + 1) : "the run"};
  // With two sides each run says which one it is on, as the tables do.
  s.legend = (several ? std::to_string(k + 1) + "  " : "") + (!report.by_sides() ? ""
                                                              : place.baseline   ? "baseline "
                                                                                 : "compared ");
  if (Pooled(*s.run)) s.figures = &report.run_figures[k];
  return s;
}

// The panels' series in drawing order, faint ones first so that the bold ones lie over them:
// a pool's clients then the pool; a comparison by sides its runs then each side of several runs
// pooled; each run against the first the first in the baseline's family, the others in the
// compared one's.
std::vector<Series> SeriesOf(const Report& report) {
  if (!report.clients.empty()) return PoolSeries(report);
  std::vector<Series> series;
  for (size_t k = 0; k < report.runs.size(); ++k) series.push_back(RunSeries(report, k));
  for (size_t i = 0; i < report.sides.size(); ++i) {
    const Side& side = report.sides[i];
    if (side.runs < 2) continue;
    series.push_back({.run = &side.pooled,
                      .family = i == 0 ? SeriesFamily::kBaseline : SeriesFamily::kCompared,
                      .weight = Weight::kBold,
                      .who = side.name,
                      .figures = &side.figures});
  }
  return series;
}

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
  plot::ValueGrid(
      svg, plot::LogTicks(std::pow(10.0, frame.log_low), std::pow(10.0, frame.log_high)),
      [&frame](double v) { return frame.Y(v); }, frame.left, frame.right(), frame.top,
      frame.bottom(), plot::DurationLabel);
  plot::VerticalAxisName(svg, kMargin, frame.top + frame.height / 2, "latency (log)");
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

// One line of a panel's legend: a swatch drawn as the series is, and its words.
struct LegendEntry {
  std::string swatch_class;
  std::string text;
  // A band's swatch is a patch of its fill, not a line.
  bool area = false;
};

std::vector<LegendEntry> LegendOf(const Report& report, const std::vector<Series>& series,
                                  Operation op) {
  std::vector<LegendEntry> entries;
  const Series* client = nullptr;
  for (const Series& s : series) {
    if (!s.legend) {
      client = &s;
      continue;
    }
    std::string text = *s.legend + ShownName(s.run->name);
    if (s.weight == Weight::kBold && report.clients.empty()) {
      text += ", " +
              std::to_string(report.sides[s.family == SeriesFamily::kBaseline ? 0 : 1].runs) +
              " runs";
    }
    if (client != nullptr && s.weight == Weight::kBold) {
      // The clients in one entry: the pool's between-clients table names each.
      const std::string clients = std::to_string(report.clients.size());
      if (client->weight == Weight::kBand) {
        entries.push_back({SeriesClass(*client),
                           "the " + clients + " clients' range, min to max (over " +
                               std::to_string(kMostFaintCurves) + ", not drawn each)",
                           true});
      } else {
        entries.push_back({SeriesClass(*client), "each of the " + clients + " clients"});
      }
    }
    entries.push_back({SeriesClass(s), text + " (" + CallsOfPhase(*s.run, op) + ")"});
  }
  return entries;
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

LegendLayout LayOutLegend(const Report& report, const std::vector<Series>& series) {
  LegendLayout layout;
  size_t entries = 0;
  for (Operation op : kPhaseOrder) {
    const std::vector<LegendEntry> legend = LegendOf(report, series, op);
    entries = legend.size();
    for (const LegendEntry& entry : legend) {
      layout.column_width = std::max(layout.column_width,
                                     kSwatch + 6 + TextWidth(entry.text, kLabelFont) + kEntryGap);
    }
  }
  const double room = kPanelWidth - 2 * kMargin + kEntryGap;
  layout.columns =
      std::max<size_t>(1, static_cast<size_t>(room / std::max(layout.column_width, 1.0)));
  layout.rows = (entries + layout.columns - 1) / layout.columns;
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

void DrawLegend(Markup& svg, const std::vector<LegendEntry>& entries, const LegendLayout& legend) {
  for (size_t k = 0; k < entries.size(); ++k) {
    const double x = kMargin + static_cast<double>(k % legend.columns) * legend.column_width;
    const double y = kLegendFirstBaseline + kLegendRow * static_cast<double>(k / legend.columns);
    if (entries[k].area) {
      Rect(svg, x, y - 10, kSwatch, 11, entries[k].swatch_class);
    } else {
      Line(svg, x, y - 4, x + kSwatch, y - 4, "curve " + entries[k].swatch_class);
    }
    Text(svg, x + kSwatch + 6, y, "legend", entries[k].text);
  }
}

// A closed outline through the highest of each stretch left to right, then the lowest back:
// `low` and `high` give the band's edges at the x's, in the same order.
void DrawBand(Markup& svg, const Frame& frame, std::string_view css_class,
              const std::vector<double>& xs, const std::vector<double>& low,
              const std::vector<double>& high) {
  if (xs.empty()) return;
  std::string d;
  for (size_t i = 0; i < xs.size(); ++i) {
    d += (i == 0 ? "M" : "L") + Number(xs[i]) + "," + Number(frame.Y(high[i]));
  }
  for (size_t i = xs.size(); i-- > 0;) d += "L" + Number(xs[i]) + "," + Number(frame.Y(low[i]));
  svg.Start("path").Attribute("class", css_class).Attribute("d", d + "Z").End();
}

// The members' range by percentile: at each point of the nines axis the fastest and the slowest
// member's latency there, a member past its own slowest call staying at it (as its curve's last
// step runs to the edge).
void DrawPercentileBand(Markup& svg, const NinesAxis& axis, const Series& s, Operation op) {
  size_t most = 1;
  for (const RunSamples& member : s.members) most = std::max(most, member.of(op).sorted.size());
  const double top = std::log10(static_cast<double>(most));
  std::vector<double> xs;
  std::vector<double> low;
  std::vector<double> high;
  for (size_t j = 0; j <= kBandPoints; ++j) {
    const double nines =
        j == kBandPoints ? axis.end : top * static_cast<double>(j) / (kBandPoints - 1);
    std::optional<int64_t> least;
    std::optional<int64_t> largest;
    for (const RunSamples& member : s.members) {
      const std::vector<int64_t>& sorted = member.of(op).sorted;
      if (sorted.empty()) continue;
      const double n = static_cast<double>(sorted.size());
      const size_t k = std::min(
          sorted.size() - 1, static_cast<size_t>(std::max(0.0, n * (1 - std::pow(10.0, -nines)))));
      least = std::min(least.value_or(sorted[k]), sorted[k]);
      largest = std::max(largest.value_or(sorted[k]), sorted[k]);
    }
    if (!least) continue;
    xs.push_back(axis.X(std::min(nines, axis.end)));
    low.push_back(static_cast<double>(*least));
    high.push_back(static_cast<double>(*largest));
  }
  DrawBand(svg, axis.frame, SeriesClass(s, false), xs, low, high);
}

// The upper chart: each series' latency by percentile on the nines axis.
void DrawPercentiles(Markup& svg, const std::vector<Series>& series, Operation op,
                     const Frame& frame) {
  size_t most = 1;
  for (const Series& s : series) most = std::max(most, s.run->of(op).sorted.size());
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

  for (const Series& s : series) {
    const std::vector<int64_t>& sorted = s.run->of(op).sorted;
    if (sorted.empty()) continue;
    if (s.weight == Weight::kBand) {
      DrawPercentileBand(svg, axis, s, op);
      continue;
    }
    svg.Start("polyline")
        .Attribute("class", "curve " + SeriesClass(s))
        .Attribute("points", PercentileSteps(axis, sorted))
        .End();
    // The maximum's end, so that it reads as a point of its own beside p99.
    svg.Start("path")
        .Attribute("class", "dot max " + SeriesClass(s, false))
        .Attribute("d", "M" + Number(axis.X(axis.end)) + "," +
                            Number(frame.Y(static_cast<double>(sorted.back()))) + "h0")
        .End();
  }
}

// One series' calls in the order made: a faint trace through a dot per call, and where the run
// stopped early a dashed line.
void DrawTrace(Markup& svg, const Series& s, Operation op, const Frame& frame, double calls,
               std::vector<std::string>& notes) {
  const std::vector<int64_t>& order = s.run->of(op).in_order;
  const auto x_of = [&](double call) { return frame.left + (call - 0.5) / calls * frame.width; };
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
  svg.Start("polyline")
      .Attribute("class", "trace " + SeriesClass(s))
      .Attribute("points", line)
      .End();
  svg.Start("path").Attribute("class", "dot " + SeriesClass(s, false)).Attribute("d", dots).End();
  if (order.size() < static_cast<size_t>(kCallsPerPhase)) {
    const double x = x_of(static_cast<double>(order.size()) + 0.5);
    Line(svg, x, frame.top, x, frame.bottom(), "stop " + SeriesColourClass(s.family, s.shade));
    notes.push_back(s.who + " stopped after call " + std::to_string(order.size()));
  }
}

// The members' range call by call: for each call (or stretch of calls, past a few thousand) the
// fastest and the slowest member's. The members that stopped early are counted in one note.
void DrawTraceBand(Markup& svg, const Series& s, Operation op, const Frame& frame, double calls,
                   std::vector<std::string>& notes) {
  size_t most = 0;
  size_t stopped = 0;
  for (const RunSamples& member : s.members) {
    const size_t n = member.of(op).in_order.size();
    most = std::max(most, n);
    if (n < static_cast<size_t>(kCallsPerPhase)) ++stopped;
  }
  const size_t stretches = std::min(most, kExactCurveLimit);
  std::vector<double> xs;
  std::vector<double> low;
  std::vector<double> high;
  for (size_t j = 0; j < stretches; ++j) {
    const size_t begin = j * most / stretches;
    const size_t end = (j + 1) * most / stretches;
    std::optional<int64_t> least;
    std::optional<int64_t> largest;
    for (const RunSamples& member : s.members) {
      const std::vector<int64_t>& order = member.of(op).in_order;
      for (size_t i = begin; i < std::min(end, order.size()); ++i) {
        least = std::min(least.value_or(order[i]), order[i]);
        largest = std::max(largest.value_or(order[i]), order[i]);
      }
    }
    if (!least) continue;
    const double middle = static_cast<double>(begin + end + 1) / 2;
    xs.push_back(frame.left + (middle - 0.5) / calls * frame.width);
    low.push_back(static_cast<double>(*least));
    high.push_back(static_cast<double>(*largest));
  }
  DrawBand(svg, frame, SeriesClass(s, false), xs, low, high);
  if (stopped > 0) {
    notes.push_back(std::to_string(stopped) + " of the clients stopped early");
  }
}

// The lower chart: each call's latency in the order the calls were made; a pooled series, whose
// calls have no one order, as its p50 across the chart.
void DrawCallOrder(Markup& svg, const std::vector<Series>& series, Operation op,
                   const Frame& frame) {
  size_t most = static_cast<size_t>(kCallsPerPhase);
  for (const Series& s : series) most = std::max(most, s.run->of(op).in_order.size());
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
  bool medians = false;
  for (const Series& s : series) {
    if (s.weight == Weight::kBand) {
      DrawTraceBand(svg, s, op, frame, calls, notes);
    } else if (!s.run->of(op).in_order.empty()) {
      DrawTrace(svg, s, op, frame, calls, notes);
    } else if (s.figures != nullptr && s.figures->of(op)) {
      const double y = frame.Y(s.figures->of(op)->p50);
      Line(svg, frame.left, y, frame.right(), y, "median " + SeriesClass(s));
      medians = true;
    }
  }
  if (medians) notes.insert(notes.begin(), "bold: the pooled p50 (no one call order)");
  if (notes.size() > kMostNotes) {
    const size_t more = notes.size() - (kMostNotes - 1);
    notes.resize(kMostNotes - 1);
    notes.push_back("and " + std::to_string(more) + " more stopped early");
  }
  double y = frame.top + 15;
  for (const std::string& note : notes) {
    Text(svg, frame.right() - 6, y, "note", note, "end");
    y += 15;
  }
}

// One operation's panel, drawn at the origin.
void DrawPanel(Markup& svg, const Report& report, const std::vector<Series>& series, Operation op,
               const LegendLayout& legend, const PanelLayout& layout) {
  Text(svg, kMargin, 26, "title", Label(op));
  DrawLegend(svg, LegendOf(report, series, op), legend);
  int64_t low = 0;
  int64_t high = 0;
  bool any = false;
  for (const Series& s : series) {
    const std::vector<int64_t>& sorted = s.run->of(op).sorted;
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
      svg, series, op,
      Frame{kPlotLeft, layout.percentile_top, kPlotWidth, kPercentileHeight, log_low, log_high});
  Text(svg, kMargin, layout.order_top - kSubtitleGap, "subtitle", "Latency of each call");
  DrawCallOrder(svg, series, op,
                Frame{kPlotLeft, layout.order_top, kPlotWidth, kOrderHeight, log_low, log_high});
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
    "The baseline is blue and solid, the compared side purple and",
    "dashed; a side's runs (or a pool's clients) are faint under",
    "their pool, drawn bold; a pool of many clients shows their",
    "range as a band. Both charts share the latency scale",
    "(log). The legend gives each run's calls in the phase; a",
    "phase that stopped early says so and ends at a dashed line.",
};
constexpr double kGuideLine = 20;
// To below the last line's descenders.
constexpr double kGuideHeight =
    kLegendFirstBaseline + kGuideLine * static_cast<double>(std::size(kReadingGuide) - 1) + 10;

std::vector<Markup> Panels(const Report& report, Styled styled) {
  const std::vector<Series> series = SeriesOf(report);
  const LegendLayout legend = LayOutLegend(report, series);
  const PanelLayout layout = LayOutPanel(legend);
  std::vector<Markup> panels;
  for (Operation op : kPhaseOrder) {
    Markup svg = plot::SvgStart(kPanelWidth, layout.height, "panel",
                                "s3timer latency of " + std::string(Label(op)), styled);
    DrawPanel(svg, report, series, op, legend, layout);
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

SvgGrid LayOutSvgGrid(const std::vector<double>& heights) {
  constexpr size_t kColumns = 2;
  constexpr double kHeadingRoom = 40;
  SvgGrid grid;
  grid.cell_width = kPanelWidth;
  grid.width = kColumns * grid.cell_width;
  double y = kHeadingRoom;
  // The guide takes the cell after the others.
  std::vector<double> cells = heights;
  cells.push_back(kGuideHeight);
  for (size_t row = 0; row * kColumns < cells.size(); ++row) {
    double tallest = 0;
    for (size_t i = row * kColumns; i < std::min(cells.size(), (row + 1) * kColumns); ++i) {
      grid.cells.push_back({.x = static_cast<double>(i % kColumns) * grid.cell_width, .y = y});
      tallest = std::max(tallest, cells[i]);
    }
    y += tallest;
  }
  grid.height = y;
  return grid;
}

std::string RenderSvg(const Report& report) {
  const std::vector<Series> series = SeriesOf(report);
  const LegendLayout legend = LayOutLegend(report, series);
  const PanelLayout layout = LayOutPanel(legend);
  const std::vector<VerdictChart> verdict = VerdictCharts(report);
  std::vector<double> heights;
  for (const VerdictChart& chart : verdict) heights.push_back(chart.height);
  const std::optional<TimelineChart> timeline = ClientTimeline(report);
  if (timeline) heights.push_back(timeline->height);
  heights.insert(heights.end(), kOperationCount, layout.height);
  const SvgGrid grid = LayOutSvgGrid(heights);
  Markup svg = plot::SvgStart(grid.width, grid.height, "picture", "s3timer latency per operation",
                              Styled::kYes);
  Text(svg, kMargin, 28, "heading",
       verdict.empty() || report.runs.size() < 2
           ? "Latency per operation: by percentile and in call order"
           : "The comparison, then latency per operation by percentile and in call order");
  size_t next = 0;
  const auto cell = [&](std::string_view kind = "") -> Markup& {
    const SvgGrid::Corner& corner = grid.cells[next++];
    svg.Start("g", Markup::Flow::kBlock);
    if (!kind.empty()) svg.Attribute("class", kind);
    return svg.Attribute("transform",
                         "translate(" + Number(corner.x) + " " + Number(corner.y) + ")");
  };
  for (const VerdictChart& chart : verdict) cell(chart.kind).Append(chart.body).End();
  if (timeline) cell("timeline").Append(timeline->body).End();
  for (Operation op : kPhaseOrder) {
    cell();
    DrawPanel(svg, report, series, op, legend, layout);
    svg.End();
  }
  cell();
  Text(svg, kMargin, 26, "title", "How to read the charts");
  double y = kLegendFirstBaseline;
  for (std::string_view line : kReadingGuide) {
    if (!line.empty()) Text(svg, kMargin, y, "guide", line);
    y += kGuideLine;
  }
  return svg.EndAll().str();
}

}  // namespace s3timer::report
