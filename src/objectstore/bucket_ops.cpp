// The bucket listing, creation and deletion.
#include "objectstore/client.h"
#include "objectstore/digest.h"
#include "objectstore/name_checks.h"
#include "objectstore/service_error.h"
#include "objectstore/xml.h"
#include "transport/header_names.h"
#include "util/time_format.h"

namespace s3timer::objectstore {

using namespace transport::header_names;

namespace {

constexpr std::string_view kS3Namespace = "http://s3.amazonaws.com/doc/2006-03-01/";

// Builds the body that asks for a bucket in a given region. The location is escaped because it may
// be the caller's text or a region copied from a server's error answer, and a raw "<" or "&" would
// break the document.
std::string LocationDocument(std::string_view location) {
  std::string doc = "<CreateBucketConfiguration xmlns=\"";
  doc += kS3Namespace;
  doc += "\"><LocationConstraint>";
  doc += XmlEscape(location);
  doc += "</LocationConstraint></CreateBucketConfiguration>";
  return doc;
}

}  // namespace

Result<std::vector<BucketInfo>> Client::ListBuckets() {
  RequestDescription d;
  d.method = "GET";
  d.payload_sha256 = kEmptyPayloadSha256;
  auto answer = executor_.Execute(d);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status() != 200) return std::unexpected(ToServiceError(*answer, d));

  std::string body;
  if (auto read = answer->response.ReadAll(body); !read) {
    return std::unexpected(std::move(read.error()));
  }
  // Decoding overwrites the bytes of body, which is harmless as nothing reads them afterwards. The
  // names in the result are strings of their own, so they outlive this local buffer.
  return DecodeBucketList(std::span<char>(body.data(), body.size()));
}

Result<std::vector<BucketInfo>> DecodeBucketList(std::span<char> body) {
  auto doc = ParseXml(body);
  if (!doc) return std::unexpected(std::move(doc.error()));

  std::vector<BucketInfo> buckets;
  const pugi::xml_node list = FirstChild((*doc)->Root(), "Buckets");
  for (pugi::xml_node bucket : NamedChildren(list, "Bucket")) {
    BucketInfo info;
    info.name = ChildText(bucket, "Name");
    // A bucket without a CreationDate keeps the zero time, the Unix epoch. A date that is present
    // but does not parse fails the whole listing, and the buckets decoded so far are dropped.
    if (const pugi::xml_node created = FirstChild(bucket, "CreationDate")) {
      auto time = util::ParseRfc3339(Text(created));
      if (!time) return std::unexpected(std::move(time.error()));
      info.creation_time = *time;
    }
    buckets.push_back(std::move(info));
  }
  return buckets;
}

Status Client::MakeBucket(std::string_view bucket, std::string_view region, bool object_lock) {
  if (auto checked = CheckBucketNameStrict(bucket); !checked) return checked;

  // The first non-empty value wins: the argument, then the client's configured region, then the
  // default.
  std::string location(region);
  if (location.empty()) location = executor_.settings().region;
  if (location.empty()) location = kDefaultRegion;

  auto attempt = [&](const std::string& where) -> Status {
    RequestDescription d;
    d.method = "PUT";
    d.bucket = std::string(bucket);
    d.region = where;
    if (object_lock) d.headers.push_back({std::string(kAmzObjectLockEnabledHeader), "true"});
    std::string document;
    // Declared outside the branch because d.body points at it, and it must still exist when
    // Execute runs below.
    MemoryBody body("");
    // The default region is asked for by sending no location document at all.
    if (where != kDefaultRegion) {
      document = LocationDocument(where);
      body = MemoryBody(document);
      d.body = &body;
      d.length = static_cast<int64_t>(document.size());
      d.body_md5 = Md5Base64(document);
      d.payload_sha256 = Sha256Hex(document);
    }
    auto answer = executor_.Execute(d);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status() != 200) return std::unexpected(ToServiceError(*answer, d));
    // Remembered only after a 200, so a refused creation leaves the region memory as it was.
    // RemoveBucket drops the entry again.
    executor_.region_memory().Set(bucket, where);
    return {};
  };

  Status first = attempt(location);
  if (first) return first;
  // A service that names the region it wants gets one more creation there.
  const ServiceErrorRecord* record = ServiceRecordOf(first.error());
  // Tests the argument, not location: a caller passing "" gets the second try even when the
  // client's configured region was used for the first. An explicit non-default region is never
  // replaced. The record is reached through first, which must stay alive until the retry has
  // returned.
  if ((region.empty() || region == kDefaultRegion) && record != nullptr &&
      record->code == "AuthorizationHeaderMalformed" && !record->region.empty()) {
    return attempt(record->region);
  }
  return first;
}

Status Client::RemoveBucket(std::string_view bucket) {
  if (auto checked = CheckBucketNameRelaxed(bucket); !checked) return checked;
  RequestDescription d;
  d.method = "DELETE";
  d.bucket = std::string(bucket);
  d.payload_sha256 = kEmptyPayloadSha256;
  auto answer = executor_.Execute(d);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Only 204 counts as deleted; even a 200 is reported as an error, and the remembered region then
  // stays.
  if (answer->status() != 204) return std::unexpected(ToServiceError(*answer, d));
  executor_.region_memory().Remove(bucket);
  return {};
}

}  // namespace s3timer::objectstore
