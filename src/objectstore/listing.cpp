/*
 * Lists a bucket page by page and decodes each page's XML into entries. Next hands out the held
 * page and, once it is used up, has FetchPage build a request from `token_`, read and decode the
 * answer, and check that the listing moves on before the stream's state changes. The decoding is
 * written once, as templates over two views of a page, so scanned and generally parsed pages take
 * the same steps. Entries are views into the shared body, which decoding rewrites in place; the
 * scanner goes first because it leaves a page it declines untouched. A failed fetch drops its
 * whole page and closes the stream with one error entry.
 */
#include "objectstore/listing.h"

#include <cstring>
#include <vector>

#include "objectstore/digest.h"
#include "objectstore/encoding.h"
#include "objectstore/listing_page_scan.h"
#include "objectstore/name_checks.h"
#include "objectstore/service_error.h"
#include "objectstore/xml.h"
#include "util/quote.h"
#include "util/text.h"
#include "util/time_format.h"

namespace s3timer::objectstore {

namespace {

using Field = ListingField;

// Elements are matched by local name in any namespace. Services rarely prefix them, so the name
// is tried as it stands first and its prefix, which ends at the first colon, is looked for only
// when that fails.
Field FieldOf(pugi::xml_node node) {
  const std::string_view name = node.name();
  const Field field = ClassifyListingName(name);
  if (field != Field::kOther) return field;
  const size_t colon = name.find(':');
  // A colon at either end leaves no prefix or no local name, so such a name stays kOther. In
  // "s3:Key" the colon is at 2 and "Key" is classified.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return field;
  return ClassifyListingName(name.substr(colon + 1));
}

}  // namespace

// Never fails directly: a refused bucket name or prefix comes back as a stream whose first entry
// is the error, so callers handle errors in one place. No request is sent here; the first goes out
// on the first call of Next.
EntryStream Client::ListObjects(std::string_view bucket, ListOptions options) {
  if (auto checked = CheckBucketNameRelaxed(bucket); !checked) {
    return EntryStream(std::move(checked.error()));
  }
  if (auto checked = CheckPrefix(options.prefix); !checked) {
    return EntryStream(std::move(checked.error()));
  }
  const auto region = executor_.region_memory().Get(bucket);
  // The remembered region picks the listing version for the whole stream; a bucket with no
  // remembered region gets version 2.
  const bool version1 = region && *region == "snowball";
  return EntryStream(&executor_, std::string(bucket), std::move(options), version1);
}

SeenTokens::Digest SeenTokens::DigestOf(std::string_view token) {
  const Sha256Digest sha = Sha256(token);
  Digest digest;
  // Copies the first 16 of the hash's 32 bytes, as `sizeof digest` is two 64-bit words.
  std::memcpy(digest.data(), sha.data(), sizeof digest);
  return digest;
}

bool SeenTokens::Contains(std::string_view token) const { return held_.contains(DigestOf(token)); }

void SeenTokens::Add(std::string_view token) {
  const Digest digest = DigestOf(token);
  // A token already held keeps its place in the order; pushing it again would put one digest in
  // two slots, and erasing the older slot would forget it too early.
  if (!held_.insert(digest).second) return;
  if (order_.size() < kCapacity) {
    order_.push_back(digest);
    return;
  }
  // Full, `order_` is a ring: the slot at `oldest_` is reused and the next slot becomes the
  // oldest, 1023 being followed by 0. The new digest was not held before, so it cannot be the one
  // erased here.
  held_.erase(order_[oldest_]);
  order_[oldest_] = digest;
  oldest_ = (oldest_ + 1) % kCapacity;
}

EntryStream::EntryStream(RequestExecutor* executor, std::string bucket, ListOptions options,
                         bool version1)
    : executor_(executor),
      bucket_(std::move(bucket)),
      options_(std::move(options)),
      version1_(version1) {
  // Version 1 has no separate start parameter: the caller's start is simply the first marker.
  // Version 2 leaves `token_` empty for the first page and sends `start_after` on its own.
  if (version1_) token_ = options_.start_after;
}

// With no page and `more_pages_` false, Next never reaches FetchPage, so the null `executor_` is
// not used.
EntryStream::EntryStream(Error error) : more_pages_(false), error_(std::move(error)) {}

std::optional<ListingEntry> EntryStream::Next() {
  // A loop, not a single test, because a page may hold no entries and still be followed by
  // another.
  while (next_ == page_.size()) {
    if (error_) {
      ListingEntry entry{{}, std::move(error_)};
      // A moved-from optional still counts as set, so without the reset the error would be
      // delivered again on every call.
      error_.reset();
      return entry;
    }
    if (!more_pages_) return std::nullopt;
    FetchPage();
  }
  // The entry is moved out of the page, and advancing `next_` ensures that slot is not read again.
  return ListingEntry{std::move(page_[next_++]), std::nullopt};
}

void EntryStream::FetchPage() {
  RequestDescription d = PageRequest();
  auto page = ReadPage(d);
  if (page) {
    // Checked while `token_` still names the page just asked for; the comparison needs the old
    // token.
    if (auto advances = CheckAdvances(*page); !advances) page = std::unexpected(advances.error());
  }
  if (!page) {
    // Keeps `next_` equal to the page's size, the state in which Next looks for the error.
    page_.clear();
    next_ = 0;
    error_ = std::move(page.error());
    more_pages_ = false;
    return;
  }
  // The current token joins the record only after its page has passed the check. The first page of
  // a version 2 listing has none to record unless a token is set.
  if (!token_.empty()) asked_.Add(token_);
  token_ = std::move(page->next_token);
  more_pages_ = page->truncated && !token_.empty();
  page_ = std::move(page->entries);
  next_ = 0;
}

// Builds the request from the stream's state without changing it, so the same `token_` gives the
// same request.
RequestDescription EntryStream::PageRequest() const {
  RequestDescription d;
  d.method = "GET";
  d.bucket = bucket_;
  d.payload_sha256 = kEmptyPayloadSha256;
  QueryParameters& q = d.query;
  q["prefix"] = {options_.prefix};
  // With "/" the service folds keys that share a part up to the next slash: under an empty prefix,
  // "a/1" and "a/2" come back as the one common prefix "a/". An empty delimiter lists every key.
  q["delimiter"] = {options_.recursive ? "" : "/"};
  q["encoding-type"] = {"url"};
  // Zero or less leaves the page size to the service.
  if (options_.max_keys > 0) q["max-keys"] = {util::Decimal(options_.max_keys)};
  if (version1_) {
    if (!token_.empty()) q["marker"] = {token_};
  } else {
    q["list-type"] = {"2"};
    q["fetch-owner"] = {"true"};
    if (!token_.empty()) q["continuation-token"] = {token_};
    if (!options_.start_after.empty()) q["start-after"] = {options_.start_after};
    if (options_.with_metadata) q["metadata"] = {"true"};
  }
  return d;
}

// Turns a transport failure, a status other than 200, a body that breaks off and an undecodable
// page into the same kind of error result, so FetchPage has one failure path.
Result<ListingPage> EntryStream::ReadPage(RequestDescription& d) {
  auto answer = executor_->Execute(d);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status() != 200) return std::unexpected(ToServiceError(*answer, d));
  auto body = std::make_shared<std::string>();
  // The body may start partway into the buffer; the offset returned must travel with it to the
  // decoder.
  auto offset = answer->response.ReadAllInPlace(*body);
  if (!offset) return std::unexpected(std::move(offset.error()));
  return DecodeListingPage(std::move(body), *offset, version1_);
}

