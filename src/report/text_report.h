// The report for people reading a terminal or a Markdown document: the runs with what they hold,
// the notes, and the tables (aligned columns, or Markdown's). Both say the same words; only
// their decoration differs.
//
// Pure functions of the report; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "report/report.h"

namespace s3timer::report {

struct Table;

std::string TextReport(const Report& report);
std::string MarkdownReport(const Report& report);

// A table and a paragraph as these two formats show them (kText: aligned columns and lines
// wrapped for a terminal; else Markdown's table and the paragraph as it is), for the other
// reports drawn in the same look.
std::string FormatTable(const Table& table, Format format);
std::string FormatParagraph(std::string_view text, Format format);

}  // namespace s3timer::report
