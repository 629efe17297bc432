/*
 * Draws a report's clients against a shared wall clock as SVG, splitting each run into set-up,
 * timed calls and removal where its rows' times are known. RowsOf picks the clients that have a
 * record, gets their stages from StagesOf and sorts them; ClientTimeline then fixes the time axis
 * and the heights and draws from the top down. Up to kMostTimelineRows clients get a bar each
 * through DrawRows, and more are summed into strips by DrawStrips. The drawing helpers append to
 * one Markup, so the order of the calls decides what lies on top. UnstyledTimeline wraps the
 * result in a standalone SVG root.
 */
#include "report/timeline_chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/client_record.h"
#include "report/plot.h"
#include "report/units.h"

namespace s3timer::report {

namespace {

using plot::Extents;
using plot::Line;
using plot::Number;
using plot::Rect;
using plot::Text;
using plot::TextWidth;

// The width is fixed, while the height follows from the rows, the legend's lines and the notes.
constexpr double kWidth = 600;
constexpr double kMargin = 16;
// The left gutter holds each row's index, and with several hosts each group's host before it;
// the right one a failed client's mark and status.
constexpr double kIndexGutter = 70;
// ClientTimeline picks one of the three left gutters: the strips' for their stage labels, this one
// for several hosts, or the index gutter alone.
constexpr double kHostGutter = 160;
constexpr double kStripGutter = 100;
constexpr double kRightGutter = 80;
constexpr double kLegendBaseline = 52;
// The rows' room: rows are as tall as kTallestRow until they would overflow it, then thinner,
// down to a pixel.
constexpr double kRowsRoom = 360;
// Also the upper bound of the clamp in GeometryOf, so a few clients do not stretch to fill
// kRowsRoom.
constexpr double kTallestRow = 16;
// Rows this tall carry their index and a failed client's status in words.
constexpr double kLabelledRow = 12;
// The room between hosts' groups, in all, shared by the gaps.
constexpr double kMostGroupGaps = 40;
// The gap used until the groups' gaps would exceed kMostGroupGaps together: 10 gaps of 4 make 40,
// while 20 gaps shrink to 2 each.
constexpr double kGroupGap = 4;
constexpr size_t kHostColumns = 13;
constexpr double kStripHeight = 26;
constexpr double kStripBin = 2;  // px of the axis per bin of a density strip
constexpr double kAxisRoom = 38;
constexpr double kNoteLine = 16;

// The client pointer refers into the report, which must outlive the row. Its record is present,
// because RowsOf skips clients without one; the drawing code dereferences it unchecked.
struct Row {
  const RunSamples* client;
  ClientStages stages;
};

std::string Seconds(double ns, int decimals) { return FormatPlain(ns / 1e9, decimals) + " s"; }

// Statuses above 128 are read by the shell's convention of 128 plus the signal's number: 137 gives
// "exit 137 (signal 9)".
std::string ExitText(int status) {
  std::string text = "exit " + std::to_string(status);
  if (status > 128) text += " (signal " + std::to_string(status - 128) + ")";
  if (status == 125) text += " (refused by its client)";
  if (status == 126 || status == 127) text += " (could not be run)";
  return text;
}

// A name cut to fit a gutter.
std::string Cut(std::string_view text, size_t columns) {
  if (DisplayWidth(text) <= columns) return std::string(text);
  // One column is kept for the ellipsis. `columns` must be at least 1, since 0 - 1 would wrap to a
  // huge width.
  return std::string(TruncateToWidth(text, columns - 1)) + "…";
}

// The wall clock's axis: seconds from the first start, across the plot.
struct TimeAxis {
  double left, width;
  // X divides by span_ns, so it must not be 0; ClientTimeline raises it to at least 1.
  int64_t origin_ns, span_ns;

