// Streaming decoder for gzip-encoded HTTP response bodies (Content-Encoding: gzip).
//
// The body is decoded in pieces the caller chooses: a call takes what it can of the input it is
// offered and writes no more than the output buffer holds, so a small body that inflates to
// gigabytes is read with constant memory (zlib's 32 KiB window and its fixed state). Exactly one
// gzip member is accepted. Any byte after its trailer is an error, and so is a body that ends
// before the trailer has been read and checked: a body cut short must never pass for a complete,
// shorter object.
//
// After the first error the decoder stays failed: every later call returns that error.
//
// Thread-safety: a decoder holds the state of one body. Use one per body, from one thread at a
// time; it is never shared.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "util/error.h"

struct z_stream_s;

namespace s3timer::transport {

class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();  // frees zlib state
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  struct Step {
    size_t consumed;
    size_t produced;
  };

  // Decodes from `in` into `out`: consumes some input and/or produces some output. Memory stays
  // bounded: nothing is produced beyond `out`, and unconsumed input stays the caller's. Call again
  // with the rest of the input until a step consumes and produces nothing, then bring more input.
  // Errors carry a text beginning "gzip: ": "gzip: invalid compressed data: <detail>",
  // "gzip: checksum mismatch" (CRC-32), "gzip: length mismatch" (ISIZE),
  // "gzip: data after the end of the compressed stream", "gzip: out of memory".
  Result<Step> Decode(std::span<const char> in, std::span<char> out);

  // True once the whole gzip member, trailer (CRC-32 and ISIZE) included, has been decoded and
  // checked, and nothing wrong has been seen since.
  bool finished() const;

  // Called when the body has ended: "gzip: unexpected EOF" when the stream is not finished, or the
  // error already returned by Decode.
  Status Finish() const;

 private:
  // Keeps the error, which every later call returns again.
  std::unexpected<Error> Failed(std::string error);

  std::unique_ptr<z_stream_s> stream_;  // null when zlib could not be set up
  bool finished_ = false;
  std::string error_;
};

}  // namespace s3timer::transport
