#include "transport/gzip_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace s3timer::transport {
namespace {

// Compresses `data` as one gzip member. `header_fields` adds a name, a comment, an extra field and
// a header CRC, which a decoder has to step over (and check) before the data.
std::string Gzip(const std::string& data, bool header_fields = false) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  gz_header header{};
  Bytef extra[] = {'A', 'B', 4, 0, 'x', 'y', 'z', 'w'};
  Bytef name[] = "object.bin";
  Bytef comment[] = "uploaded by a test";
  if (header_fields) {
    header.extra = extra;
    header.extra_len = sizeof extra;
    header.name = name;
    header.comment = comment;
    header.hcrc = 1;
    EXPECT_EQ(deflateSetHeader(&z, &header), Z_OK);
  }
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Text-like runs (long matches, which a small output buffer cuts mid-copy) mixed with random
// bytes (stored and literal-heavy blocks).
std::string SampleData(size_t size) {
  std::mt19937 rng(20240611);
  const std::string words[] = {"bucket", "object", "PUT ", "GET ", "multipart", "\n", "etag"};
  std::string data;
  while (data.size() < size) {
    if (rng() % 4 == 0) {
      for (int i = 0; i < 2000; ++i) data.push_back(static_cast<char>(rng()));
    } else {
      for (int i = 0; i < 300; ++i) data += words[rng() % std::size(words)];
    }
  }
  data.resize(size);
  return data;
}

struct Outcome {
  std::string output;
  std::string error;  // the first error from Decode or Finish, "" for none
  bool finished = false;
};

// Drives the decoder the way the HTTP client does: `in_chunk` bytes arrive at a time, and each
// arrival is decoded into an `out_chunk` buffer until a step does nothing. Also checks the
// contract the client relies on: no step writes past the buffer, and a step that does nothing
// leaves no input stranded.
Outcome DecodeInChunks(const std::string& body, size_t in_chunk, size_t out_chunk) {
  GzipDecoder decoder;
  Outcome outcome;
  std::vector<char> out(out_chunk);
  std::string pending;
  for (size_t pos = 0; pos < body.size(); pos += in_chunk) {
    pending += body.substr(pos, in_chunk);
    for (;;) {
      auto step = decoder.Decode(pending, out);
      if (!step) {
        outcome.error = step.error().text();
        EXPECT_FALSE(decoder.finished());
        EXPECT_EQ(decoder.Finish().error().text(), outcome.error) << "the error must stay";
        EXPECT_EQ(decoder.Decode({}, out).error().text(), outcome.error) << "the error must stay";
        return outcome;
      }
      EXPECT_LE(step->consumed, pending.size());
      EXPECT_LE(step->produced, out.size());
      pending.erase(0, step->consumed);
      outcome.output.append(out.data(), step->produced);
      if (step->consumed == 0 && step->produced == 0) break;
    }
    EXPECT_EQ(pending.size(), 0u) << "input left over at " << pos;
  }
  outcome.finished = decoder.finished();
  if (auto done = decoder.Finish(); !done) outcome.error = done.error().text();
  return outcome;
}

struct ChunkCase {
  size_t in_chunk;
  size_t out_chunk;
  bool header_fields;
};

std::string Name(const ChunkCase& c) {
  return "In" + (c.in_chunk == SIZE_MAX ? std::string("All") : std::to_string(c.in_chunk)) + "Out" +
         std::to_string(c.out_chunk) + (c.header_fields ? "HeaderFields" : "");
}
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << Name(c); }

class GzipDecoderRoundTrip : public testing::TestWithParam<ChunkCase> {};

TEST_P(GzipDecoderRoundTrip, ReproducesTheOriginal) {
  const std::string data = SampleData(300 * 1024);
  const std::string body = Gzip(data, GetParam().header_fields);
  const Outcome outcome = DecodeInChunks(body, GetParam().in_chunk, GetParam().out_chunk);
  EXPECT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.finished);
  ASSERT_EQ(outcome.output.size(), data.size());
  EXPECT_TRUE(outcome.output == data);
}

INSTANTIATE_TEST_SUITE_P(GzipChunks, GzipDecoderRoundTrip,
                         testing::Values(ChunkCase{1, 1, false}, ChunkCase{1, 16384, true},
                                         ChunkCase{7, 13, true}, ChunkCase{4096, 1, false},
                                         ChunkCase{4096, 16384, false},
                                         ChunkCase{SIZE_MAX, 1, true},
                                         ChunkCase{SIZE_MAX, 300, false},
                                         ChunkCase{SIZE_MAX, 1 << 20, false}),
                         [](const auto& info) { return Name(info.param); });

TEST(GzipDecoderTest, EmptyObjectRoundTrips) {
  const Outcome outcome = DecodeInChunks(Gzip(""), SIZE_MAX, 16);
  EXPECT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.output, "");
}