  double right() const { return left + width; }
  double X(int64_t ns) const {
    // The origin is subtracted in integers first, because a large nanosecond timestamp may have
    // more digits than a double can hold.
    return left + static_cast<double>(ns - origin_ns) / static_cast<double>(span_ns) * width;
  }
};

// Round steps of about a fifth of the span, labelled where they clear each other.
void DrawTimeAxis(Markup& svg, const TimeAxis& axis, double top, double bottom) {
  const double span = static_cast<double>(axis.span_ns);
  // The largest power of ten not above a fifth of the span. The loop below raises the step to 2, 5
  // or 10 times that until at most 6 steps fit. For 42 s the magnitude is 1 s; 42, 21 and 8.4
  // steps are too many, so the step becomes 10 s, with ticks from 0 to 40.
  const double magnitude = std::pow(10.0, std::floor(std::log10(span / 5)));
  double step = magnitude;
  for (double factor : {2.0, 5.0, 10.0}) {
    if (span / step > 6) step = magnitude * factor;
  }
  // Just enough decimals to tell the steps apart: a step of 10 s needs 0 and one of 0.5 s needs 1.
  // The 1e-9 keeps an exact power of ten from falling to the next lower integer through rounding.
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step / 1e9) + 1e-9)));
  Extents taken;
  // Adding the step repeatedly gathers rounding error; the small slack keeps a tick that should
  // fall exactly on the end.
  for (double t = 0; t <= span * 1.0001; t += step) {
    const double x = axis.left + t / span * axis.width;
    // No grid line at 0, where the frame's left edge is drawn.
    if (t > 0) Line(svg, x, top, x, bottom, "grid");
    const std::string label = Seconds(t, decimals);
    const double half = TextWidth(label, plot::kTickFont) / 2 + 2;
    // A label that would run into one already placed is left out, but its grid line stays. The
    // half width includes 2 of clearance on each side.
    if (taken.Take(x - half, x + half)) Text(svg, x, bottom + 16, "tick", label, "middle");
  }
  Text(svg, axis.left + axis.width / 2, bottom + 32, "axis",
       "seconds from the first client's start", "middle");
}

// The legend in one line (wrapping if it must): a patch of each stage drawn and the words.
double DrawLegend(Markup& svg, bool any_process, bool any_failed) {
  struct Entry {
    std::string_view css, text;
  };
  std::vector<Entry> entries = {
      {"stage setup", "set-up"}, {"stage timed", "timed calls"}, {"stage removal", "removal"}};
  // The last two entries appear only when the chart has something to show for them.
  if (any_process) entries.push_back({"stage process", "whole run (no row times)"});
  if (any_failed) entries.push_back({"stage timed failed", "failed (exit not 0)"});
  double x = kMargin;
  double y = kLegendBaseline;
  for (const Entry& entry : entries) {
    // The patch and its space take 20, and 16 separates the entry from the next.
    const double width = 20 + TextWidth(entry.text, plot::kLabelFont) + 16;
    // The second condition keeps an entry too wide for the line from wrapping when it is already
    // first, which would only leave an empty line.
    if (x + width > kWidth - kMargin && x > kMargin) {
      x = kMargin;
      y += 18;
    }
    Rect(svg, x, y - 10, 14, 11, entry.css);
    Text(svg, x + 20, y, "legend", entry.text);
    x += width;
  }
  // The baseline of the legend's last line; ClientTimeline starts the rows below it, so a wrapped
  // legend pushes them down.
  return y;
}

std::string Tooltip(const Row& row, const ClientRecord& record) {
  const ClientStages& s = row.stages;
  std::string text = "client " + std::to_string(record.index) + " (" + row.client->name + ") on " +
                     record.host + ": ";
  // Without the rows' times the inner bounds mean nothing, so only the whole duration is given.
  if (s.rows_known) {
    text += "set-up " + FormatDuration(static_cast<double>(s.timed_start - s.start)) +
            ", timed calls " + FormatDuration(static_cast<double>(s.timed_end - s.timed_start)) +
            ", removal " + FormatDuration(static_cast<double>(s.end - s.timed_end));
  } else {
    text += "ran " + FormatDuration(static_cast<double>(s.end - s.start)) + " (no row times)";
  }
  return text + "; " + ExitText(record.exit_status);
}

