// Describing a decoded listing page, so that two decodings compare as texts and a difference
// shows itself.
#pragma once

#include <string>

#include "objectstore/listing.h"
#include "util/quote.h"

namespace s3timer::fuzz {

// The scanner and the parser are compared through this text alone, so a field left out here could
// differ unnoticed. An entry's page pointer stays out because each decoding has its own body.
inline std::string Describe(const Result<objectstore::ListingPage>& page) {
  if (!page) {
    std::string out = "error " + util::Quote(page.error().text());
    // The code is added only when the error carries a service record.
    if (const objectstore::ServiceErrorRecord* r = objectstore::ServiceRecordOf(page.error()))
      out += " code " + util::Quote(r->code);
    return out;
  }
  std::string out = "truncated=" + std::string(page->truncated ? "true" : "false") +
                    " next=" + util::Quote(page->next_token) + "\n";
  for (const objectstore::ObjectInfo& o : page->entries) {
    // The time goes in as its raw tick count, so a difference of one tick still shows.
    out += (o.is_prefix ? "prefix " : "object ") + util::Quote(o.key) +
           " etag=" + util::Quote(o.etag) +
           " time=" + std::to_string(o.last_modified.time_since_epoch().count()) +
           " size=" + std::to_string(o.size) + " class=" + util::Quote(o.storage_class) +
           " owner=" + util::Quote(o.owner_id) + "/" + util::Quote(o.owner_name) + "\n";
  }
  return out;
}

}  // namespace s3timer::fuzz