// Every cut short of the last trailer byte decodes without complaint and must then fail at the
// end of the body, however much of the data came out.
TEST(GzipDecoderTest, BodyCutShortIsUnexpectedEof) {
  const std::string body = Gzip(SampleData(50000), true);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{9}, size_t{20}, body.size() / 2, body.size() - 8,
                     body.size() - 4, body.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(body.size()));
    for (size_t in_chunk : {size_t{1}, SIZE_MAX}) {
      const Outcome outcome = DecodeInChunks(body.substr(0, cut), in_chunk, 4096);
      EXPECT_EQ(outcome.error, "gzip: unexpected EOF");
      EXPECT_FALSE(outcome.finished);
    }
  }
}

std::string WithByte(std::string s, size_t pos, char c) {
  s[pos] = c;
  return s;
}

struct BadBodyCase {
  const char* name;
  std::string body;
  const char* error;  // the error text starts with this
};

// Each runs byte by byte and in one piece, so a fault shows up whether the decoder sees it at the
// edge of a call or in the middle of one.
TEST(GzipDecoderTest, RejectsBadBodies) {
  const std::string data = SampleData(20000);
  const std::string good = Gzip(data);
  const size_t crc = good.size() - 8, isize = good.size() - 4;
  std::string zlib_wrapped(compressBound(data.size()), '\0');
  uLongf zlib_size = zlib_wrapped.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlib_wrapped.data()), &zlib_size,
                     reinterpret_cast<const Bytef*>(data.data()), data.size()),
            Z_OK);
  zlib_wrapped.resize(zlib_size);
  // A valid header, then a final block of the reserved type 3.
  const std::string bad_block("\x1f\x8b\x08\0\0\0\0\0\0\x03\x07", 11);

  const BadBodyCase cases[] = {
      {"CrcFlipped", WithByte(good, crc, static_cast<char>(good[crc] ^ 0x01)),
       "gzip: checksum mismatch"},
      {"IsizeOffByOne", WithByte(good, isize, static_cast<char>(good[isize] + 1)),
       "gzip: length mismatch"},
      {"PlainText", "<?xml version=\"1.0\"?><ListBucketResult/>", "gzip: invalid compressed data"},
      {"ZlibWrapped", zlib_wrapped, "gzip: invalid compressed data"},
      {"UnknownMethod", WithByte(good, 2, 7), "gzip: invalid compressed data"},
      {"BadBlockType", bad_block, "gzip: invalid compressed data"},
      {"OneByteAfter", good + "\n", "gzip: data after the end of the compressed stream"},
      {"SecondMember", good + Gzip("more"), "gzip: data after the end of the compressed stream"},
  };
  for (const auto& c : cases) {
    for (size_t in_chunk : {size_t{1}, SIZE_MAX}) {
      SCOPED_TRACE(std::string(c.name) + (in_chunk == 1 ? " byte by byte" : " in one piece"));
      const Outcome outcome = DecodeInChunks(c.body, in_chunk, 4096);
      EXPECT_TRUE(outcome.error.starts_with(c.error)) << outcome.error;
      EXPECT_FALSE(outcome.finished);
    }
  }
}

// A caller may stop at finished() without offering the rest of what it holds, so bytes after the
// member must fail the very call that reaches its end.
TEST(GzipDecoderTest, TrailingDataFailsTheCallThatEndsTheMember) {
  const std::string body = Gzip("payload") + "x";
  GzipDecoder decoder;
  std::vector<char> out(1024);
  auto step = decoder.Decode(body, out);
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().text(), "gzip: data after the end of the compressed stream");
  EXPECT_FALSE(decoder.finished());
}

// 64 MiB of zeros is about 64 KiB compressed. Driven with one fixed 16 KiB buffer it must come out
// whole, never more than a buffer at a time.
TEST(GzipDecoderTest, HighRatioBodyDecodesThroughFixedBuffer) {
  constexpr size_t kTotal = size_t{64} << 20;
  std::string body;
  {
    z_stream z{};
    ASSERT_EQ(
        deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
        Z_OK);
    const std::vector<Bytef> zeros(1 << 20, 0);
    std::vector<Bytef> out(64 * 1024);
    for (size_t fed = 0; fed <= kTotal;) {
      const bool last = fed == kTotal;
      z.next_in = const_cast<Bytef*>(zeros.data());
      z.avail_in = last ? 0 : static_cast<uInt>(zeros.size());
      fed += last ? 1 : zeros.size();
      int rc;
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        ASSERT_NE(rc, Z_STREAM_ERROR);
        body.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
      } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
  }
  ASSERT_LT(body.size(), kTotal / 500);

  GzipDecoder decoder;
  std::vector<char> out(16 * 1024);
  size_t total = 0;
  bool all_zero = true;
  std::span<const char> rest(body);
  for (;;) {
    auto step = decoder.Decode(rest, out);
    ASSERT_TRUE(step) << step.error().text();
    if (step->consumed == 0 && step->produced == 0) break;
    rest = rest.subspan(step->consumed);
    total += step->produced;
    all_zero = all_zero && std::all_of(out.begin(), out.begin() + step->produced,
                                       [](char c) { return c == 0; });
  }
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(total, kTotal);
  EXPECT_TRUE(all_zero);
  EXPECT_TRUE(decoder.Finish());
}

}  // namespace
}  // namespace s3timer::transport
