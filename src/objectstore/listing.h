// The object listing's entries and the stream that delivers them.
//
// The stream is pull-driven: a page is requested only when the caller asks for an entry and the
// current page is used up, so pages go out one after another and the next only once every entry
// of the one before has been taken. An error entry, when there is one, is the last.
//
// Thread-safety: a stream is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "objectstore/client.h"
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

  RequestExecutor* executor_ = nullptr;
  std::string bucket_;
  ListOptions options_;
  bool version1_ = false;
  std::string token_;  // continuation token (v2) or marker (v1) for the next page
  // The tokens of the pages asked for so far, but the current one: a page that names one of
  // them again would send the listing round in a circle.
  std::unordered_set<std::string> asked_;
  bool more_pages_ = true;
  // The decoded page, handed out from `next_`; an error, when there is one, comes after it.
  std::vector<ObjectInfo> page_;
  size_t next_ = 0;
  std::optional<Error> error_;
};

}  // namespace s3timer::objectstore
