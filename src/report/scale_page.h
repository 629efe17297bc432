// The pictures of latency against the number of clients (scale.h), and the page that holds
// them with the tables.
//
// - Per operation, latency against clients, both axes logarithmic (so that latency growing in
//   proportion to the clients is a straight line at 45 degrees): the p50 solid and the p99
//   dashed through each size's geometric mean, each size's 95 % interval a bar, and the knee a
//   dashed vertical line.
// - Calls per second against clients (clients on a log axis, calls per second from zero), each
//   size's interval a bar, the fitted scalability curve dashed where there is one.
//
// Every SVG is self-contained and drawn with the report's plot helpers and theme (plot.h,
// theme.h), so that it reads like the other charts; the page has no script and fetches nothing.
//
// Pure functions of the model; safe to call from any thread.
#pragma once

#include <string>

#include "report/scale.h"

namespace s3timer::report {

// One SVG with every operation's latency chart and the calls-per-second chart, two to a row.
std::string RenderScaleSvg(const Scale& scale);

// The page: the tables, the charts and the notes.
std::string RenderScaleHtml(const Scale& scale);

}  // namespace s3timer::report
