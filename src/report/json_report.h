// The report as JSON for scripts: every run (pool, client) with its figures in nanoseconds, a
// pool's spread between its clients and their timing, and every comparison with each judged
// quantile's ratio, interval and change.
//
// Pure function of the report; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "report/report.h"

namespace s3timer::report {

std::string JsonReport(const Report& report);

// The text as a JSON string, quotes included: '"' and '\\' escaped, control bytes as \u00NN.
std::string JsonString(std::string_view text);

}  // namespace s3timer::report
