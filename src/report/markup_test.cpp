#include "report/markup.h"

#include <gtest/gtest.h>

namespace s3timer::report {
namespace {

using Flow = Markup::Flow;

// Whatever a text or a value holds, it stays text: only the builder writes tags, and an empty
// element takes the form its dialect gives it.
TEST(MarkupTest, TextAndValuesAreEscapedAndEmptyElementsTakeTheirDialectsForm) {
  const std::string hostile = "a<b>&\"c\"\n\x1b";
  Markup svg(Markup::Dialect::kXml);
  svg.Start("svg", Flow::kBlock).Attribute("class", hostile);
  svg.Start("text").Attribute("x", "1").Text(hostile).End();
  svg.Start("line").Attribute("class", "grid").End();
  svg.Start("style", Flow::kBlock).StyleSheet("a < b { }\n").End();
  svg.End();
  EXPECT_EQ(svg.str(),
            "<svg class=\"a&lt;b&gt;&amp;&quot;c&quot;\\x0a\\x1b\">\n"
            "<text x=\"1\">a&lt;b&gt;&amp;&quot;c&quot;\\x0a\\x1b</text>\n"
            "<line class=\"grid\"/>\n"
            "<style>\na \\3C  b { }\n</style>\n"
            "</svg>\n");

  Markup html = Markup::HtmlDocument("en");
  html.Start("meta").Attribute("charset", "utf-8").End();
  html.Start("p").Start("td", Flow::kInline).End();
  // An attribute after content would land in the text; it is dropped instead.
  html.Attribute("onclick", "x").Text("t").End();
  html.Start("figure", Flow::kBlock).Append(svg).EndAll();
  EXPECT_EQ(html.str(),
            "<!DOCTYPE html>\n<html lang=\"en\">\n<meta charset=\"utf-8\">\n<p><td></td>t</p>\n"
            "<figure>\n" +
                svg.str() + "</figure>\n</html>\n");
}

}  // namespace
}  // namespace s3timer::report
