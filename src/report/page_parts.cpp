#include "report/page_parts.h"

#include <string>

#include "report/theme.h"

namespace s3timer::report {

namespace {

using Flow = Markup::Flow;

// The class of a verdict's cell, from the operation's answer: the style sheet marks those that
// claim a difference.
std::string VerdictClass(const VerdictMark& mark) {
  if (!mark.answer) return "verdict baseline";
  return "verdict " + AnswerClass(*mark.answer);
}

}  // namespace

// A box of its own that scrolls sideways on a narrow screen keeps the table from being cut off.
void HtmlTable(Markup& html, const Table& table) {
  html.Start("div", Flow::kBlock).Attribute("class", "table-scroll");
  html.Start("table", Flow::kBlock);
  html.Start("thead").Start("tr", Flow::kInline);
  for (const Table::Column& column : table.columns) {
    html.Start("th", Flow::kInline);
    if (column.align == Align::kRight) html.Attribute("class", "num");
    html.Text(column.heading).End();
  }
  html.End().End();
  html.Start("tbody", Flow::kBlock);
  for (const std::vector<Cell>& cells : table.lines) {
    html.Start("tr");
    for (size_t c = 0; c < cells.size(); ++c) {
      html.Start("td", Flow::kInline);
      if (cells[c].mark) {
        html.Attribute("class", VerdictClass(*cells[c].mark));
      } else if (table.columns[c].align == Align::kRight) {
        html.Attribute("class", "num");
      }
      html.Text(cells[c].text).End();
    }
    html.End();
  }
  html.End().End().End();
}

Markup PageStart(std::string_view title) {
  Markup html = Markup::HtmlDocument("en");
  html.Start("head", Flow::kBlock);
  html.Start("meta").Attribute("charset", "utf-8").End();
  html.Start("meta")
      .Attribute("name", "viewport")
      .Attribute("content", "width=device-width, initial-scale=1")
      .End();
  html.Start("title").Text(title).End();
  html.Start("style", Flow::kBlock).StyleSheet(PageStyleSheet()).End();
  html.End();
  html.Start("body", Flow::kBlock);
  html.Start("h1").Text(title).End();
  return html;
}

void Paragraph(Markup& html, std::string_view text) { html.Start("p").Text(text).End(); }
void Heading(Markup& html, std::string_view text) { html.Start("h2").Text(text).End(); }

}  // namespace s3timer::report
