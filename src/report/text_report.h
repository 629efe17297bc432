// The report for people reading a terminal or a Markdown document: the runs with what they hold,
// the notes, and the tables (aligned columns, or Markdown's). Both say the same words; only
// their decoration differs.
//
// Pure functions of the report; safe to call from any thread.
#pragma once

#include <string>

#include "report/report.h"

namespace s3timer::report {

std::string TextReport(const Report& report);
std::string MarkdownReport(const Report& report);

}  // namespace s3timer::report
