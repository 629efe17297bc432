// The object listing's page, in both listing versions, through the reader the client uses.
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "listing_compare.h"
#include "objectstore/listing.h"

using namespace s3timer;

namespace {

// Texts of an entry point into its page; anything else would be a view into freed memory once
// the page's last entry goes, or into the bytes before a page that does not start its body.
bool InPage(std::string_view text, const std::string& body, size_t offset) {
  return text.empty() || (text.data() >= body.data() + offset &&
                          text.data() + text.size() <= body.data() + body.size());
}

// What lies before a page taken where it lies in the receive buffer.
constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const bool version1 : {false, true}) {
    // One version reads the page behind an answer's head, as the listing reads a body taken in
    // the receive buffer.
    const size_t offset = version1 ? kHead.size() : 0;
    auto body = std::make_shared<std::string>(std::string(kHead.substr(0, offset)) +
                                              std::string(fuzz::AsText(data, size)));
    const auto page = objectstore::DecodeListingPage(body, offset, version1);
    if (!page) {
      FUZZ_CHECK(!page.error().text().empty(), "an error without a text");
      continue;
    }
    for (const objectstore::ObjectInfo& o : page->entries) {
      FUZZ_CHECK(o.page == body, fuzz::Describe(page));
      for (std::string_view text : {o.key, o.etag, o.storage_class, o.owner_id, o.owner_name}) {
        FUZZ_CHECK(InPage(text, *body, offset), fuzz::Describe(page));
      }
      if (o.is_prefix) {
        FUZZ_CHECK(o.etag.empty() && o.size == 0 && o.owner_id.empty(), fuzz::Describe(page));
      }
    }
    if (!version1 && page->truncated) FUZZ_CHECK(!page->next_token.empty(), fuzz::Describe(page));
    if (!page->truncated) FUZZ_CHECK(page->next_token.empty() || !version1, fuzz::Describe(page));
  }
  return 0;
}