// How tall the rows are, a bar within its row, and the gap between hosts' groups.
struct RowGeometry {
  double row_height = 0;
  double bar = 0;
  double gap = 0;
  double height = 0;  // of them all
};

RowGeometry GeometryOf(const std::vector<Row>& rows) {
  // Counts changes of host between neighbours, so the rows must already be sorted with each host's
  // together. They must not be empty either, as the row height divides by their number.
  size_t groups = 1;
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].client->record->host != rows[i - 1].client->record->host) ++groups;
  }
  RowGeometry g;
  g.gap = groups > 1 ? std::min(kGroupGap, kMostGroupGaps / static_cast<double>(groups - 1)) : 0;
  const double room = kRowsRoom - g.gap * static_cast<double>(groups - 1);
  // For 50 rows on 3 hosts the gap is 4, the room 360 - 8 = 352, and 352 / 50 rounds down to a row
  // of 7. The bar then takes 6 of it, and the height is 350 + 8 = 358. At the lower bound of 1 the
  // rows may outgrow the room.
  g.row_height = std::clamp(std::floor(room / static_cast<double>(rows.size())), 1.0, kTallestRow);
  // Rows under 4 have no space to spare between bars, so the bar fills the row.
  g.bar = g.row_height >= 4 ? g.row_height - std::max(1.0, std::round(g.row_height * 0.2))
                            : g.row_height;
  g.height =
      g.row_height * static_cast<double>(rows.size()) + g.gap * static_cast<double>(groups - 1);
  return g;
}

// One row a client, grouped by host when there are several.
void DrawRows(Markup& svg, const std::vector<Row>& rows, bool several_hosts, const TimeAxis& axis,
              double top, const RowGeometry& geometry) {
  const double row_height = geometry.row_height;
  const double bar = geometry.bar;
  const double gap = geometry.gap;

  // The vertical stretches taken by host labels, so that labels of thin neighbouring groups do not
  // overlap.
  Extents hosts;
  double y = top;
  for (size_t i = 0; i < rows.size(); ++i) {
    const ClientRecord& record = *rows[i].client->record;
    if (i > 0 && record.host != rows[i - 1].client->record->host) {
      // The gap is added before the row is placed, and the rule runs through its middle.
      y += gap;
      Line(svg, axis.left, y - gap / 2, axis.right(), y - gap / 2, "host-rule");
    }
    // Where this row's host label ends, if it has one.
    double host_end = kMargin;
    if (several_hosts && (i == 0 || record.host != rows[i - 1].client->record->host)) {
      const double baseline = y + std::min(row_height, kTallestRow) / 2 + 4;
      // The stretch reaches 12 above the baseline and 2 below it. A host whose label finds no room
      // goes unlabelled, and host_end then stays at the margin.
      if (hosts.Take(baseline - 12, baseline + 2)) {
        const std::string host = Cut(record.host, kHostColumns);
        Text(svg, kMargin, baseline, "host", host);
        host_end += TextWidth(host, plot::kLabelFont) + 4;
      }
    }
    const bool failed = record.exit_status != 0;
    const std::string outline = failed ? " failed" : "";
    const double bar_top = y + (row_height - bar) / 2;
    const ClientStages& s = rows[i].stages;
    // The group ties a client's bars to one title, which browsers show as a tooltip over any of
    // them.
    svg.Start("g", Markup::Flow::kBlock).Attribute("class", failed ? "client failed" : "client");
    svg.Start("title").Text(Tooltip(rows[i], record)).End();
    const auto segment = [&](int64_t from, int64_t to, std::string_view stage) {
      Rect(svg, axis.X(from), bar_top, axis.X(to) - axis.X(from), bar,
           "stage " + std::string(stage) + outline);
    };
    if (s.rows_known) {
      segment(s.start, s.timed_start, "setup");
      segment(s.timed_start, s.timed_end, "timed");
      segment(s.timed_end, s.end, "removal");
    } else {
      segment(s.start, s.end, "process");
    }
    if (failed) {
      // The mark stands in the right gutter, outside the time axis, so it is seen even where the
      // client's bars are very short.
      Rect(svg, axis.right() + 6, bar_top, 6, bar, "failed-mark");
      if (row_height >= kLabelledRow) {
        Text(svg, axis.right() + 16, y + row_height / 2 + 4, "exit-note",
             "exit " + std::to_string(record.exit_status));
      }
    }
    svg.End();
    const std::string index = std::to_string(record.index);
    // The index is dropped when the row is too thin, or when it would run into the host's label on
    // the same row.
    if (row_height >= kLabelledRow &&
        axis.left - 6 - TextWidth(index, plot::kTickFont) >= host_end) {
      Text(svg, axis.left - 6, y + row_height / 2 + 4, "tick", index, "end");
    }
    y += row_height;
  }
}

