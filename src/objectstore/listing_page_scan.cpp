#include "objectstore/listing_page_scan.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/text.h"

namespace s3timer::objectstore {

namespace {

using Node = ListingPageTree::Node;

// Deeper pages are left to the general parser; listing pages are four levels deep.
constexpr unsigned kMaxDepth = 32;
// A root element with more attributes than this is left to the general parser too.
constexpr int kMaxRootAttributes = 8;

enum : uint8_t {
  kNameStart = 1,  // may begin an element's name
  kNameRest = 2,   // may follow in it
  kTextStop = 4,   // ends a run of plain character data
  kSpace = 8,      // white space between top-level markup
  kAttributeText = 16,
  kDeclarationText = 32,
};

// Names are held to ASCII letters, digits and _ . - (no colon: a prefixed name is the general
// parser's), which every XML parser reads alike.
constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> c{};
  for (int b = 'a'; b <= 'z'; ++b) c[b] |= kNameStart | kNameRest | kDeclarationText;
  for (int b = 'A'; b <= 'Z'; ++b) c[b] |= kNameStart | kNameRest | kDeclarationText;
  for (int b = '0'; b <= '9'; ++b) c[b] |= kNameRest | kDeclarationText;
  for (int b : {'_', '.', '-'}) c[b] |= kNameRest | kDeclarationText;
  c['_'] |= kNameStart;
  // Carriage returns would be normalised, and a NUL ends the text for the general parser.
  for (int b : {'<', '&', '\r', '\0'}) c[b] |= kTextStop;
  for (int b : {' ', '\t', '\n', '\r'}) c[b] |= kSpace;
  for (int b = 0x20; b < 0x7F; ++b) c[b] |= kAttributeText;
  for (int b : {'<', '&', '"', '\''}) c[b] &= ~kAttributeText;
  return c;
}();

bool Is(char c, uint8_t classes) {
  return (kClasses[static_cast<unsigned char>(c)] & classes) != 0;
}

// The first byte in [p, end) that ends plain character data, or `end`. Inlined, as it runs
// twice for each element, mostly over a few bytes.
[[gnu::always_inline]] inline const char* FindTextStop(const char* p, const char* end) {
#if defined(__SSE2__)
  // Bytes up to '&' (0x26) are taken by one unsigned comparison, which also takes white space and
  // a few punctuation marks; those are sorted out one by one below.
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i low = _mm_set1_epi8('&');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit =
        _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(_mm_min_epu8(v, low), v));
    int bits = _mm_movemask_epi8(hit);
    while (bits != 0) {
      const char* const at = p + __builtin_ctz(bits);
      if (Is(*at, kTextStop)) return at;
      bits &= bits - 1;
    }
    p += 16;
  }
#endif
  while (p < end && !Is(*p, kTextStop)) ++p;
  return p;
}

