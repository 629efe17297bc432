// The object-store client: the seven operations the benchmark calls, over one HTTP client.
//
// Every operation builds request descriptions and hands them to its RequestExecutor, which alone
// talks to the HTTP client. Settings are fixed at construction except the endpoint URL, which a
// followed redirect may replace.
//
// Thread-compatible, as in leveldb, as everything it owns is (its request executor, HTTP client,
// connection pool, cookie jar, jitter source, signer, region memory and credential store): a
// const method may be called from several threads at once, anything else needs the caller to
// keep calls apart. The driver makes one client and calls it from its one thread, one request at
// a time, so nothing inside takes a lock; the streams and readers the client hands out are read
// on that thread too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objectstore/credentials.h"
#include "objectstore/forming.h"
#include "objectstore/region_memory.h"
#include "objectstore/request.h"
#include "objectstore/request_executor.h"
#include "transport/http_client.h"
#include "util/error.h"

namespace s3timer::objectstore {

class EntryStream;
class ObjectReader;

struct BucketInfo {
  std::string name;
  std::chrono::sys_time<std::chrono::nanoseconds> creation_time{};
};

// Decodes the bucket listing's answer (ListAllMyBucketsResult) in place: the body's bytes are
// overwritten.
Result<std::vector<BucketInfo>> DecodeBucketList(std::span<char> body);

struct UploadInfo {
  std::string bucket, key, etag, version_id;
  int64_t size = 0;
  std::chrono::sys_seconds expiration{};
  std::string expiration_rule_id;
};

struct PutOptions {
  std::string content_type;  // "application/octet-stream" when empty
};

struct ListOptions {
  bool recursive = false;
  std::string prefix{};
  std::string start_after{};
  int max_keys = 0;  // 0: the service's default page size
  bool with_metadata = false;
};

class Client final {
 public:
  Client(ClientSettings settings, Credentials credentials, transport::TransportSettings transport,
         uint64_t jitter_seed);

  Result<std::vector<BucketInfo>> ListBuckets();
  Status MakeBucket(std::string_view bucket, std::string_view region, bool object_lock);
  Status RemoveBucket(std::string_view bucket);
  // Returns at once; pages are requested as the caller drains the stream.
  EntryStream ListObjects(std::string_view bucket, ListOptions options);
  Result<UploadInfo> PutObject(std::string_view bucket, std::string_view object, BodySource& body,
                               int64_t size, const PutOptions& options);
  // Sends nothing until the reader is first read.
  Result<ObjectReader> GetObject(std::string_view bucket, std::string_view object);
  Status RemoveObject(std::string_view bucket, std::string_view object);

 private:
  friend class test_support::ClientTestPeer;

  RequestExecutor executor_;
};

}  // namespace s3timer::objectstore
