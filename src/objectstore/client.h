// The object-store client: the seven operations the benchmark calls, over one HTTP client.
//
// Every operation builds request descriptions and hands them to Execute(), the one request
// path; nothing else talks to the HTTP client but the region lookup. Settings are fixed at
// construction except the endpoint URL, which a followed redirect may replace.
//
// Thread-safety: the region memory, jitter source and credential store have locks of their own,
// but the HTTP client carries one request at a time, so the client serves one thread.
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
#include "objectstore/request_path.h"
#include "objectstore/signing.h"
#include "transport/http_client.h"
#include "util/error.h"
#include "util/url.h"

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

class Client final : public transport::RedirectCheck {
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

  // The request path: attempts, forming, sending, judging and retrying. Answers with status 200,
  // 204 or 206 come back live; others come back buffered when the retries end on them.
  Result<Answer> Execute(RequestDescription& description);

  // Turns an answer the operation does not accept into its service error.
  Error Refuse(Answer& answer, const RequestDescription& description);

  // Before each redirect: the five-request limit, the headers carried over, the endpoint URL
  // moved to the target for the rest of the run, and a new signature where one is needed.
  Status CheckRedirect(transport::Request& next,
                       const std::vector<transport::Request>& via) override;

  RegionMemory& region_memory() { return region_memory_; }
  const ClientSettings& settings() const { return settings_; }
  // Test seam: the schedule's clock and sleeper.
  void set_schedule_clock(ScheduleClock clock) { schedule_clock_ = std::move(clock); }

 private:
  Result<std::string> ChooseRegion(const RequestDescription& description);
  Result<std::string> LookupRegion(std::string_view bucket);

  ClientSettings settings_;
  CredentialStore credentials_;
  transport::HttpClient http_;
  RegionMemory region_memory_;
  JitterSource jitter_;
  Signer signer_;
  ScheduleClock schedule_clock_;
};

}  // namespace s3timer::objectstore
