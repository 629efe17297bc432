#include "report/markup.h"

#include <algorithm>
#include <array>

#include "util/quote.h"

namespace s3timer::report {

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  // XML 1.0 cannot carry most control characters at all, not even as references, so the text's
  // display form is what gets escaped (the same form the text and error lines show).
  for (char c : util::DisplayName(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// Writes the text escaped. Most of a chart's values are coordinates, which need nothing done: those
// are copied as they are.
void AppendEscaped(std::string& out, std::string_view text) {
  const bool plain = std::ranges::all_of(text, [](char c) {
    return c >= 0x20 && c < 0x7f && c != '&' && c != '<' && c != '>' && c != '"';
  });
  if (plain) {
    out += text;
  } else {
    out += EscapeMarkup(text);
  }
}

// The HTML elements the page uses that never have content.
constexpr std::array<std::string_view, 1> kVoidElements = {"meta"};

}  // namespace

Markup Markup::HtmlDocument(std::string_view language) {
  Markup document(Dialect::kHtml);
  document.out_ = "<!DOCTYPE html>\n";
  document.Start("html", Flow::kBlock).Attribute("lang", language);
  return document;
}

Markup& Markup::Start(std::string_view name, Flow flow) {
  if (!open_.empty()) BeginContent();
  out_ += '<';
  out_ += name;
  open_.push_back({std::string(name), flow});
  in_start_tag_ = true;
  return *this;
}

Markup& Markup::Attribute(std::string_view name, std::string_view value) {
  if (!in_start_tag_) return *this;  // only a start tag has attributes
  out_ += ' ';
  out_ += name;
  out_ += "=\"";
  AppendEscaped(out_, value);
  out_ += '"';
  return *this;
}

void Markup::BeginContent() {
  if (!in_start_tag_) return;
  out_ += '>';
  if (open_.back().flow == Flow::kBlock) out_ += '\n';
  in_start_tag_ = false;
}

Markup& Markup::Text(std::string_view text) {
  BeginContent();
  AppendEscaped(out_, text);
  return *this;
}

Markup& Markup::StyleSheet(std::string_view css) {
  BeginContent();
  for (char c : css) {
    if (c == '<') {
      out_ += "\\3C ";
    } else {
      out_ += c;
    }
  }
  return *this;
}

Markup& Markup::Append(const Markup& fragment) {
  BeginContent();
  out_ += fragment.out_;
  return *this;
}

Markup& Markup::End() {
  if (open_.empty()) return *this;
  const Open element = std::move(open_.back());
  open_.pop_back();
  if (in_start_tag_) {
    in_start_tag_ = false;
    const bool is_void = std::ranges::find(kVoidElements, element.name) != kVoidElements.end();
    if (dialect_ == Dialect::kXml) {
      out_ += "/>";
    } else if (is_void) {
      out_ += '>';
    } else {
      out_ += "></" + element.name + '>';
    }
  } else {
    out_ += "</" + element.name + '>';
  }
  if (element.flow != Flow::kInline) out_ += '\n';
  return *this;
}

Markup& Markup::EndAll() {
  while (!open_.empty()) End();
  return *this;
}

}  // namespace s3timer::report
