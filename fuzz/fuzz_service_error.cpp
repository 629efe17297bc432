// A refused answer turned into its service error, and the text the user reads.
//
// Input: a line "<status> <reason>", header lines "Name: value", an empty line, then the body.
// Lines "@bucket <name>", "@object <name>" and "@read-failed" among the headers set the request's
// names and a body whose reading failed.
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "objectstore/service_error.h"
#include "util/text.h"

using namespace s3timer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::AsText(data, size);
  const size_t head_end = input.find("\n\n");
  const std::string_view head = input.substr(0, head_end);
  const std::string_view body =
      head_end == std::string_view::npos ? std::string_view() : input.substr(head_end + 2);
  const std::vector<std::string_view> lines = fuzz::Lines(head);

  const std::string_view status_line = lines[0];
  const size_t space = status_line.find(' ');
  const auto parsed = util::ParseInt64(status_line.substr(0, space));
  const int status = parsed && *parsed >= 0 && *parsed <= 999 ? static_cast<int>(*parsed) : 500;
  const std::string_view reason =
      space == std::string_view::npos ? std::string_view() : status_line.substr(space + 1);

  transport::Headers headers;
  std::string_view bucket, object;
  bool read_failed = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.starts_with("@bucket ")) {
      bucket = line.substr(8);
    } else if (line.starts_with("@object ")) {
      object = line.substr(8);
    } else if (line == "@read-failed") {
      read_failed = true;
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      headers.push_back({std::string(line.substr(0, colon)),
                         std::string(util::TrimAsciiSpace(line.substr(colon + 1)))});
    }
  }

  const objectstore::ServiceErrorRecord record =
      objectstore::ConvertAnswer(status, reason, headers, body, bucket, object, read_failed);
  FUZZ_CHECK(record.status == status, "status " + std::to_string(record.status));
  FUZZ_CHECK(!objectstore::ServiceErrorText(record).empty(), "code " + record.code);

  // Each field is quoted from one place (the body, the status text, a header's first value, the
  // request's names) or is a fixed text: a standard code, a plain body's message cut at 1 KiB
  // with "..." after it, or a wrong region's sentence around the region. A longer field was put
  // together from more than one of them.
  size_t longest = std::max({body.size(), reason.size(), bucket.size(), object.size()});
  for (const auto& [name, value] : headers) longest = std::max(longest, value.size());
  constexpr size_t kLongestCode = 32, kLongestPlainMessage = 1024 + 3, kRegionSentence = 64;
  for (const std::string* field :
       {&record.code, &record.bucket_name, &record.key, &record.request_id, &record.host_id,
        &record.region, &record.server}) {
    FUZZ_CHECK(field->size() <= std::max(longest, kLongestCode), *field);
  }
  FUZZ_CHECK(record.message.size() <= std::max(longest, kLongestPlainMessage) + kRegionSentence,
             record.message);
  return 0;
}
