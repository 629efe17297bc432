// What every page of the report's is made of: its start (head, style sheet, title), headings,
// paragraphs, and tables in a box that scrolls sideways on a narrow screen, every text escaped
// by the markup builder. Shared by the report's page (page.h) and the scaling report's
// (scale_page.h), so that both read alike.
//
// Pure functions; a Markup is used by one thread at a time.
#pragma once

#include <string_view>

#include "report/markup.h"
#include "report/table.h"

namespace s3timer::report {

// A page begun: its head (the title, a viewport for narrow screens, the style sheet once for the
// page and its charts) and its body opened under an <h1> of the title.
Markup PageStart(std::string_view title);

void Paragraph(Markup& html, std::string_view text);
void Heading(Markup& html, std::string_view text);

// The table with its figures' columns classed for alignment and a verdict's cell by its answer,
// which the style sheet colours where it claims a difference.
void HtmlTable(Markup& html, const Table& table);

}  // namespace s3timer::report
