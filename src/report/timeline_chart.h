// A pool's clients on the wall clock, from the records its clients left: one row per client, in
// three stages, so that a client that started late, ran alone or hung in its bucket's removal
// shows where it did.
//
// - Set-up, from the process's start to its first timed call (the first row's arrival less that
//   call's own latency), its timed calls up to its last row's arrival, and its removal to the
//   process's end. A record without the rows' times is one bar of another colour.
// - A client that failed (exit status not 0) has its bar outlined and, where a row is tall
//   enough, its status beside it; every row's tooltip says its stages and its status.
// - Clients on several hosts are grouped by host, each group labelled; the time axis is in
//   seconds from the first client's start.
// - Rows thin down to a pixel as the fleet grows; past kMostTimelineRows clients a row each
//   would no longer read, and the chart becomes a strip per stage whose shade is the share of
//   the clients in that stage at each moment.
//
// 600 px wide at its natural size, its text no smaller than 11 px there, its colours from the
// theme's classes (theme.h). Pure functions of the report; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "report/markup.h"
#include "report/report.h"

namespace s3timer::report {

// Beyond this many clients with a record, the timeline draws its density strips.
inline constexpr size_t kMostTimelineRows = 360;

struct TimelineChart {
  double height = 0;
  // What it draws, at the origin, without the <svg> around it (root class "timeline").
  Markup body{Markup::Dialect::kXml};
};

// Nothing unless the report pools clients and one of them at least left a record.
std::optional<TimelineChart> ClientTimeline(const Report& report);

// The same as an <svg> without its style sheet, for a page that carries it once.
std::optional<Markup> UnstyledTimeline(const Report& report);

// A client's stages on the wall clock, in nanoseconds since the epoch: set-up is
// start..timed_start, its timed calls timed_start..timed_end, removal timed_end..end. Without
// the rows' times (`rows_known` false) the two inner bounds are the outer ones.
struct ClientStages {
  int64_t start = 0;
  int64_t timed_start = 0;
  int64_t timed_end = 0;
  int64_t end = 0;
  bool rows_known = false;
};
ClientStages StagesOf(const RunSamples& client);

}  // namespace s3timer::report
