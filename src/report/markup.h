// Markup for the page and the charts, escaped by construction: element and attribute names are
// the caller's own constants, while every text and attribute value goes through the builder,
// which writes it in its display form with &, <, > and " as entities. A fragment built on its
// own (a chart) joins another only as a Markup, so nothing but the builder writes a tag.
//
// Not thread-safe: a builder is used by one thread at a time. EscapeMarkup is a pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace s3timer::report {

// The text in the form of util::DisplayName, with &, <, > and " written as entities, for SVG and
// HTML alike: well-formed XML for any text.
std::string EscapeMarkup(std::string_view text);

class Markup {
 public:
  // How an element's empty form is written: XML (SVG) closes it as "<line/>"; HTML writes its
  // void elements as "<meta>" and every other one with an end tag.
  enum class Dialect { kXml, kHtml };
  // Where an element breaks the source's lines: a block's content begins on a line of its own
  // and a line ends after it; a line ends after a kLine element; a kInline element flows on.
  enum class Flow { kInline, kLine, kBlock };

  explicit Markup(Dialect dialect) : dialect_(dialect) {}

  // An HTML document: the doctype and the <html> element, open.
  static Markup HtmlDocument(std::string_view language);

  // Starts an element; its attributes follow, then its content, then End().
  Markup& Start(std::string_view name, Flow flow = Flow::kLine);
  // Only between Start and the element's first content.
  Markup& Attribute(std::string_view name, std::string_view value);
  Markup& Text(std::string_view text);
  // A style sheet of our own as the open element's content, a '<' in it written as CSS's own
  // escape, so that nothing in it can end the element.
  Markup& StyleSheet(std::string_view css);
  // A whole fragment (every element of it ended) as the open element's content.
  Markup& Append(const Markup& fragment);
  Markup& End();
  // Ends every element still open.
  Markup& EndAll();

  // What has been built.
  const std::string& str() const { return out_; }

 private:
  struct Open {
    std::string name;
    Flow flow;
  };
  // Writes the start tag's end before the element's first content.
  void BeginContent();

  Dialect dialect_;
  std::string out_;
  // The open elements, outermost first.
  std::vector<Open> open_;
  // The innermost open element's start tag still takes attributes (its '>' is not yet written).
  bool in_start_tag_ = false;
};

}  // namespace s3timer::report
