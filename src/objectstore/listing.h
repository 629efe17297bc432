// The object listing's entries and the stream that delivers them.
//
// The stream is pull-driven: a page is requested only when the caller asks for an entry and the
// current page is used up, so pages go out one after another and the next only once every entry
// of the one before has been taken. An error entry, when there is one, is the last.
//
// Thread-safety: a stream is used by one thread at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "objectstore/client.h"
#include "objectstore/request.h"
#include "util/error.h"

namespace s3timer::objectstore {

// One listed object or common prefix. Its texts point into the page it was read from, which
// every entry keeps alive: a page of a hundred entries is decoded without copying a name.
struct ObjectInfo {
  std::string_view key;
  std::string_view etag;
  std::chrono::sys_time<std::chrono::nanoseconds> last_modified{};
  int64_t size = 0;
  std::string_view storage_class;
  std::string_view owner_id, owner_name;
  bool is_prefix = false;  // a common prefix: only `key` is set
  std::shared_ptr<const std::string> page;
};

struct ListingEntry {
  ObjectInfo object;
  std::optional<Error> error;
};

// One decoded page of a listing (ListBucketResult of either listing version).
struct ListingPage {
  std::vector<ObjectInfo> entries;  // objects in document order, then common prefixes
  bool truncated = false;
  // The next page's continuation token; for the first listing version the next marker
  // (NextMarker, else the page's last key).
  std::string next_token;
};

// Decodes a page in place (the body's bytes are overwritten, and the entries point into them);
// the errors are those the listing delivers for a page that cannot be read.
Result<ListingPage> DecodeListingPage(std::shared_ptr<std::string> body, bool version1);
// The same for a page that is the end of `body` from `offset` on, as an answer's body taken
// where it lies in the receive buffer is.
Result<ListingPage> DecodeListingPage(std::shared_ptr<std::string> body, size_t offset,
                                      bool version1);

// The two readers DecodeListingPage chooses between, each held to the same pages by the tests
// and by a fuzz target that holds them equal; the page is the end of `body` from `offset` on.
// Through the general XML parser: any page.
Result<ListingPage> DecodeParsedListingPage(std::shared_ptr<std::string> body, bool version1,
                                            size_t offset = 0);
// Through the scanner: nullopt, with the body untouched, for a page not of the plain form.
std::optional<Result<ListingPage>> DecodePlainListingPage(std::shared_ptr<std::string> body,
                                                          bool version1, size_t offset = 0);

// The continuation tokens (or markers) a listing has asked for, by which it catches a server
// that sends it round in a circle (A, B, A, ...). Its size is fixed whatever the server sends: it
// keeps a digest of each of the last kCapacity tokens rather than the tokens, of which there may
// be any number and each as long as a page (kMaxWholeBodyBytes).
//
// Why a record of fixed size and not a bound on pages: the listing serves any bucket at any page
// size, and no number of pages is too many for a real one (a million objects are a thousand
// pages of the usual thousand, more at a smaller page size), so a bound on pages would fail a
// listing that is fine. The run's own bucket holds at most 100 objects, but that bound belongs
// to the run, not here. What a server must not control is the memory: with this record a
// listing holds one page and at most kCapacity digests. A circle longer than that goes on, like
// a listing of ever new tokens, which no record can tell from a very large bucket.
class SeenTokens {
 public:
  // Circles of up to kCapacity + 1 pages are caught at their first repeat. Full, the record
  // holds 16 KiB of digests, under 100 KiB with its index.
  static constexpr size_t kCapacity = 1024;

  bool Contains(std::string_view token) const;
  // Adds a token, forgetting the oldest one once kCapacity are held.
  void Add(std::string_view token);

 private:
  // The first 128 bits of the token's SHA-256: two tokens agree by chance less than once in
  // 10^30 listings of a thousand pages, and a server cannot in practice make up two that do.
  using Digest = std::array<uint64_t, 2>;
  struct DigestHash {
    size_t operator()(const Digest& d) const { return static_cast<size_t>(d[0]); }
  };
  static Digest DigestOf(std::string_view token);

  std::unordered_set<Digest, DigestHash> held_;
  // The digests held, in the order they were added; once full, the oldest is at `oldest_`.
  std::vector<Digest> order_;
  size_t oldest_ = 0;
};

// A listing's entries, page after page. It points into the client that made it and must not
// outlive it.
class EntryStream {
 public:
  // The next entry, or nullopt once the stream is closed.
  std::optional<ListingEntry> Next();

 private:
  friend class Client;
  EntryStream(RequestExecutor* executor, std::string bucket, ListOptions options, bool version1);
  // A stream that holds one error entry and is closed.
  explicit EntryStream(Error error);

  // Requests and decodes the next page into `page_`; an error becomes the last entry.
  void FetchPage();
  // Its steps: the request for the page after token_, the page as the service answers it, and
  // the check that the page moves the listing on.
  RequestDescription PageRequest() const;
  Result<ListingPage> ReadPage(RequestDescription& d);
  Status CheckAdvances(const ListingPage& page) const;

  RequestExecutor* executor_ = nullptr;
  std::string bucket_;
  ListOptions options_;
  bool version1_ = false;
  std::string token_;  // continuation token (v2) or marker (v1) for the next page
  // The tokens of the pages asked for so far, but the current one (the last kCapacity of them):
  // a page that names one of them again would send the listing round in a circle.
  SeenTokens asked_;
  bool more_pages_ = true;
  // The decoded page, handed out from `next_`; an error, when there is one, comes after it.
  std::vector<ObjectInfo> page_;
  size_t next_ = 0;
  std::optional<Error> error_;
};

}  // namespace s3timer::objectstore
