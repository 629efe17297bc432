// The report as CSV for scripts: one line per run (pool, client or side) and operation, with
// nanoseconds as plain numbers and, where the run was judged, its p50's ratio to the baseline,
// the ratio's interval and the verdict.
//
// Pure function of the report; safe to call from any thread.
#pragma once

#include <string>

#include "report/report.h"

namespace s3timer::report {

std::string CsvReport(const Report& report);

}  // namespace s3timer::report
