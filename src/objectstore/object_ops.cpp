// The object upload, download and deletion.
#include <algorithm>

#include "objectstore/client.h"
#include "objectstore/digest.h"
#include "objectstore/forming.h"
#include "objectstore/name_checks.h"
#include "objectstore/object_reader.h"
#include "transport/header_names.h"
#include "util/quote.h"
#include "util/text.h"
#include "util/time_format.h"

namespace s3timer::objectstore {

using namespace transport::header_names;

namespace {

// Used on both sides: sent when an upload's options name no type, and reported when a download's
// answer has no Content-Type header. A header that is present but blank is reported as an empty
// type, not as this one.
constexpr std::string_view kDefaultContentType = "application/octet-stream";
// Larger bodies would go as a multipart upload, which this client does not make.
constexpr int64_t kSinglePutLimit = 16 * 1024 * 1024;

// The value of the part `word="value"` of a header such as X-Amz-Expiration or X-Amz-Restore,
// whose parts are joined by a comma and a space.
std::optional<std::string_view> QuotedPart(std::string_view header, std::string_view word) {
  // The needle takes in the equals sign and the opening quote, so a word followed by an unquoted
  // value does not match.
  std::string needle(word);
  needle += "=\"";
  for (size_t at = header.find(needle); at != std::string_view::npos;
       at = header.find(needle, at + 1)) {
    // A match counts only at the very start or right after a comma and a space, so a longer word
    // ending in this one is passed over. Looking for rule-id in `x-rule-id="a", rule-id="b"`, the
    // first match is at 2 with "x-" before it and is skipped; the second gives b. The minimum
    // keeps a match at 1 from reaching back before the start.
    if (at != 0 && header.substr(at - std::min<size_t>(at, 2), 2) != ", ") continue;
    const size_t start = at + needle.size();
    const size_t end = header.find('"', start);
    // A value whose closing quote is missing counts as absent; no later match is tried.
    if (end == std::string_view::npos) return std::nullopt;
    return header.substr(start, end - start);
  }
  return std::nullopt;
}

struct Expiration {
  std::chrono::sys_seconds when;
  std::string rule_id;
};

// An X-Amz-Expiration header's date and rule; nullopt unless it holds both parts and the date
// reads.
std::optional<Expiration> ReadExpiration(const transport::Headers& headers) {
  const std::string* expiration = transport::FindHeader(headers, kAmzExpirationHeader);
  if (expiration == nullptr) return std::nullopt;
  const auto date = QuotedPart(*expiration, "expiry-date");
  const auto rule = QuotedPart(*expiration, "rule-id");
  if (!date || !rule) return std::nullopt;
  auto parsed = util::ParseHttpDate(*date);
  // An unreadable date drops the rule with it and raises no error, unlike the dates in
  // ReadNumbersAndDates, which refuse the whole answer.
  if (!parsed) return std::nullopt;
  return Expiration{*parsed, std::string(*rule)};
}

// Reads the size, the modification and expiry times and the tag count, refusing a value that
// is present and does not read (the last modification time must always be there).
Status ReadNumbersAndDates(const transport::Headers& h, ObjectDescription& o) {
  // Without this header the size stays -1, which ObjectReader::Read takes as unknown: it then
  // cannot tell a body cut short from a finished one.
  if (const std::string* length = transport::FindHeader(h, kContentLengthHeader)) {
    auto parsed = util::ParseInt64(*length);
    if (!parsed) {
      return Fail("Content-Length is not an integer, failed with " + parsed.error().text());
    }
    o.size = *parsed;
  }
  auto modified = util::ParseHttpDate(transport::HeaderValue(h, kLastModifiedHeader));
  if (!modified) {
    return Fail("Last-Modified time format is invalid, failed with " + modified.error().text());
  }
  o.last_modified = *modified;
  if (const std::string* expires = transport::FindHeader(h, kExpiresHeader)) {
    auto parsed = util::ParseHttpDate(*expires);
    if (!parsed) return Fail("'Expiry' is not in supported format: " + parsed.error().text());
    o.expires = *parsed;
  }
  if (const std::string* count = transport::FindHeader(h, kAmzTaggingCountHeader)) {
    auto parsed = util::ParseInt64(*count);
    if (!parsed) {
      return Fail("x-amz-tagging-count is not an integer, failed with " + parsed.error().text());
    }
    o.tag_count = *parsed;
  }
  return {};
}

// Reads an X-Amz-Restore value: whether a restore is under way, which it must say, and when the
// restored copy expires, if it says so.
Status ReadRestore(std::string_view restore, ObjectDescription& o) {
  const auto ongoing = QuotedPart(restore, "ongoing-request");
  if (!ongoing) return Fail("unexpected restore header");
  if (*ongoing != "true" && *ongoing != "false") {
    return Fail("invalid ongoing-request value \"" + util::ServerText(*ongoing) + "\"");
  }
  o.restore_ongoing = *ongoing == "true";
  // A missing expiry leaves the zero time, but one that is present and unreadable fails the
  // description, and with it the first read.
  if (const auto expiry = QuotedPart(restore, "expiry-date")) {
    auto parsed = util::ParseHttpDate(*expiry);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    o.restore_expiry = *parsed;
  }
  return {};
}

// Adds each X-Amz-Meta-* header, by its name without the prefix, to the user metadata.
void ReadUserMetadata(const transport::Headers& h, ObjectDescription& o) {
  for (const transport::Header& header : h) {
    // A name no longer than the prefix is skipped as well, since cutting the prefix off would
    // leave an empty metadata name.
    if (header.name.size() <= kAmzMetaPrefix.size() ||
        !util::StartsWithIgnoreCase(header.name, kAmzMetaPrefix)) {
      continue;
    }
    // Names as headers are usually written, whatever case the server used.
    const std::string name = CanonicalHeaderName(header.name).substr(kAmzMetaPrefix.size());
    // A name sent twice keeps its first value.
    if (std::ranges::none_of(o.user_metadata, [&](const auto& m) { return m.first == name; })) {
      o.user_metadata.emplace_back(name, header.value);
    }
  }
}

}  // namespace

// Size and names are checked before the executor is called, so a refused upload sends nothing and
// leaves the body where it stood. In the result, bucket, key and size repeat the request; the
// entity tag, version and expiration come from the answer's headers.
Result<UploadInfo> Client::PutObject(std::string_view bucket, std::string_view object,
                                     BodySource& body, int64_t size, const PutOptions& options) {
  // The limit itself is refused: 16777215 bytes is the largest upload accepted. A negative size is
  // how a caller's unknown length ends up here.
  if (size < 0 || size >= kSinglePutLimit) {
    return Fail("uploads of unknown size or of 16 MiB and more are not supported (size " +
                util::Decimal(size) + ")");
  }
  if (auto checked = CheckObjectTarget(bucket, object); !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  RequestDescription d;
  d.method = "PUT";
  d.bucket = std::string(bucket);
  d.object = std::string(object);
  d.headers.push_back({std::string(kContentTypeHeader), options.content_type.empty()
                                                            ? std::string(kDefaultContentType)
                                                            : options.content_type});
  d.body = &body;
  // Taken before Execute, which seeks the body back to this position ahead of each attempt. A body
  // already read up to byte 100 is thus sent from 100 on a retry too, not from 0.
  d.body_start = body.Position();
  d.length = size;
  auto answer = executor_.Execute(d);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status() != 200) return std::unexpected(ToServiceError(*answer, d));

  const transport::Headers& h = answer->headers();
  UploadInfo info;
  info.bucket = d.bucket;
  info.key = d.object;
  info.etag = util::Unquote(transport::HeaderValue(h, kETagHeader));
  info.size = size;
  info.version_id = transport::HeaderValue(h, kAmzVersionIdHeader);
  if (auto expiration = ReadExpiration(h)) {
    info.expiration = expiration->when;
    info.expiration_rule_id = std::move(expiration->rule_id);
  }
  return info;
}

Status Client::RemoveObject(std::string_view bucket, std::string_view object) {
  if (auto checked = CheckObjectTarget(bucket, object); !checked) return checked;
  RequestDescription d;
  d.method = "DELETE";
  d.bucket = std::string(bucket);
  d.object = std::string(object);
  d.payload_sha256 = kEmptyPayloadSha256;
  auto answer = executor_.Execute(d);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Only 204 counts as deleted; another status, even 200, is turned into a service error.
  if (answer->status() != 204) return std::unexpected(ToServiceError(*answer, d));
  return {};
}

// Success here means only that the names passed. An object that does not exist shows up as the
// error of the first Read.
Result<ObjectReader> Client::GetObject(std::string_view bucket, std::string_view object) {
  if (auto checked = CheckObjectTarget(bucket, object); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return ObjectReader(&executor_, std::string(bucket), std::string(object));
}

Status ObjectReader::Open() {
  RequestDescription d;
  d.method = "GET";
  d.bucket = bucket_;
  d.object = object_;
  d.payload_sha256 = kEmptyPayloadSha256;
  auto answer = executor_->Execute(d);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // No range is asked for, yet a 206 is taken as a body like a 200.
  if (answer->status() != 200 && answer->status() != 206) {
    return std::unexpected(ToServiceError(*answer, d));
  }
  auto described = DescribeObject(answer->headers());
  if (!described) return std::unexpected(std::move(described.error()));
  description_ = std::move(*described);
  // Set after the move above, which would otherwise overwrite it with the empty key DescribeObject
  // leaves.
  description_.key = object_;
  // Kept only once the headers have been read. On an earlier return the local answer is dropped
  // and answer_ stays empty.
  answer_.emplace(std::move(*answer));
  return {};
}

Result<ObjectDescription> DescribeObject(const transport::Headers& h) {
  ObjectDescription o;
  o.etag = util::Unquote(transport::HeaderValue(h, kETagHeader));
  if (auto read = ReadNumbersAndDates(h, o); !read) return std::unexpected(std::move(read.error()));
  if (const std::string* restore = transport::FindHeader(h, kAmzRestoreHeader)) {
    if (auto read = ReadRestore(*restore, o); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  const std::string* type = transport::FindHeader(h, kContentTypeHeader);
  o.content_type = type == nullptr ? std::string(kDefaultContentType)
                                   : std::string(util::TrimUnicodeSpace(*type));
  o.version_id = transport::HeaderValue(h, kAmzVersionIdHeader);
  o.delete_marker = transport::HeaderValue(h, kAmzDeleteMarkerHeader) == "true";
  o.replication_status = transport::HeaderValue(h, kAmzReplicationStatusHeader);
  if (auto expiration = ReadExpiration(h)) {
    o.expiration = expiration->when;
    o.expiration_rule_id = std::move(expiration->rule_id);
  }
  o.tags = transport::HeaderValue(h, kAmzTaggingHeader);
  ReadUserMetadata(h, o);
  return o;
}

ReadOutcome ObjectReader::Finish(ReadOutcome outcome) {
  if (outcome.end_of_data || outcome.error) {
    // The stored copy carries 0 bytes, so a repeat does not claim data again: a last read that
    // returned 15 bytes and the end is followed by reads returning 0 bytes and the end.
    final_ = ReadOutcome{0, outcome.end_of_data, outcome.error};
    // The answer is at its end (or broken); giving it up frees the connection.
    answer_.reset();
  }
  return outcome;
}

ReadOutcome ObjectReader::Read(std::span<char> buffer) {
  // Must come before any use of answer_, which Finish has emptied by the time final_ is set.
  if (final_) return *final_;
  if (!requested_) {
    requested_ = true;
    // A failed open is final too: later reads repeat its error instead of sending a second GET.
    if (auto opened = Open(); !opened) return Finish({0, false, std::move(opened.error())});
  }
  const int64_t size = description_.size;
  size_t placed = 0;
  // Keeps reading until the buffer is full, so a short transport read does not reach the caller as
  // a short result.
  while (placed < buffer.size()) {
    auto n = answer_->response.Read(buffer.subspan(placed));
    if (!n) {
      // Bytes placed before the failure are still reported along with the error.
      delivered_ += static_cast<int64_t>(placed);
      return Finish({placed, false, std::move(n.error())});
    }
    if (*n == 0) {
      delivered_ += static_cast<int64_t>(placed);
      // With size 15 and a 10-byte buffer, the second call places 5, reaches 15 and ends well; had
      // the body stopped after 12, it would return 2 bytes and the error. With nothing placed, a
      // positive size is enough to call it short, because a call that had reached the full size
      // would already have set final_.
      const bool short_body = placed > 0 ? size >= 0 && delivered_ < size : size > 0;
      if (short_body) return Finish({placed, false, Error::Plain("unexpected EOF")});
      return Finish({placed, true, std::nullopt});
    }
    placed += *n;
  }
  delivered_ += static_cast<int64_t>(placed);
  // Reports the end together with the last bytes when the size is known: 15 bytes into a 15-byte
  // buffer need no further read. With size -1 the end shows only when a later read gets 0 bytes.
  // An empty buffer skips the loop, yet as a first read it still sends the GET and fills the
  // description.
  return Finish({placed, size >= 0 && delivered_ >= size, std::nullopt});
}

}  // namespace s3timer::objectstore