// Too many clients for a row each: per stage a strip, each bin shaded by the share of the
// clients in that stage during it.
bool AnyProcess(const std::vector<Row>& rows) {
  // DrawStrips and ClientTimeline both ask this, so that the number of strips drawn agrees with
  // the height of the frame around them.
  return std::ranges::any_of(rows, [](const Row& r) { return !r.stages.rows_known; });
}

void DrawStrips(Markup& svg, const std::vector<Row>& rows, const TimeAxis& axis, double top) {
  // With the strips' gutter the axis is 600 - 100 - 80 = 420 wide, which makes 210 bins; a span of
  // 42 s then gives 0.2 s a bin.
  const size_t bins = static_cast<size_t>(axis.width / kStripBin);
  const double bin_ns = static_cast<double>(axis.span_ns) / static_cast<double>(bins);
  struct Strip {
    std::string_view stage, label;
    std::vector<double> busy;  // the clients in the stage, on average over each bin
  };
  std::array<Strip, 4> strips = {Strip{"setup", "set-up", {}}, Strip{"timed", "timed calls", {}},
                                 Strip{"removal", "removal", {}},
                                 Strip{"process", "whole run", {}}};
  for (Strip& strip : strips) strip.busy.assign(bins, 0);
  // Adds to each bin the fraction of it that the stage covers. A stage from 0.5 to 2.25 bins adds
  // 0.5, 1 and 0.25 to the first three. A stage of no length adds nothing.
  const auto add = [&](Strip& strip, int64_t from, int64_t to) {
    const double a = static_cast<double>(from - axis.origin_ns) / bin_ns;
    const double b = static_cast<double>(to - axis.origin_ns) / bin_ns;
    // Both bounds are clamped before use: converting a negative double to size_t is undefined, and
    // rounding up at the axis's end could reach past the last bin.
    for (size_t k = static_cast<size_t>(std::max(0.0, a));
         k < std::min(bins, static_cast<size_t>(std::max(0.0, std::ceil(b)))); ++k) {
      const double low = std::max(a, static_cast<double>(k));
      const double high = std::min(b, static_cast<double>(k + 1));
      if (high > low) strip.busy[k] += high - low;
    }
  };
  const bool any_process = AnyProcess(rows);
  for (const Row& row : rows) {
    const ClientStages& s = row.stages;
    if (s.rows_known) {
      add(strips[0], s.start, s.timed_start);
      add(strips[1], s.timed_start, s.timed_end);
      add(strips[2], s.timed_end, s.end);
    } else {
      add(strips[3], s.start, s.end);
    }
  }
  const double clients = static_cast<double>(rows.size());
  double y = top;
  // Must match the number of strips ClientTimeline reckons with for the bottom edge.
  const size_t shown = any_process ? 4 : 3;
  for (size_t i = 0; i < shown; ++i) {
    Text(svg, axis.left - 6, y + kStripHeight / 2 + 4, "tick", strips[i].label, "end");
    // The share in steps of a twentieth, never so faint that a few clients vanish; neighbouring
    // bins of one step are drawn as one.
    const auto level = [&](size_t k) {
      const double busy = strips[i].busy[k];
      // With 200 clients, 120 in the stage give 120 / 200 * 20 = 12, an opacity of 0.6. With 3 the
      // value 0.3 would round to 0 but is raised to 2, an opacity of 0.1. Only a bin with nobody
      // in it gives 0.
      return busy <= 0 ? 0 : std::clamp(static_cast<int>(std::lround(busy / clients * 20)), 2, 20);
    };
    // Each pass draws one run of equal bins and moves k to the run's end, which keeps the SVG
    // small.
    for (size_t k = 0; k < bins;) {
      const int shade = level(k);
      size_t next = k + 1;
      while (next < bins && level(next) == shade) ++next;
      if (shade > 0) {
        svg.Start("rect")
            .Attribute("x", Number(axis.left + static_cast<double>(k) * kStripBin))
            .Attribute("y", Number(y + 2))
            .Attribute("width", Number(static_cast<double>(next - k) * kStripBin))
            .Attribute("height", Number(kStripHeight - 4))
            .Attribute("class", "stage bin " + std::string(strips[i].stage))
            .Attribute("fill-opacity", FormatPlain(shade / 20.0, 2))
            .End();
      }
      k = next;
    }
    y += kStripHeight;
  }
}

