// The gzip decoder of answers' bodies, held against zlib decoding the same bytes in one go: the
// pieces the caller happens to read in must not change what comes out, nor whether the body is
// taken as whole.
//
// Input: one byte seeding the cuts, then the compressed body.
#include <zlib.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "transport/gzip_decoder.h"

using namespace s3timer;

namespace {

// The most output compared: a few bytes can inflate to gigabytes.
constexpr size_t kMaxOutput = 1 << 20;

struct Reference {
  std::string out;
  bool whole = false;   // one complete member, checked, and nothing after it
  bool capped = false;  // stopped at kMaxOutput
};

Reference Inflate(std::string_view in) {
  Reference r;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) std::abort();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::vector<char> buffer(65536);
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    r.out.append(buffer.data(), buffer.size() - z.avail_out);
    if (r.out.size() >= kMaxOutput) {
      r.capped = true;
      break;
    }
    if (rc == Z_STREAM_END) {
      r.whole = z.avail_in == 0;
      break;
    }
    if (rc != Z_OK) break;  // corrupt, or cut short (Z_BUF_ERROR with no input left)
  }
  inflateEnd(&z);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::Cuts cuts(data[0]);
  const std::string_view in = fuzz::AsText(data + 1, size - 1);
  const Reference reference = Inflate(in);

  transport::GzipDecoder decoder;
  std::string out;
  std::vector<char> buffer(16384);
  bool failed = false;
  size_t at = 0;
  while (!failed && out.size() < kMaxOutput) {
    const size_t offered = std::min(cuts.Size(4096), in.size() - at);
    const size_t room = cuts.Size(buffer.size());
    const auto step = decoder.Decode(in.substr(at, offered), std::span<char>(buffer.data(), room));
    if (!step) {
      FUZZ_CHECK(step.error().text().starts_with("gzip: "), step.error().text());
      const auto again = decoder.Decode({}, std::span<char>(buffer.data(), room));
      FUZZ_CHECK(!again && again.error().text() == step.error().text(), "a failed decoder went on");
      failed = true;
      break;
    }
    FUZZ_CHECK(step->consumed <= offered && step->produced <= room, "beyond the spans");
    out.append(buffer.data(), step->produced);
    at += step->consumed;
    if (step->consumed == 0 && step->produced == 0 && at == in.size()) break;
  }
  if (reference.capped || out.size() >= kMaxOutput) return 0;

  FUZZ_CHECK(reference.out.starts_with(out), "output differs from zlib's");
  const bool whole = !failed && decoder.Finish().has_value();
  FUZZ_CHECK(whole == reference.whole,
             std::string("taken as ") + (whole ? "whole" : "broken") + " against zlib");
  if (whole) FUZZ_CHECK(out == reference.out && decoder.finished(), "a whole body differs");
  return 0;
}
