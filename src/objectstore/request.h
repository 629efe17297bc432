// What an operation hands the request executor for one request, and the bodies it may carry.
//
// A description is built by one operation on its own thread and read by the request executor and
// forming of that same request; it is not shared between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "objectstore/encoding.h"
#include "transport/http.h"
#include "util/error.h"

namespace s3timer::objectstore {

// A request body that can be read from where it stands and set back to an earlier position, so
// that a retry sends the same bytes again.
class BodySource : public transport::BodyReader {
 public:
  virtual int64_t Position() const = 0;
  virtual Status Seek(int64_t position) = 0;
};

// A body source over bytes the caller keeps alive.
class MemoryBody final : public BodySource {
 public:
  explicit MemoryBody(std::string_view data) : data_(data) {}
  Result<size_t> Read(std::span<char> out) override;
  int64_t Position() const override { return static_cast<int64_t>(position_); }
  Status Seek(int64_t position) override;

 private:
  std::string_view data_;
  size_t position_ = 0;
};

// Where a request goes. kRegional: the host for the attempt's region, in the addressing style
// the endpoint's service prefers. kAsConfigured: the endpoint's host as configured, path style
// unless the service takes the request only on the bucket's own host (Alibaba OSS); this is the
// region lookup's, which is to find out what the regional host would be.
enum class Addressing { kRegional, kAsConfigured };

struct RequestDescription {
  std::string method;  // GET, PUT or DELETE
  std::string bucket;  // empty only for the bucket listing
  std::string object;  // empty for bucket operations and listings
  QueryParameters query;
  transport::Headers headers;  // the operation's own; usually none
  // The body: `length` bytes of `body` from `body_start`. No body when length is 0.
  BodySource* body = nullptr;
  int64_t body_start = 0;
  int64_t length = 0;
  std::string body_md5;        // Base64; empty for none
  std::string payload_sha256;  // lower-case hex; empty for none
  std::string region;          // empty unless the operation fixes one
  Addressing addressing = Addressing::kRegional;
};

}  // namespace s3timer::objectstore