bool StartsWith(const char* p, const char* end, std::string_view prefix) {
  return static_cast<size_t>(end - p) >= prefix.size() &&
         std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

// The length of the predefined entity at p ('&'), or 0 for anything else, which the general
// parser would keep as it stands or decode by rules of its own.
size_t EntityLength(const char* p, const char* end) {
  switch (p + 1 < end ? p[1] : '\0') {
    case 'l':
      return StartsWith(p, end, "&lt;") ? 4 : 0;
    case 'g':
      return StartsWith(p, end, "&gt;") ? 4 : 0;
    case 'q':
      return StartsWith(p, end, "&quot;") ? 6 : 0;
    case 'a':
      if (StartsWith(p, end, "&amp;")) return 5;
      return StartsWith(p, end, "&apos;") ? 6 : 0;
    default:
      return 0;
  }
}

// Whether the page at p, with `room` bytes left, starts with the literal.
template <size_t N>
bool At(const char* p, size_t room, const char (&literal)[N]) {
  return room >= N - 1 && std::memcmp(p, literal, N - 1) == 0;
}

// The field of a start tag's name at p that is one of the names listing pages are made of and
// ends the tag at once, with its length; kOther (length 0) for any other, to be scanned.
ListingField KnownStartTag(const char* p, size_t room, size_t* size) {
  // Whether the page at p starts with the name and its '>'; *size becomes the name's length.
  const auto at = [p, room, size]<size_t N>(const char(&name_and_close)[N]) {
    if (!At(p, room, name_and_close)) return false;
    *size = N - 2;
    return true;
  };
  switch (*p) {
    case 'C':
      if (at("Contents>")) return ListingField::kContents;
      if (at("CommonPrefixes>")) return ListingField::kCommonPrefixes;
      break;
    case 'D':
      if (at("DisplayName>")) return ListingField::kDisplayName;
      break;
    case 'E':
      if (at("ETag>")) return ListingField::kETag;
      if (at("EncodingType>")) return ListingField::kEncodingType;
      break;
    case 'I':
      if (at("ID>")) return ListingField::kId;
      if (at("IsTruncated>")) return ListingField::kIsTruncated;
      break;
    case 'K':
      if (at("Key>")) return ListingField::kKey;
      break;
    case 'L':
      if (at("LastModified>")) return ListingField::kLastModified;
      break;
    case 'M':
      if (at("MaxKeys>")) return ListingField::kMaxKeys;
      break;
    case 'N':
      if (at("NextContinuationToken>")) return ListingField::kNextContinuationToken;
      if (at("NextMarker>")) return ListingField::kNextMarker;
      break;
    case 'O':
      if (at("Owner>")) return ListingField::kOwner;
      break;
    case 'P':
      if (at("Prefix>")) return ListingField::kPrefix;
      break;
    case 'S':
      if (at("Size>")) return ListingField::kSize;
      if (at("StorageClass>")) return ListingField::kStorageClass;
      break;
    default:
      break;
  }
  *size = 0;
  return ListingField::kOther;
}

// Whether the n (> 0) bytes at `later` equal those at `earlier`, which lies before it in a page
// that ends at `end`. End tags repeat a name a few bytes long, which whole words compare at once.
[[gnu::always_inline]] inline bool SameName(const char* later, const char* earlier, size_t n,
                                            const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n <= 16 && end - later >= 16) {
      uint64_t a, b;
      std::memcpy(&a, later, 8);
      std::memcpy(&b, earlier, 8);
      if (n <= 8) return ((a ^ b) << (64 - 8 * n)) == 0;
      if (a != b) return false;
      std::memcpy(&a, later + n - 8, 8);
      std::memcpy(&b, earlier + n - 8, 8);
      return a == b;
    }
  }
  return std::memcmp(later, earlier, n) == 0;
}

// The first '&' in [p, end), or `end`.
const char* FindAmpersand(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (const int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(v, amp)); bits != 0) {
      return p + __builtin_ctz(bits);
    }
    p += 16;
  }
#endif
  while (p < end && *p != '&') ++p;
  return p;
}

// The declaration's attributes after "<?xml ", up to and past "?>"; null when they are not plain
// or declare an encoding other than UTF-8 (which the general parser refuses in its own words).
const char* ScanDeclaration(const char* p, const char* end) {
  bool has_encoding = false;
  while (true) {
    while (p < end && *p == ' ') ++p;
    if (StartsWith(p, end, "?>")) return p + 2;
    const char* name = p;
    while (p < end && *p >= 'a' && *p <= 'z') ++p;
    if (p == name || p + 1 >= end || *p != '=' || (p[1] != '"' && p[1] != '\'')) return nullptr;
    const std::string_view attribute(name, static_cast<size_t>(p - name));
    const char quote = p[1];
    p += 2;
    const char* value = p;
    while (p < end && Is(*p, kDeclarationText)) ++p;
    if (p == end || *p != quote) return nullptr;
    if (attribute == "encoding") {
      if (has_encoding || !util::EqualsIgnoreCase(
                              std::string_view(value, static_cast<size_t>(p - value)), "utf-8")) {
        return nullptr;
      }
      has_encoding = true;
    }
    ++p;
    if (p == end || (*p != ' ' && *p != '?')) return nullptr;
  }
}