Status EntryStream::CheckAdvances(const ListingPage& page) const {
  // A page that names itself as the next would come back for ever; so would one after which the
  // first listing version finds no marker at all.
  // Nor may a page name one asked for before (tokens that go round A, B, A, ...).
  const std::string_view kind = version1_ ? "marker " : "continuation token ";
  // An empty `token_` is the unmarked first page, which has no name that could be repeated.
  if (page.truncated && !token_.empty() && page.next_token == token_) {
    return Fail("the listing does not advance: the page asked for with " + std::string(kind) +
                util::Quote(token_) + " names itself as the next");
  }
  // Traced: the first page names A, A's page names B, and by then the record holds A. When B's
  // page names A again, the listing fails here instead of asking for A a second time.
  if (page.truncated && asked_.Contains(page.next_token)) {
    return Fail("the listing does not advance: the page asked for with " + std::string(kind) +
                util::Quote(token_) + " names " + util::Quote(page.next_token) +
                ", which was asked for before");
  }
  return {};
}

namespace {

// The decoding below reads a page through one of two views of its elements: the general XML
// parser's tree, or the scanned tree of a page in the plain form. Both give children in document
// order and the text of an element as the parser would have it.
class ParsedPage {
 public:
  using Node = pugi::xml_node;
  explicit ParsedPage(const XmlDocument& document) : root_(document.Root()) {}
  Node Root() const { return root_; }
  static Node FirstChild(Node n) { return n.first_child(); }
  static Node Next(Node n) { return n.next_sibling(); }
  static bool IsElement(Node n) { return n.type() == pugi::node_element; }
  // Qualified, as the member's own name hides the free function; the same holds for Text below.
  static Field FieldOf(Node n) { return objectstore::FieldOf(n); }
  static std::string_view Text(Node n) { return objectstore::Text(n); }
  static std::string_view PrefixText(Node n) { return ChildText(n, "Prefix"); }

