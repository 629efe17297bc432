// A reader for the plain form of a listing page, which is what services send: an optional XML
// declaration, the root element with its namespace attributes, and below it elements without
// attributes or prefixes holding text with the five predefined entities at most.
//
// The general XML parser costs several times more than the rest of the decoding, and the decoding
// lies inside the timed window of every listing call. So a page of the plain form is read here,
// and anything else (comments, CDATA, character references, prefixes, carriage returns, malformed
// markup, ...) is declined without a byte of the page changed, to be read by the general parser,
// which alone produces the XML errors. What is read here must decode exactly as it would there.
//
// Thread-safety: a tree is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace s3timer::objectstore {

// The elements of a listing page that the client reads.
enum class ListingField : uint8_t {
  kOther,
  kContents,
  kCommonPrefixes,
  kEncodingType,
  kIsTruncated,
  kMaxKeys,
  kNextContinuationToken,
  kNextMarker,
  kKey,
  kETag,
  kLastModified,
  kSize,
  kStorageClass,
  kOwner,
  kId,
  kDisplayName,
  kPrefix,
};

// The field an element of this exact name is; kOther for any other name.
ListingField ClassifyListingName(std::string_view name);

// The elements of a scanned page. Nodes are numbers, 0 standing for none, so that walking the
// tree reads like walking any other: for (auto n = t.FirstChild(p); n; n = t.Next(n)).
class ListingPageTree {
 public:
  using Node = uint32_t;

  Node Root() const { return count_ > 1 ? 1 : 0; }
  Node FirstChild(Node n) const { return nodes_[n].first_child; }
  Node Next(Node n) const { return nodes_[n].next_sibling; }
  ListingField FieldOf(Node n) const { return nodes_[n].field; }
  // The element's text, its entities decoded in the page on the first call. Only elements named
  // as a field with text, and those have no child elements, may be asked for it.
  std::string_view Text(Node n) {
    const Element& e = nodes_[n];
    if (e.escaped) return DecodeText(n);
    return std::string_view(page_ + e.text_begin, e.text_end - e.text_begin);
  }

 private:
  friend std::optional<ListingPageTree> ScanListingPage(std::span<char> page);

  struct Element {
    Node first_child;
    Node next_sibling;
    uint32_t text_begin;
    uint32_t text_end;
    ListingField field;
    bool escaped;  // the text holds entities not yet decoded
  };

  std::string_view DecodeText(Node n);
  // Fills the tree from the page; false when the page is not of the plain form. A member, so
  // that the scan reaches its tree through `this`: scanning into a tree of its own, to be
  // returned, compiled to a loop of some 4 % more instructions (GCC 12).
  bool Scan(std::span<char> page);
  // The scan's steps, each from a '<' (or, for character data, the end of a tag) to the next;
  // false when the page is not of the plain form.
  struct ScanState;
  struct Open;
  bool StartTag(ScanState& s, Open* open);
  bool EndTag(ScanState& s, Open* open);
  bool CharacterData(ScanState& s, Open* open);
  Element* Grow(Node count);

  char* page_ = nullptr;
  // Written by the scan as it finds each element, so never read before it is set: [0] is the
  // "none" node, [1] the root.
  std::unique_ptr<Element[]> nodes_;
  Node count_ = 0;
  Node capacity_ = 0;
};

// The page's tree when it is of the plain form; nullopt, with the page untouched, when it is
// not. The page must outlive the tree's use.
std::optional<ListingPageTree> ScanListingPage(std::span<char> page);

}  // namespace s3timer::objectstore
