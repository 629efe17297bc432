// The picture of a report: one chart per operation of the latency distribution, drawn as an
// empirical cumulative distribution (the share of calls at or below each latency) on a
// logarithmic time axis, one line per run, the first call of each phase marked with a ring.
// Read a chart from the dashed p50 and p90 lines across to where each run's curve meets them.
//
// The SVG is self-contained (no fonts, scripts or images from elsewhere) and stays small for any
// number of samples: above a few thousand per curve it is drawn through a thousand quantiles.
//
// Pure functions of the report; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "report/report.h"

namespace s3timer::report {

// The text with &, <, > and " written as entities, for SVG and HTML alike.
std::string EscapeMarkup(std::string_view text);

std::string RenderSvg(const Report& report);

}  // namespace s3timer::report