struct Layout {
  std::vector<Row> rows;
  // Clients without a record get no row; a note under the chart counts them.
  size_t unrecorded = 0;
  size_t hosts = 0;
};

Layout RowsOf(const Report& report) {
  Layout layout;
  for (const RunSamples& client : report.clients) {
    if (!client.record) {
      ++layout.unrecorded;
      continue;
    }
    layout.rows.push_back({&client, StagesOf(client)});
  }
  std::vector<std::string_view> hosts;
  // Views into the records' strings, which stay in place while the views are sorted.
  for (const Row& row : layout.rows) hosts.push_back(row.client->record->host);
  std::ranges::sort(hosts);
  // unique needs the sorted order to bring equal names together; the distance to the start of its
  // leftover tail is the number of distinct hosts.
  layout.hosts =
      static_cast<size_t>(std::ranges::distance(hosts.begin(), std::ranges::unique(hosts).begin()));
  const bool by_host = layout.hosts > 1;
  // GeometryOf and DrawRows start a new group wherever the host differs from the previous row's,
  // so they depend on this order. The name settles clients of equal index.
  std::ranges::sort(layout.rows, [by_host](const Row& a, const Row& b) {
    const ClientRecord& x = *a.client->record;
    const ClientRecord& y = *b.client->record;
    if (by_host && x.host != y.host) return NaturalLess(x.host, y.host);
    if (x.index != y.index) return x.index < y.index;
    return NaturalLess(a.client->name, b.client->name);
  });
  return layout;
}

}  // namespace

// The client must have a record. Without both rows' times the result covers the whole run with
// rows_known left unset, and callers must then use only start and end.
ClientStages StagesOf(const RunSamples& client) {
  const ClientRecord& record = *client.record;
  ClientStages s{.start = record.start_ns,
                 .timed_start = record.start_ns,
                 .timed_end = record.end_ns,
                 .end = std::max(record.end_ns, record.start_ns)};
  if (!record.first_row_ns || !record.last_row_ns) return s;
  s.rows_known = true;
  // A record that tells its rows' times but holds no call: its timed stretch is at its rows.
  const TimedWindow window =
      TimedWindowOf(client).value_or(TimedWindow{*record.first_row_ns, *record.last_row_ns});
  // The clamps keep start <= timed_start <= timed_end <= end, so no bar has a negative width. For
  // a run from 100 to 500 with a window from 80 to 620, the timed stretch becomes 100 to 500, and
  // set-up and removal shrink to nothing. The second clamp uses the first one's result, so their
  // order matters.
  s.timed_start = std::clamp(window.start_ns, s.start, s.end);
  s.timed_end = std::clamp(window.end_ns, s.timed_start, s.end);
  return s;
}

