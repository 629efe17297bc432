// Service errors: how a refused answer becomes the error record that callers inspect (the retry
// loop looks at its code and region) and the text that the user finally reads.
//
// Everything here is a pure function of its arguments and safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "transport/http.h"
#include "util/error.h"

namespace s3timer::objectstore {

// The record made from a refused answer, or a client-side failure reported in the same form.
struct ServiceErrorRecord {
  std::string code;
  std::string message;
  std::string bucket_name;
  std::string key;
  std::string request_id;
  std::string host_id;
  std::string region;
  std::string server;
  int status = 0;
};

// The record an error carries when it is a service error; null for any other error.
inline const ServiceErrorRecord* ServiceRecordOf(const Error& error) {
  return error.detail<ServiceErrorRecord>();
}

// The most of an answer's body that is read for its error document.
inline constexpr size_t kMaxErrorBodyBytes = 1 << 20;

// Converts a refused answer: its status, the status line's text ("503 Service Unavailable"), its
// headers and the body bytes read so far, for a request naming `bucket` and `object` (either may
// be empty). An Error document fills the record; any other body (empty, not XML, another root
// element, another character encoding) gives the standard record for the status, and so does
// a body whose reading failed part-way (`read_failed`), whatever its bytes. Never fails.
ServiceErrorRecord ConvertAnswer(int status, std::string_view status_text,
                                 const transport::Headers& headers, std::string_view body,
                                 std::string_view bucket, std::string_view object,
                                 bool read_failed = false);

// The service's usual message for an error code; "" for a code it has none for.
std::string_view StandardMessage(std::string_view code);

// What the user reads: the record's Message, else the standard message of its Code, else
// "Error response code " + Code + ".". The server's code and message show each control byte
// (line feed included) as \xNN: whatever an answer holds, the text stays on one line.
std::string ServiceErrorText(const ServiceErrorRecord& record);

// The record as an Error carrying it, with its text.
Error ServiceError(ServiceErrorRecord record);

// ServiceError(ConvertAnswer(...)).
Error MakeServiceError(int status, std::string_view status_text, const transport::Headers& headers,
                       std::string_view body, std::string_view bucket, std::string_view object,
                       bool read_failed = false);

}  // namespace s3timer::objectstore
