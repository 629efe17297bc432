// The reader an object download returns. Nothing is sent until the first read; that read sends
// the one GET, checks the answer's headers and reads the body straight into the caller's buffer.
// End-of-data and errors are sticky: every later read repeats them and sends nothing.
//
// Thread-safety: a reader is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "objectstore/client.h"
#include "util/error.h"

namespace s3timer::objectstore {

// What one read did: `bytes` placed at the front of the buffer, and whether the data ended or
// failed with it.
struct ReadOutcome {
  size_t bytes = 0;
  bool end_of_data = false;
  std::optional<Error> error;
};

// What the download's answer says of the object. Zero times and empty texts stand for what the
// answer does not say.
struct ObjectDescription {
  std::string etag, key, content_type, version_id;
  int64_t size = -1;  // -1 when the answer gives no Content-Length
  std::chrono::sys_seconds last_modified{};
  std::chrono::sys_seconds expires{};
  bool delete_marker = false;
  std::string replication_status;
  std::chrono::sys_seconds expiration{};
  std::string expiration_rule_id;
  // X-Amz-Meta-* headers, the name without that prefix, in the answer's order.
  std::vector<std::pair<std::string, std::string>> user_metadata;
  std::string tags;  // X-Amz-Tagging as sent
  int64_t tag_count = 0;
  bool restore_ongoing = false;
  std::chrono::sys_seconds restore_expiry{};
};

// Reads the download answer's headers; fails, with the text the first read reports, on a
// header that does not read. The key is not among them and stays empty.
Result<ObjectDescription> DescribeObject(const transport::Headers& headers);

// Points into the client that made it and must not outlive it; its answer, once open, holds the
// client's connection until the reader has read to the end or is destroyed.
class ObjectReader {
 public:
  ObjectReader(ObjectReader&&) = default;
  ObjectReader& operator=(ObjectReader&&) = default;

  ReadOutcome Read(std::span<char> buffer);
  // Known after the first read has succeeded.
  const ObjectDescription& description() const { return description_; }

 private:
  friend class Client;
  ObjectReader(RequestExecutor* executor, std::string bucket, std::string object)
      : executor_(executor), bucket_(std::move(bucket)), object_(std::move(object)) {}

  // Sends the GET and checks the answer; an error is what the first read reports.
  Status Open();
  ReadOutcome Finish(ReadOutcome outcome);

  RequestExecutor* executor_;
  std::string bucket_;
  std::string object_;
  std::optional<ServiceAnswer> answer_;
  bool requested_ = false;
  int64_t delivered_ = 0;
  ObjectDescription description_;
  std::optional<ReadOutcome> final_;  // the end-of-data or error that every later read repeats
};

}  // namespace s3timer::objectstore