// The root element's attributes from the space after its name, past the tag's end; null when
// they are not plain. `empty` tells whether the tag closed itself.
const char* ScanRootAttributes(const char* p, const char* end, bool* empty) {
  std::string_view names[kMaxRootAttributes];
  int count = 0;
  while (true) {
    ++p;  // the space
    const char* name = p;
    if (p == end || !Is(*p, kNameStart)) return nullptr;
    while (p < end && (Is(*p, kNameRest) || *p == ':')) ++p;
    if (p + 1 >= end || *p != '=' || (p[1] != '"' && p[1] != '\'')) return nullptr;
    const std::string_view attribute(name, static_cast<size_t>(p - name));
    for (int i = 0; i < count; ++i) {
      if (names[i] == attribute) return nullptr;
    }
    if (count == kMaxRootAttributes) return nullptr;
    names[count++] = attribute;
    const char quote = p[1];
    p += 2;
    while (p < end && Is(*p, kAttributeText)) ++p;
    if (p == end || *p != quote) return nullptr;
    ++p;
    if (p < end && *p == '>') {
      *empty = false;
      return p + 1;
    }
    if (StartsWith(p, end, "/>")) {
      *empty = true;
      return p + 2;
    }
    if (p == end || *p != ' ') return nullptr;
  }
}

// Fields whose text is read; such an element with child elements would have its text joined
// from the pieces between them, which is the general parser's to do.
bool HasText(ListingField field) {
  switch (field) {
    case ListingField::kOther:
    case ListingField::kContents:
    case ListingField::kCommonPrefixes:
    case ListingField::kOwner:
      return false;
    default:
      return true;
  }
}

}  // namespace

ListingField ClassifyListingName(std::string_view name) {
  const auto is = [name](const char* expected) {
    return std::memcmp(name.data(), expected, name.size()) == 0;
  };
  switch (name.size()) {
    case 2:
      if (is("ID")) return ListingField::kId;
      break;
    case 3:
      if (is("Key")) return ListingField::kKey;
      break;
    case 4:
      if (is("ETag")) return ListingField::kETag;
      if (is("Size")) return ListingField::kSize;
      break;
    case 5:
      if (is("Owner")) return ListingField::kOwner;
      break;
    case 6:
      if (is("Prefix")) return ListingField::kPrefix;
      break;
    case 7:
      if (is("MaxKeys")) return ListingField::kMaxKeys;
      break;
    case 8:
      if (is("Contents")) return ListingField::kContents;
      break;
    case 10:
      if (is("NextMarker")) return ListingField::kNextMarker;
      break;
    case 11:
      if (is("DisplayName")) return ListingField::kDisplayName;
      if (is("IsTruncated")) return ListingField::kIsTruncated;
      break;
    case 12:
      if (is("LastModified")) return ListingField::kLastModified;
      if (is("StorageClass")) return ListingField::kStorageClass;
      if (is("EncodingType")) return ListingField::kEncodingType;
      break;
    case 14:
      if (is("CommonPrefixes")) return ListingField::kCommonPrefixes;
      break;
    case 21:
      if (is("NextContinuationToken")) return ListingField::kNextContinuationToken;
      break;
    default:
      break;
  }
  return ListingField::kOther;
}