std::optional<TimelineChart> ClientTimeline(const Report& report) {
  const Layout layout = RowsOf(report);
  // No client left a record, so there is nothing to draw; this also protects the front() calls and
  // the divisions by the number of rows.
  if (layout.rows.empty()) return std::nullopt;
  const bool strips = layout.rows.size() > kMostTimelineRows;
  const bool several_hosts = layout.hosts > 1;

  TimelineChart chart;
  Markup& svg = chart.body;
  Text(svg, kMargin, 26, "title", "Clients on the wall clock");
  const bool any_process = AnyProcess(layout.rows);
  const auto failed = std::ranges::count_if(
      layout.rows, [](const Row& r) { return r.client->record->exit_status != 0; });
  // The strips outline no one: their note counts the failed.
  const double legend = DrawLegend(svg, any_process, failed > 0 && !strips);

  // The rows are sorted by host and index, not by time, so the earliest start and the latest end
  // need a pass over them all.
  int64_t origin = layout.rows.front().stages.start;
  int64_t last = layout.rows.front().stages.end;
  for (const Row& row : layout.rows) {
    origin = std::min(origin, row.stages.start);
    last = std::max(last, row.stages.end);
  }
  const double left = strips ? kStripGutter : several_hosts ? kHostGutter : kIndexGutter;
  // The span is at least 1 ns, because the axis divides by it and takes its logarithm.
  const TimeAxis axis{left, kWidth - left - kRightGutter, origin,
                      std::max<int64_t>(last - origin, 1)};
  const double top = legend + 16;
  const RowGeometry geometry = GeometryOf(layout.rows);
  // Fixed before anything is drawn, since the grid lines need it and go in first.
  const double bottom = top + (strips ? kStripHeight * (any_process ? 4 : 3) : geometry.height);
  // The grid under the bars, the frame over them.
  DrawTimeAxis(svg, axis, top, bottom);
  if (strips) {
    DrawStrips(svg, layout.rows, axis, top);
  } else {
    DrawRows(svg, layout.rows, several_hosts, axis, top, geometry);
  }
  Rect(svg, axis.left, top, axis.width, bottom - top, "frame");

  // Each note with its class.
  std::vector<std::pair<std::string_view, std::string>> notes;
  if (strips) {
    notes.emplace_back("note",
                       std::to_string(layout.rows.size()) + " clients" +
                           (several_hosts ? " on " + std::to_string(layout.hosts) + " hosts" : "") +
                           ": a strip per stage, darker where more clients are in it");
    if (failed > 0)
      notes.emplace_back("exit-note", std::to_string(failed) + " failed (exit not 0)");
  }
  if (layout.unrecorded > 0) {
    notes.emplace_back("note", std::to_string(layout.unrecorded) + " of the " +
                                   std::to_string(report.clients.size()) +
                                   " clients left no record: not shown");
  }
  double y = bottom + kAxisRoom + 14;
  for (const auto& [css, note] : notes) {
    Text(svg, kMargin, y, css, note);
    y += kNoteLine;
  }
  // The loop leaves y one line past the last note, so that line is taken back before the bottom
  // margin of 14 is added.
  chart.height = y - kNoteLine + 14;
  return chart;
}

std::optional<Markup> UnstyledTimeline(const Report& report) {
  std::optional<TimelineChart> chart = ClientTimeline(report);
  if (!chart) return std::nullopt;
  // The root element needs the height, which is known only once the body is laid out; hence the
  // body is built apart and appended here.
  Markup svg = plot::SvgStart(kWidth, chart->height, "timeline",
                              "s3timer clients on the wall clock", plot::Styled::kNo);
  svg.Append(chart->body);
  return std::move(svg.EndAll());
}

}  // namespace s3timer::report
