// Reading the XML documents the object store answers with, and escaping text for the one small
// document the client writes.
//
// Documents are parsed in place: the parser rewrites the caller's buffer (entities decoded, line
// ends normalised) and every node and text points into it, so nothing is copied on the listing's
// timed path. An XmlDocument must therefore not outlive, nor see changes to, the buffer it was
// loaded from. Elements are matched by their local name, any "prefix:" stripped, with case, as the
// service's documents come with and without namespace prefixes.
//
// Thread-safety: a loaded document is immutable and may be read from several threads at once;
// loading is not safe concurrently with reads of the same document.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "util/error.h"

namespace s3timer::objectstore {

class XmlDocument {
 public:
  XmlDocument() = default;
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Parses the buffer in place, replacing anything loaded before. An empty document (no bytes,
  // only white space, or no element at all) fails with the text "EOF"; a declared encoding other
  // than UTF-8 and malformed XML fail with a description that names the offset.
  Status Load(std::span<char> buffer);

  // The document's root element; a null node before a successful Load.
  pugi::xml_node Root() const { return doc_.document_element(); }

 private:
  pugi::xml_document doc_;
};

// Loads a new document from the buffer; see XmlDocument::Load.
Result<std::unique_ptr<XmlDocument>> ParseXml(std::span<char> buffer);

// The part of a qualified name after its prefix: "s3:Key" gives "Key", "Key" stays. A colon at
// either end is no prefix separator.
std::string_view LocalName(const char* qualified_name);
inline std::string_view LocalName(pugi::xml_node node) { return LocalName(node.name()); }

// The first child element with this local name; a null node when there is none.
pugi::xml_node FirstChild(pugi::xml_node parent, std::string_view local_name);

// The text of the element: all character data (text and CDATA) directly inside it, nested
// elements skipped; "" when it has none. It points into the loaded buffer. Text split by comments
// or CDATA sections is joined there, over the markup between its pieces, so the element's other
// inner nodes must not be read afterwards; asking for the same text again is fine.
std::string_view Text(pugi::xml_node element);
// Text(FirstChild(parent, local_name)); "" when there is no such child.
std::string_view ChildText(pugi::xml_node parent, std::string_view local_name);

// The child elements of `parent` with one local name, in document order:
//   for (pugi::xml_node entry : NamedChildren(list, "Contents")) { ... }
class NamedChildren {
 public:
  class iterator {
   public:
    using value_type = pugi::xml_node;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    iterator() = default;
    iterator(pugi::xml_node node, std::string_view local_name)
        : node_(node), local_name_(local_name) {}
    pugi::xml_node operator*() const { return node_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return node_ == other.node_; }

   private:
    pugi::xml_node node_;  // null at the end
    std::string_view local_name_;
  };

  NamedChildren(pugi::xml_node parent, std::string_view local_name)
      : first_(FirstChild(parent, local_name)), local_name_(local_name) {}
  iterator begin() const { return iterator(first_, local_name_); }
  iterator end() const { return iterator(pugi::xml_node(), local_name_); }

 private:
  pugi::xml_node first_;
  std::string_view local_name_;  // must outlive the range; callers pass literals
};

// Text escaped for an element's content or an attribute value: the five markup characters and
// tab, line feed and carriage return become character references, and anything XML cannot carry
// (invalid UTF-8, control characters) becomes U+FFFD.
std::string XmlEscape(std::string_view text);

}  // namespace s3timer::objectstore