std::string_view ListingPageTree::DecodeText(Node n) {
  // Every '&' in the text was checked to start a predefined entity, and decoding only shortens.
  Element& e = nodes_[n];
  e.escaped = false;
  char* const text = page_ + e.text_begin;
  const char* const stop = page_ + e.text_end;
  const char* in = text;
  char* out = text;
  for (const char* amp = FindAmpersand(in, stop); amp != stop; amp = FindAmpersand(in, stop)) {
    if (out != in) std::memmove(out, in, amp - in);
    out += amp - in;
    switch (amp[1]) {
      case 'l':
        *out++ = '<';
        in = amp + 4;
        break;
      case 'g':
        *out++ = '>';
        in = amp + 4;
        break;
      case 'q':
        *out++ = '"';
        in = amp + 6;
        break;
      default:  // &amp; or &apos;
        *out++ = amp[2] == 'm' ? '&' : '\'';
        in = amp + (amp[2] == 'm' ? 5 : 6);
        break;
    }
  }
  std::memmove(out, in, stop - in);
  out += stop - in;
  e.text_end = static_cast<uint32_t>(out - page_);
  return std::string_view(text, e.text_end - e.text_begin);
}

std::optional<ListingPageTree> ScanListingPage(std::span<char> page) {
  std::optional<ListingPageTree> tree(std::in_place);
  if (!tree->Scan(page)) return std::nullopt;
  return tree;
}

// An element whose end tag is yet to come.
struct ListingPageTree::Open {
  Node node;
  Node last_child;
  const char* name;
  size_t name_size;
};

// What the scan's steps share besides the open elements: the page, the position in it (at a '<'
// between steps) and the elements found so far. The steps are inlined into the scan's loop,
// where these live in registers as the locals of one function would. The open elements are an
// array of the scan's own, handed to the steps apart: inside, it kept the whole state in memory
// (some 3 % more instructions, GCC 12).
struct ListingPageTree::ScanState {
  const char* begin;
  const char* end;
  const char* p;
  Element* nodes;
  Node count;
  unsigned depth;  // unsigned: a depth just raised is then known not to be 0

  uint32_t Offset(const char* at) const { return static_cast<uint32_t>(at - begin); }
};

// The node array doubled, its first `count` nodes kept; out of the scan's loop, as pages seldom
// need it, and apart from the scan's state, which would otherwise be kept in memory for it.
[[gnu::noinline]] ListingPageTree::Element* ListingPageTree::Grow(Node count) {
  std::unique_ptr<Element[]> grown(new Element[2 * capacity_]);
  std::memcpy(grown.get(), nodes_.get(), count * sizeof(Element));
  nodes_ = std::move(grown);
  capacity_ *= 2;
  return nodes_.get();
}

// A start tag at s.p: the element and, when it holds just plain text, its text and end tag too.
[[gnu::always_inline]] inline bool ListingPageTree::StartTag(ScanState& s, Open* open) {
  const char* const end = s.end;
  const char* const name = s.p + 1;
  if (name == end || !Is(*name, kNameStart)) return false;  // also <!-- <![CDATA[ <? <!DOCTYPE
  size_t name_size;
  ListingField field = KnownStartTag(name, static_cast<size_t>(end - name), &name_size);
  const char* q = name + name_size;
  if (name_size == 0) {
    q = name + 1;
    while (q < end && Is(*q, kNameRest)) ++q;
    if (q == end) return false;
    name_size = static_cast<size_t>(q - name);
    field = ClassifyListingName(std::string_view(name, name_size));
  }
  if (s.count == capacity_) s.nodes = Grow(s.count);
  const Node node = s.count++;
  if (s.depth > 0) {
    Open& parent = open[s.depth - 1];
    if (parent.last_child == 0) {
      s.nodes[parent.node].first_child = node;
    } else {
      s.nodes[parent.last_child].next_sibling = node;
    }
    parent.last_child = node;
  }
  // The element is written once its text is known, in one go.
  if (*q == '>') {
    ++q;
    // Most elements hold plain text and end right after it.
    const char* t = FindTextStop(q, end);
    if (t != end && *t == '<' && end - t > static_cast<ptrdiff_t>(name_size + 2) && t[1] == '/' &&
        SameName(t + 2, name, name_size, end) && t[2 + name_size] == '>') {
      s.nodes[node] = Element{0, 0, s.Offset(q), s.Offset(t), field, false};
      s.p = t + 3 + name_size;
      return true;
    }
  } else if (*q == '/' && q + 1 < end && q[1] == '>') {
    s.nodes[node] = Element{0, 0, 0, 0, field, false};
    s.p = q + 2;
    return true;
  } else if (*q == ' ' && s.depth == 0) {
    bool empty = false;
    q = ScanRootAttributes(q, end, &empty);
    if (q == nullptr) return false;
    if (empty) {
      s.nodes[node] = Element{0, 0, 0, 0, field, false};
      s.p = q;
      return true;
    }
  } else {
    return false;
  }
  if (s.depth == kMaxDepth) return false;
  // Its text ends at its end tag, or stays empty when it holds elements.
  s.nodes[node] = Element{0, 0, s.Offset(q), 0, field, false};
  open[s.depth++] = Open{node, 0, name, name_size};
  s.p = q;
  return true;
}

