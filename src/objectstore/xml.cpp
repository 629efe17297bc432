#include "objectstore/xml.h"

#include <cstring>
#include <utility>

#include "util/quote.h"
#include "util/text.h"

namespace s3timer::objectstore {

namespace {

// Declarations are kept so that their encoding can be checked. A text node that is only white
// space is kept when it is an element's sole content, so that "<Key> </Key>" reads as " ", while
// the indentation between elements is still dropped.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single;

constexpr std::string_view kEmptyDocument = "EOF";

bool IsCharacterData(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

}  // namespace

Status XmlDocument::Load(std::span<char> buffer) {
  doc_.reset();
  if (util::TrimAsciiSpace(std::string_view(buffer.data(), buffer.size())).empty()) {
    return Fail(std::string(kEmptyDocument));
  }
  // encoding_utf8 keeps pugixml from converting into a buffer of its own; documents in other
  // encodings are refused below rather than converted.
  pugi::xml_parse_result result =
      doc_.load_buffer_inplace(buffer.data(), buffer.size(), kParseOptions, pugi::encoding_utf8);
  if (result.status == pugi::status_no_document_element) {
    doc_.reset();
    return Fail(std::string(kEmptyDocument));
  }
  if (!result) {
    doc_.reset();
    return Fail(std::string("XML syntax error: ") + result.description() + " at offset " +
                util::Decimal(result.offset));
  }
  pugi::xml_node declaration = doc_.first_child();
  if (declaration.type() == pugi::node_declaration) {
    pugi::xml_attribute encoding = declaration.attribute("encoding");
    std::string_view name = encoding.value();
    if (encoding && !util::EqualsIgnoreCase(name, "utf-8")) {
      doc_.reset();
      return Fail("XML encoding \"" + util::ServerText(name) +
                  "\" declared, but only UTF-8 documents are read");
    }
  }
  return {};
}

Result<std::unique_ptr<XmlDocument>> ParseXml(std::span<char> buffer) {
  auto document = std::make_unique<XmlDocument>();
  if (Status loaded = document->Load(buffer); !loaded) return std::unexpected(loaded.error());
  return document;
}

std::string_view LocalName(const char* qualified_name) {
  std::string_view name(qualified_name);
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return name;
  return name.substr(colon + 1);
}

pugi::xml_node FirstChild(pugi::xml_node parent, std::string_view local_name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && LocalName(child.name()) == local_name) return child;
  }
  return {};
}

std::string_view Text(pugi::xml_node element) {
  auto next_piece = [](pugi::xml_node node) {
    while (node && !IsCharacterData(node)) node = node.next_sibling();
    return node;
  };
  const pugi::xml_node first = next_piece(element.first_child());
  if (!first) return {};
  // Parsed in place, so every piece lies in the buffer, in document order; each later piece
  // moves back over the markup before it, and never over a piece not yet moved.
  char* const start = const_cast<char*>(first.value());
  char* end = start + std::strlen(start);
  for (pugi::xml_node piece = next_piece(first.next_sibling()); piece;
       piece = next_piece(piece.next_sibling())) {
    const char* value = piece.value();
    const size_t length = std::strlen(value);
    std::memmove(end, value, length);
    end += length;
    *end = '\0';
    piece.set_value("");  // its bytes now belong to the first piece; pugixml allocates nothing
  }
  return std::string_view(start, static_cast<size_t>(end - start));
}

std::string_view ChildText(pugi::xml_node parent, std::string_view local_name) {
  return Text(FirstChild(parent, local_name));
}

NamedChildren::iterator& NamedChildren::iterator::operator++() {
  do {
    node_ = node_.next_sibling();
  } while (node_ && (node_.type() != pugi::node_element || LocalName(node_.name()) != local_name_));
  return *this;
}

namespace {

bool IsXmlCharacter(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    util::Utf8Char c = util::DecodeUtf8(text);
    std::string_view bytes = text.substr(0, c.length);
    text.remove_prefix(c.length);
    if (!c.code_point || !IsXmlCharacter(*c.code_point)) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      continue;
    }
    switch (*c.code_point) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        out += bytes;
    }
  }
  return out;
}

}  // namespace s3timer::objectstore
