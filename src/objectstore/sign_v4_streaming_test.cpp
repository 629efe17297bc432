#include "objectstore/sign_v4_streaming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "objectstore/signing.h"
#include "objectstore/signing_test_support.h"

namespace s3timer::objectstore {
namespace {

using transport::Request;
using namespace test_support;

// A payload source that hands out at most `step` bytes per read; with `fails_once`, its first
// read fails, as a file that cannot be read would.
class StringSource : public transport::BodyReader {
 public:
  explicit StringSource(std::string data, size_t step = SIZE_MAX, bool fails_once = false)
      : data_(std::move(data)), step_(step), fails_once_(fails_once) {}
  Result<size_t> Read(std::span<char> out) override {
    if (std::exchange(fails_once_, false)) return Fail("source unreadable");
    size_t n = std::min({out.size(), data_.size() - at_, step_});
    std::copy_n(data_.data() + at_, n, out.data());
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t at_ = 0;
  size_t step_;
  bool fails_once_;
};

// Reads the whole stream in pieces of `step` bytes, as an HTTP client with a small buffer would.
Result<std::string> Drain(transport::BodyReader& reader, size_t step) {
  std::string out;
  std::string buf(step, '\0');
  for (;;) {
    auto n = reader.Read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

TEST(SigningTest, StreamingEncodedLengths) {
  struct Case {
    int64_t n, want;
  } cases[] = {{15, 187}, {17, 190}, {65536, 65712}, {100000, 100265}, {66560, 66824}, {0, 86}};
  for (const auto& c : cases) EXPECT_EQ(StreamingEncodedLength(c.n), c.want) << c.n;
}

// AWS's chunked upload example, its seed computed from its own header list.
TEST(SigningTest, ChunkedExampleSeedAndChain) {
  transport::Headers headers = {
      {"X-Amz-Storage-Class", "REDUCED_REDUNDANCY"},
      {"Content-Encoding", "aws-chunked"},
      {"Content-Length", "66824"},
      {"X-Amz-Content-Sha256", std::string(kStreamingPayload)},
      {"X-Amz-Date", "20130524T000000Z"},
      {"X-Amz-Decoded-Content-Length", "66560"},
      {"Content-Type", "text/plain"},
  };
  CanonicalRequest c =
      BuildCanonicalRequest("PUT", "/examplebucket/chunkObject.txt", "", "s3.amazonaws.com",
                            headers, kStreamingPayload, V4Form::kStreaming);
  EXPECT_EQ(c.text,
            "PUT\n/examplebucket/chunkObject.txt\n\n"
            "content-encoding:aws-chunked\n"
            "content-length:66824\n"
            "host:s3.amazonaws.com\n"
            "x-amz-content-sha256:STREAMING-AWS4-HMAC-SHA256-PAYLOAD\n"
            "x-amz-date:20130524T000000Z\n"
            "x-amz-decoded-content-length:66560\n"
            "x-amz-storage-class:REDUCED_REDUNDANCY\n\n"
            "content-encoding;content-length;host;x-amz-content-sha256;x-amz-date;"
            "x-amz-decoded-content-length;x-amz-storage-class\n"
            "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");

  const HmacSha256Key key(DeriveSigningKey(kCreds.secret_access_key, "20130524", "us-east-1"));
  std::string seed = V4Signature(key, "20130524T000000Z", kScope, c.text);
  EXPECT_EQ(seed, "4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9");
  std::string s1 = ChunkSignature(key, "20130524T000000Z", kScope, seed, std::string(65536, 'a'));
  EXPECT_EQ(s1, "ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648");
  std::string s2 = ChunkSignature(key, "20130524T000000Z", kScope, s1, std::string(1024, 'a'));
  EXPECT_EQ(s2, "0055627c9e194cb4542bae2aa5492e3c1575bbb81b612b7d234b86a503ef5497");
  EXPECT_EQ(ChunkSignature(key, "20130524T000000Z", kScope, s2, ""),
            "b6c6ea8a5354eaf15b3cb7646744f4275b71ea724fed81ceb9323e279d449df9");
}

// The same example through the streaming signer itself: when the request carries the example's
// extra headers, the signer's seed, framing and chunk chain are the published ones.
TEST(SigningTest, StreamingSignerReproducesChunkedExample) {
  Request r = MakeRequest("PUT", "s3.amazonaws.com", "/examplebucket/chunkObject.txt");
  r.headers = {{"X-Amz-Storage-Class", "REDUCED_REDUNDANCY"},
               {"Content-Encoding", "aws-chunked"},
               {"Content-Length", "66824"}};
  StringSource payload(std::string(66560, 'a'), 5000);
  r.body = &payload;
  Signer signer;
  auto reader = signer.SignV4Streaming(r, kCreds, "us-east-1", 66560, kExampleTime);
  ASSERT_EQ(r.body, reader.get());
  EXPECT_EQ(r.content_length, 66824);
  EXPECT_EQ(HeaderOrEmpty(r, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
            "aws4_request,SignedHeaders=content-encoding;content-length;host;x-amz-content-"
            "sha256;x-amz-date;x-amz-decoded-content-length;x-amz-storage-class,Signature="
            "4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9");

  auto body = Drain(*reader, 7000);
  ASSERT_TRUE(body) << body.error().text();
  std::string want =
      "10000;chunk-signature=" +
      std::string("ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648") + "\r\n" +
      std::string(65536, 'a') + "\r\n" +
      "400;chunk-signature=" + "0055627c9e194cb4542bae2aa5492e3c1575bbb81b612b7d234b86a503ef5497" +
      "\r\n" + std::string(1024, 'a') + "\r\n" +
      "0;chunk-signature=" + "b6c6ea8a5354eaf15b3cb7646744f4275b71ea724fed81ceb9323e279d449df9" +
      "\r\n\r\n";
  EXPECT_EQ(body->size(), 66824u);
  EXPECT_TRUE(*body == want);
  EXPECT_EQ(reader->Read(std::span<char>(body->data(), 10)), 0u);
}

// A small upload as the run sends it: no Content-Encoding, Content-Type sent but not signed; and
// the same with a session token, which the streaming form signs too. The signatures were computed
// apart from this code (HMAC-SHA256 chains over the example credentials and time) from the
// canonical request PUT /b/element0, host:localhost:9000, x-amz-content-sha256:STREAMING-AWS4-
// HMAC-SHA256-PAYLOAD, x-amz-date, x-amz-decoded-content-length:15 (and x-amz-security-token)
// and from the 15 bytes of data: the seed, then the data chunk's and the final chunk's.
struct StreamingVector {
  const char* name;
  const char* session_token;
  const char* signed_headers;
  const char* seed;
  const char* data_chunk;
  const char* final_chunk;
};

void PrintTo(const StreamingVector& v, std::ostream* os) { *os << v.name; }

class StreamingSmallBody : public ::testing::TestWithParam<StreamingVector> {};

TEST_P(StreamingSmallBody, IsSignedAndFramedAsTheRunSendsIt) {
  const StreamingVector& v = GetParam();
  Request r = MakeRequest("PUT", "localhost:9000", "/b/element0");
  r.headers = {{"User-Agent", "ua"}, {"Content-Type", "application/octet-stream"}};
  const std::string data = "abcdefghijklmno";  // 15 bytes
  StringSource payload(data);
  r.body = &payload;
  Credentials creds = kCreds;
  creds.session_token = v.session_token;
  Signer signer;
  auto reader = signer.SignV4Streaming(r, creds, "us-east-1", 15, kExampleTime);

  EXPECT_EQ(r.content_length, 187);
  EXPECT_EQ(HeaderOrEmpty(r, "X-Amz-Decoded-Content-Length"), "15");
  EXPECT_EQ(HeaderOrEmpty(r, "X-Amz-Content-Sha256"), "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
  EXPECT_EQ(HeaderOrEmpty(r, "X-Amz-Security-Token"),
            *v.session_token ? v.session_token : "<absent>");
  EXPECT_EQ(HeaderOrEmpty(r, "Content-Encoding"), "<absent>");
  EXPECT_EQ(HeaderOrEmpty(r, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(HeaderOrEmpty(r, "Authorization"),
            std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/") + kScope +
                ",SignedHeaders=" + v.signed_headers + ",Signature=" + v.seed);

  auto body = Drain(*reader, 3);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, std::string("f;chunk-signature=") + v.data_chunk + "\r\n" + data +
                       "\r\n0;chunk-signature=" + v.final_chunk + "\r\n\r\n");
  EXPECT_EQ(static_cast<int64_t>(body->size()), r.content_length);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, StreamingSmallBody,
    ::testing::Values(
        StreamingVector{"NoToken", "",
                        "host;x-amz-content-sha256;x-amz-date;x-amz-decoded-content-length",
                        "bf4b3a9e85ea6d14850887dcf1ed91aed7aa7b1aec05f3af69b48bd6a2f612ed",
                        "f27ac4ca418ad63562aac57014fdda1b3dd2fdf8ae983035028d161932b84e65",
                        "473478cc00f77d6f9da4a9f4711a3d97b6f4e333c0edace5b8507d28fbf158eb"},
        StreamingVector{"SessionToken", "token",
                        "host;x-amz-content-sha256;x-amz-date;x-amz-decoded-content-length;"
                        "x-amz-security-token",
                        "883cf835f8a5869b525d9695cabe6dbf21fb84d897cbb98120bfae71c2eb92f9",
                        "eaa9bff64a5c7b2f6e8fae83fbfe49e74b42debe82faff50799db8d42f05ac9c",
                        "909eb0870d8d6f35852e7c2d0f6c011841b473494bddc1beee9f5efa65e140d7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SigningTest, StreamingLongerBodiesMatchTheirEncodedLength) {
  for (int64_t n : {int64_t{17}, int64_t{65536}, int64_t{100000}, int64_t{0}}) {
    Request r = MakeRequest("PUT", "h", "/b/o");
    StringSource payload(std::string(static_cast<size_t>(n), 'z'), 40000);
    r.body = n > 0 ? &payload : nullptr;
    Signer signer;
    auto reader = signer.SignV4Streaming(r, kCreds, "us-east-1", n, kExampleTime);
    auto body = Drain(*reader, 65536);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(static_cast<int64_t>(body->size()), r.content_length) << n;
    if (n == 100000) {
      EXPECT_TRUE(body->starts_with("10000;chunk-signature="));
      EXPECT_NE(body->find("\r\n86a0;chunk-signature="), std::string::npos);
    }
    if (n == 17) {
      EXPECT_TRUE(body->starts_with("11;chunk-signature="));
    }
  }
}

TEST(SigningTest, StreamingShortOrFailingBodyFails) {
  struct Case {
    int64_t declared;
    size_t available;
    bool no_body;
    std::string_view error;
    bool source_fails = false;
  } cases[] = {
      {20, 15, false, "http: ContentLength=20 with Body length 15"},
      {70000, 65546, false, "http: ContentLength=70000 with Body length 65546"},
      {5, 0, true, "http: ContentLength=5 with Body length 0"},
      // The source's own failure ends the body, though the source would read on after it.
      {20, 20, false, "source unreadable", true},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest("PUT", "h", "/b/o");
    StringSource payload(std::string(c.available, 'q'), 1000, c.source_fails);
    r.body = c.no_body ? nullptr : &payload;
    Signer signer;
    auto reader = signer.SignV4Streaming(r, kCreds, "us-east-1", c.declared, kExampleTime);
    auto body = Drain(*reader, 65536);
    ASSERT_FALSE(body) << c.declared;
    EXPECT_EQ(body.error().text(), c.error);
    char buf[16];
    auto again = reader->Read(buf);  // the failure sticks
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), c.error);
  }
}

}  // namespace
}  // namespace s3timer::objectstore
