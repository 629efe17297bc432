// What the listing's tests share beyond its header: a page in the form a service sends it, for
// the unit tests beside the decoder and the wire tests that serve pages from the scripted server.
#pragma once

#include <string>
#include <vector>

#include "objectstore/listing.h"

namespace s3timer::objectstore::test_support {

// A ListObjectsV2 page of the given keys, each a 15-byte object with its time and entity tag.
inline std::string ListingPage(const std::vector<std::string>& keys, bool truncated,
                               const std::string& token, const std::string& encoding = "url") {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult xmlns=\""
      "http://s3.amazonaws.com/doc/2006-03-01/\"><Name>run-bucket</Name>";
  if (!encoding.empty()) xml += "<EncodingType>" + encoding + "</EncodingType>";
  xml += std::string("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>";
  if (!token.empty()) xml += "<NextContinuationToken>" + token + "</NextContinuationToken>";
  for (const std::string& key : keys) {
    xml += "<Contents><Key>" + key +
           "</Key><LastModified>2026-12-21T09:00:00.000Z</LastModified><ETag>&quot;e&quot;"
           "</ETag><Size>15</Size></Contents>";
  }
  return xml + "</ListBucketResult>";
}

}  // namespace s3timer::objectstore::test_support
