#include "transport/gzip_decoder.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace s3timer::transport {
namespace {

constexpr const char kTrailingData[] = "gzip: data after the end of the compressed stream";

// zlib reports every kind of corrupt input as Z_DATA_ERROR and tells them apart only by its
// message. The two trailer checks get texts of their own since they mean the data arrived
// damaged, not that it was never gzip.
std::string DataError(const char* msg) {
  if (msg == nullptr) return "gzip: invalid compressed data";
  if (std::strcmp(msg, "incorrect data check") == 0) return "gzip: checksum mismatch";
  if (std::strcmp(msg, "incorrect length check") == 0) return "gzip: length mismatch";
  return std::string("gzip: invalid compressed data: ") + msg;
}

}  // namespace

GzipDecoder::GzipDecoder() : stream_(new (std::nothrow) z_stream{}) {
  if (!stream_) {
    error_ = "gzip: out of memory";
    return;
  }
  // 16 + MAX_WBITS: the gzip wrapper only. A zlib-wrapped or raw deflate body is not what
  // "Content-Encoding: gzip" promises, and is rejected.
  const int rc = inflateInit2(stream_.get(), 16 + MAX_WBITS);
  if (rc != Z_OK) {
    error_ = rc == Z_MEM_ERROR ? "gzip: out of memory"
                               : std::string("gzip: cannot set up the decoder: ") +
                                     (stream_->msg != nullptr ? stream_->msg : zError(rc));
    stream_.reset();
  }
}

GzipDecoder::~GzipDecoder() {
  if (stream_) inflateEnd(stream_.get());
}

std::unexpected<Error> GzipDecoder::Failed(std::string error) {
  error_ = std::move(error);
  return s3timer::Fail(error_);
}

Result<GzipDecoder::Step> GzipDecoder::Decode(std::span<const char> in, std::span<char> out) {
  if (!error_.empty()) return s3timer::Fail(error_);
  if (finished_) {
    if (!in.empty()) return Failed(kTrailingData);
    return Step{0, 0};
  }

  // zlib counts in 32-bit units; a larger span is taken in part, and the step says how much.
  const uInt in_size = static_cast<uInt>(std::min<size_t>(in.size(), UINT_MAX));
  const uInt out_size = static_cast<uInt>(std::min<size_t>(out.size(), UINT_MAX));
  // zlib refuses a null output pointer even with no room to write; header and trailer bytes can
  // still be read then.
  char no_room;
  z_stream& z = *stream_;
  z.next_in = reinterpret_cast<const Bytef*>(in.data());
  z.avail_in = in_size;
  z.next_out = reinterpret_cast<Bytef*>(out.empty() ? &no_room : out.data());
  z.avail_out = out_size;

  const int rc = inflate(&z, Z_NO_FLUSH);
  const Step step{in_size - z.avail_in, out_size - z.avail_out};
  switch (rc) {
    case Z_OK:
    case Z_BUF_ERROR:  // no progress was possible: the input is used up, or there is no room
      return step;
    case Z_STREAM_END:
      finished_ = true;
      // Checked here rather than left to a later call: a caller that stops at finished() must not
      // take a body with something appended for a good one.
      if (step.consumed < in.size()) return Failed(kTrailingData);
      return step;
    case Z_DATA_ERROR:
      return Failed(DataError(z.msg));
    case Z_MEM_ERROR:
      return Failed("gzip: out of memory");
    default:  // Z_NEED_DICT cannot come from a gzip header; Z_STREAM_ERROR would be a misuse here
      return Failed(std::string("gzip: invalid compressed data: ") +
                    (z.msg != nullptr ? z.msg : zError(rc)));
  }
}

bool GzipDecoder::finished() const { return finished_ && error_.empty(); }

Status GzipDecoder::Finish() const {
  if (!error_.empty()) return s3timer::Fail(error_);
  if (!finished_) return s3timer::Fail("gzip: unexpected EOF");
  return {};
}

}  // namespace s3timer::transport