// An end tag at s.p, which must close the innermost open element.
[[gnu::always_inline]] inline bool ListingPageTree::EndTag(ScanState& s, Open* open) {
  if (s.depth == 0) return false;
  const Open& top = open[s.depth - 1];
  const char* name = s.p + 2;
  if (static_cast<size_t>(s.end - name) <= top.name_size ||
      !SameName(name, top.name, top.name_size, s.end) || name[top.name_size] != '>') {
    return false;
  }
  Element& e = s.nodes[top.node];
  if (e.first_child == 0) {
    e.text_end = s.Offset(s.p);
  } else if (HasText(e.field)) {
    return false;
  }
  s.p = name + top.name_size + 1;
  --s.depth;
  return true;
}

// Character data from s.p up to the next tag, in the innermost open element; mostly there is
// none. False when it holds markup or an entity that is not plain.
[[gnu::always_inline]] inline bool ListingPageTree::CharacterData(ScanState& s, Open* open) {
  while (s.p == s.end || *s.p != '<') {
    s.p = FindTextStop(s.p, s.end);
    if (s.p == s.end) return false;
    if (*s.p == '<') break;
    if (*s.p != '&') return false;
    const size_t length = EntityLength(s.p, s.end);
    if (length == 0) return false;
    s.nodes[open[s.depth - 1].node].escaped = true;
    s.p += length;
  }
  return true;
}

bool ListingPageTree::Scan(std::span<char> page) {
  if (page.size() >= UINT32_MAX / 2) return false;
  page_ = page.data();
  // Listing pages hold an element every 30 bytes or so; the array grows when that falls short.
  capacity_ = static_cast<Node>(page.size() / 24 + 2);
  nodes_.reset(new Element[capacity_]);
  count_ = 1;
  nodes_[0] = Element{0, 0, 0, 0, ListingField::kOther, false};
  Open open[kMaxDepth];
  ScanState s{page.data(), page.data() + page.size(), page.data(), nodes_.get(), 1, 0};

  if (At(s.p, page.size(), "<?xml ")) {
    s.p = ScanDeclaration(s.p + 6, s.end);
    if (s.p == nullptr) return false;
    while (s.p < s.end && Is(*s.p, kSpace)) ++s.p;
  }
  if (s.p == s.end || *s.p != '<') return false;

  for (;;) {
    if (!(s.p + 1 < s.end && s.p[1] == '/' ? EndTag(s, open) : StartTag(s, open))) return false;
    // Every step but one that opens an element leaves the depth as it found it or lower, so
    // at depth 0 the root has ended.
    if (s.depth == 0) break;
    if (!CharacterData(s, open)) return false;
  }
  count_ = s.count;
  const char* p = s.p;
  while (p < s.end && Is(*p, kSpace)) ++p;
  return p == s.end;
}

}  // namespace s3timer::objectstore