 private:
  pugi::xml_node root_;
};

class ScannedPage {
 public:
  using Node = ListingPageTree::Node;
  explicit ScannedPage(ListingPageTree& tree) : tree_(tree) {}
  Node Root() const { return tree_.Root(); }
  Node FirstChild(Node n) const { return tree_.FirstChild(n); }
  Node Next(Node n) const { return tree_.Next(n); }
  static bool IsElement(Node) { return true; }  // the tree holds elements only
  Field FieldOf(Node n) const { return tree_.FieldOf(n); }
  // Not const: reading a text that holds entities decodes it in place in the page.
  std::string_view Text(Node n) { return tree_.Text(n); }
  std::string_view PrefixText(Node n) {
    // Node 0 stands for no node, so it ends the loop just as a null pugixml node does in the other
    // view.
    for (Node child = tree_.FirstChild(n); child; child = tree_.Next(child)) {
      if (tree_.FieldOf(child) == Field::kPrefix) return tree_.Text(child);
    }
    return {};
  }

 private:
  ListingPageTree& tree_;
};

// The page's own elements, gathered in one pass: the decoding sits inside the timed window of
// every listing, so no element is looked up by name more than once.
template <class Node>
struct PageElements {
  // Each stays empty when its element is missing; when one is repeated, the last wins.
  std::string_view encoding, truncated_text, next_token, next_marker;
  std::vector<Node> contents, prefixes;
};

// Gathers before anything is decoded, since EncodingType, which governs how keys are read, may
// stand after the Contents elements.
template <class Page>
Result<PageElements<typename Page::Node>> ScanPageElements(Page& doc) {
  using Node = typename Page::Node;
  // Default construction gives a value, not an error, so the reference below is valid at once.
  Result<PageElements<Node>> scanned;
  PageElements<Node>& e = *scanned;
  e.contents.reserve(128);
  for (Node child = doc.FirstChild(doc.Root()); child; child = doc.Next(child)) {
    if (!doc.IsElement(child)) continue;
    const Field field = doc.FieldOf(child);
    if (field == Field::kContents) {
      e.contents.push_back(child);
    } else if (field == Field::kCommonPrefixes) {
      e.prefixes.push_back(child);
    } else if (field == Field::kEncodingType) {
      e.encoding = doc.Text(child);
    } else if (field == Field::kIsTruncated) {
      e.truncated_text = doc.Text(child);
      if (e.truncated_text != "true" && e.truncated_text != "false") {
        return Fail("IsTruncated is not a boolean: \"" + util::ServerText(e.truncated_text) + "\"");
      }
    } else if (field == Field::kMaxKeys) {
      // The number is checked and dropped: a malformed MaxKeys fails the page, though nothing uses
      // its value.
      if (auto parsed = util::ParseInt64(doc.Text(child)); !parsed) {
        return std::unexpected(std::move(parsed.error()));
      }
    } else if (field == Field::kNextContinuationToken) {
      e.next_token = doc.Text(child);
    } else if (field == Field::kNextMarker) {
      e.next_marker = doc.Text(child);
    }
  }
  return scanned;
}

// One Contents element into `o`.
template <class Page>
Status DecodeEntry(Page& doc, typename Page::Node element, bool version1, NameDecoder& decode,
                   ObjectInfo& o) {
  using Node = typename Page::Node;
  for (Node field = doc.FirstChild(element); field; field = doc.Next(field)) {
    if (!doc.IsElement(field)) continue;
    switch (doc.FieldOf(field)) {
      case Field::kKey:
        o.key = decode(doc.Text(field));
        break;
      case Field::kETag: {
        // The older listing hands entity tags on as the service wrote them.
        const std::string_view text = doc.Text(field);
        o.etag = version1 ? text : util::Unquote(text);
        break;
      }
      case Field::kLastModified: {
        auto time = util::ParseRfc3339(doc.Text(field));
        if (!time) return std::unexpected(std::move(time.error()));
        o.last_modified = *time;
        break;
      }
      case Field::kSize: {
        const std::string_view text = doc.Text(field);
        // An empty Size leaves the default of 0, while text that is not a number fails the page.
        if (!text.empty()) {
          auto parsed = util::ParseInt64(text);
          if (!parsed) return std::unexpected(std::move(parsed.error()));
          o.size = *parsed;
        }
        break;
      }
      case Field::kStorageClass:
        o.storage_class = doc.Text(field);
        break;
      case Field::kOwner:
        // No element check is needed for text between the parts: it has an empty name and
        // classifies as kOther.
        for (Node part = doc.FirstChild(field); part; part = doc.Next(part)) {
          const Field part_field = doc.FieldOf(part);
          if (part_field == Field::kId) o.owner_id = doc.Text(part);
          if (part_field == Field::kDisplayName) o.owner_name = doc.Text(part);
        }
        break;
      default:
        break;
    }
  }
  return {};
}

// The next page's token. The second listing version names it, and a truncated page must; the
// first names its next marker, or else the next page starts after the page's last key.
template <class Node>
Result<std::string> NextToken(const PageElements<Node>& e, bool truncated, bool version1,
                              std::string_view last_key, NameDecoder& decode) {
  if (version1) {
    const std::string_view marker = decode(e.next_marker);
    if (!truncated) return std::string();
    return std::string(marker.empty() ? last_key : marker);
  }
  // Without a token the next request would ask for the first page again, so this is reported in
  // the form of a service error. A token on a page that is not truncated is harmless, as FetchPage
  // then asks for no more.
  if (truncated && e.next_token.empty()) {
    ServiceErrorRecord record;
    record.code = "NotImplemented";
    record.message = "Truncated response should have continuation token set";
    return std::unexpected(Error::WithDetail(record, record.message));
  }
  return std::string(e.next_token);
}

// Gathers the elements, decodes objects and then prefixes, and settles the next token. The first
// failure abandons the page, so no partly decoded one is returned.
template <class Page>
Result<ListingPage> DecodeElements(Page& doc, const std::shared_ptr<std::string>& body,
                                   bool version1) {
  auto elements = ScanPageElements(doc);
  if (!elements) return std::unexpected(std::move(elements.error()));
  // A page without IsTruncated has empty text here and counts as the last.
  const bool truncated = elements->truncated_text == "true";
  NameDecoder decode(elements->encoding == "url");

  std::vector<ObjectInfo> entries;
  // Reserved for both kinds together, so appending the prefixes moves no entries.
  entries.reserve(elements->contents.size() + elements->prefixes.size());
  for (const auto element : elements->contents) {
    ObjectInfo& o = entries.emplace_back();
    o.page = body;
    if (auto decoded = DecodeEntry(doc, element, version1, decode, o); !decoded) {
      return std::unexpected(std::move(decoded.error()));
    }
  }
  // Taken before the prefixes are appended, so that it is an object's key, already decoded. It is
  // copied because the token outlives the page's entries.
  const std::string last_key = entries.empty() ? std::string() : std::string(entries.back().key);
  for (const auto element : elements->prefixes) {
    ObjectInfo& o = entries.emplace_back();
    o.page = body;
    o.key = decode(doc.PrefixText(element));
    o.is_prefix = true;
  }

  auto next_token = NextToken(*elements, truncated, version1, last_key, decode);
  if (!next_token) return std::unexpected(std::move(next_token.error()));
  // The decoder remembers a name it could not decode, so one test after the last use covers keys,
  // prefixes and the marker. Errors found earlier, such as a bad time, take precedence.
  if (decode.undecodable()) return std::unexpected(std::move(*decode.undecodable()));
  ListingPage page;
  page.truncated = truncated;
  page.next_token = std::move(*next_token);
  page.entries = std::move(entries);
  return page;
}

}  // namespace

