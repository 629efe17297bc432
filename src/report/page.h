// The report as one web page: a banner for a run that stopped early, the tables, and the charts;
// for a pool also each client, on the wall clock (timeline_chart.h) and in a table of its own
// figures.
//
// The page is a single self-contained file (no script, no network, no fonts or images from
// elsewhere) that reads from a 600-pixel window to a wide screen, in the reader's light or dark
// theme. Tables scroll sideways inside their own box rather than being cut off, figures never break
// from their units, and each chart panel keeps its natural size so that its text stays legible:
// one column of panels when narrow, two when wide.
//
// Pure function of the report; safe to call from any thread.
#pragma once

#include <string>

#include "report/report.h"

namespace s3timer::report {

std::string RenderHtml(const Report& report);

}  // namespace s3timer::report