// The parsed tree is gone on return; the entries stay valid because their texts lie in `body`,
// which each of them shares.
Result<ListingPage> DecodeParsedListingPage(std::shared_ptr<std::string> body, bool version1,
                                            size_t offset) {
  auto document = ParseXml(std::span<char>(*body).subspan(offset));
  if (!document) return std::unexpected(std::move(document.error()));
  ParsedPage page(**document);
  return DecodeElements(page, body, version1);
}

// The two layers differ: nullopt means the page is not of the plain form, while an error inside
// means it was scanned but its contents are wrong.
std::optional<Result<ListingPage>> DecodePlainListingPage(std::shared_ptr<std::string> body,
                                                          bool version1, size_t offset) {
  auto tree = ScanListingPage(std::span<char>(*body).subspan(offset));
  if (!tree) return std::nullopt;
  ScannedPage page(*tree);
  return DecodeElements(page, body, version1);
}

// Pages of the plain form, which services send, are scanned; any other page is left untouched
// by the scan and read by the general parser, which alone reports malformed XML.
Result<ListingPage> DecodeListingPage(std::shared_ptr<std::string> body, size_t offset,
                                      bool version1) {
  // Tests the optional, not the result within: an error from a scanned page is final and is not
  // retried with the parser, whose input would already have been altered. `body` is copied into
  // the call because the fallback still needs it.
  if (auto page = DecodePlainListingPage(body, version1, offset)) {
    return std::move(*page);
  }
  return DecodeParsedListingPage(std::move(body), version1, offset);
}

Result<ListingPage> DecodeListingPage(std::shared_ptr<std::string> body, bool version1) {
  return DecodeListingPage(std::move(body), 0, version1);
}

}  // namespace s3timer::objectstore
