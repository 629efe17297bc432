#include "objectstore/signing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "util/text.h"

namespace s3timer::objectstore {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;
using transport::FindHeader;
using transport::Request;

const Credentials kCreds{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "",
                         SignatureType::kV4};
const Clock::time_point kExampleTime = sys_days{std::chrono::year{2013} / 5 / 24};
const std::string kScope = "20130524/us-east-1/s3/aws4_request";

Request MakeRequest(std::string method, std::string host, std::string path,
                    std::string query = "") {
  Request r;
  r.method = std::move(method);
  r.url.scheme = "http";
  r.url.host = std::move(host);
  r.url.path = std::move(path);
  r.url.query = std::move(query);
  return r;
}

std::string HeaderOrEmpty(const Request& r, std::string_view name) {
  const std::string* v = FindHeader(r.headers, name);
  return v ? *v : std::string("<absent>");
}

// A payload source that hands out at most `step` bytes per read.
class StringSource : public transport::BodyReader {
 public:
  explicit StringSource(std::string data, size_t step = SIZE_MAX)
      : data_(std::move(data)), step_(step) {}
  Result<size_t> Read(std::span<char> out) override {
    size_t n = std::min({out.size(), data_.size() - at_, step_});
    std::copy_n(data_.data() + at_, n, out.data());
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t at_ = 0;
  size_t step_;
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

std::string SignatureOf(std::string_view authorization) {
  auto at = authorization.find("Signature=");
  return at == std::string_view::npos ? std::string() : std::string(authorization.substr(at + 10));
}

// AWS's GET Object example for the header form.
TEST(SigningTest, V4HeaderFormGetObjectExample) {
  Request r = MakeRequest("GET", "examplebucket.s3.amazonaws.com", "/test.txt");
  r.headers = {{"Range", "bytes=0-9"},
               {"X-Amz-Content-Sha256", std::string(kEmptyPayloadSha256)},
               {"User-Agent", "s3timer-test/1"}};
  Signer signer;
  signer.SignV4(r, kCreds, "us-east-1", kExampleTime);

  EXPECT_EQ(HeaderOrEmpty(r, "X-Amz-Date"), "20130524T000000Z");
  EXPECT_EQ(HeaderOrEmpty(r, "X-Amz-Security-Token"), "<absent>");
  EXPECT_EQ(HeaderOrEmpty(r, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
            "aws4_request, SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

  CanonicalRequest canonical =
      BuildCanonicalRequest(r.method, CanonicalUri(r.url.path), r.url.query, r.url.host, r.headers,
                            kEmptyPayloadSha256, V4Form::kHeader);
  EXPECT_EQ(canonical.text,
            "GET\n/test.txt\n\n"
            "host:examplebucket.s3.amazonaws.com\n"
            "range:bytes=0-9\n"
            "x-amz-content-sha256:"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n\n"
            "host;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SigningTest, V4HeaderFormChoicesOfHeadersHostAndPayload) {
  Request r = MakeRequest("PUT", "localhost:9000", "/b/element0");
  r.headers = {{"Content-Type", "application/octet-stream"}, {"User-Agent", "ua"}};
  Signer signer;
  Credentials with_token = kCreds;
  with_token.session_token = "token";
  signer.SignV4(r, with_token, "us-east-1", kExampleTime);
  EXPECT_EQ(HeaderOrEmpty(r, "X-Amz-Security-Token"), "token");
  std::string auth = HeaderOrEmpty(r, "Authorization");
  EXPECT_THAT(auth, testing::HasSubstr(
                        ", SignedHeaders=content-type;host;x-amz-date;x-amz-security-token, "));

  // Without a payload-hash header the payload is signed as unsigned; the host keeps its port.
  r.headers = {{"Content-Type", "application/octet-stream"}};
  signer.SignV4(r, kCreds, "us-east-1", kExampleTime);
  CanonicalRequest canonical = BuildCanonicalRequest("PUT", "/b/element0", "", "localhost:9000",
                                                     r.headers, kUnsignedPayload, V4Form::kHeader);
  EXPECT_THAT(canonical.text, testing::HasSubstr("\nhost:localhost:9000\n"));
  EXPECT_THAT(canonical.text, testing::EndsWith("\nUNSIGNED-PAYLOAD"));
  const HmacSha256Key key(DeriveSigningKey(kCreds.secret_access_key, "20130524", "us-east-1"));
  EXPECT_EQ(SignatureOf(HeaderOrEmpty(r, "Authorization")),
            V4Signature(key, "20130524T000000Z", kScope, canonical.text));
}

TEST(SigningTest, HeaderValuesAreFoldedForSigningOnly) {
  Request r = MakeRequest("GET", "h", "/");
  r.headers = {{"X-Amz-Meta-Note", "  a   b \t c  "},
               {"x-amz-meta-list", "one"},
               {"X-Amz-Meta-List", " two  words"},
               {"X-Amz-Meta-Nbsp", "x\xc2\xa0\xc2\xa0y"}};
  CanonicalRequest c =
      BuildCanonicalRequest("GET", "/", "", "h", r.headers, kUnsignedPayload, V4Form::kHeader);
  EXPECT_THAT(c.text, testing::HasSubstr("\nx-amz-meta-list:one,two words\n"
                                         "x-amz-meta-nbsp:x y\n"
                                         "x-amz-meta-note:a b c\n\n"));
  EXPECT_EQ(c.signed_headers, "host;x-amz-meta-list;x-amz-meta-nbsp;x-amz-meta-note");

  Signer signer;
  signer.SignV4(r, kCreds, "us-east-1", kExampleTime);
  EXPECT_EQ(HeaderOrEmpty(r, "X-Amz-Meta-Note"), "  a   b \t c  ");
}

TEST(SigningTest, QueryAndPathAreWrittenInCanonicalForm) {
  struct Case {
    std::string_view query, want;
  } queries[] = {
      {"prefix=a%20b&list-type=2", "list-type=2&prefix=a%20b"},
      {"prefix=a+b", "prefix=a%20b"},
      {"location=", "location="},
      {"location", "location="},
      {"delimiter=%2F&max-keys=1000", "delimiter=%2F&max-keys=1000"},
      {"a=%2f&b=%7E&c=%41", "a=%2F&b=~&c=A"},
      {"b=1&a=2&b=0", "a=2&b=1&b=0"},
      {"a=1&&b=2", "a=1&b=2"},
      {"a%2Db=1", "a-b=1"},
      {"", ""},
  };
  Signer signer;
  for (const auto& c : queries) {
    Request r = MakeRequest("GET", "h", "/b/", std::string(c.query));
    signer.SignV4(r, kCreds, "us-east-1", kExampleTime);
    EXPECT_EQ(r.url.query, c.want) << c.query;
  }

  struct PathCase {
    std::string_view path, want;
  } paths[] = {
      {"/b/element0", "/b/element0"},
      {"/b/a%20b/c", "/b/a%20b/c"},
      {"/b/%7Ex", "/b/~x"},
      {"/b/a+b", "/b/a%2Bb"},
      {"", "/"},
  };
  for (const auto& c : paths) EXPECT_EQ(CanonicalUri(c.path), c.want) << c.path;
}

// A Signer that reuses derived keys must sign exactly as a fresh one, whatever the order.
TEST(SigningTest, CachedKeysMatchFreshDerivation) {
  struct Case {
    std::string secret, region;
    Clock::time_point when;
  } cases[] = {
      {kCreds.secret_access_key, "us-east-1", kExampleTime},
      {kCreds.secret_access_key, "eu-west-1", kExampleTime},
      {kCreds.secret_access_key, "us-east-1", kExampleTime + 24h},
      {"other-secret", "us-east-1", kExampleTime},
      {kCreds.secret_access_key, "eu-west-1", kExampleTime},
      {kCreds.secret_access_key, "ap-south-1", kExampleTime},
      {kCreds.secret_access_key, "us-east-1", kExampleTime},
  };
  Signer shared;
  for (const auto& c : cases) {
    Credentials creds = kCreds;
    creds.secret_access_key = c.secret;
    Request a = MakeRequest("GET", "h", "/");
    Request b = a;
    shared.SignV4(a, creds, c.region, c.when);
    Signer fresh;
    fresh.SignV4(b, creds, c.region, c.when);
    EXPECT_EQ(HeaderOrEmpty(a, "Authorization"), HeaderOrEmpty(b, "Authorization"))
        << c.secret << " " << c.region;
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

// A small upload as the run sends it: no Content-Encoding, Content-Type sent but not signed.
TEST(SigningTest, StreamingSmallBodyFraming) {
  Request r = MakeRequest("PUT", "localhost:9000", "/b/element0");
  r.headers = {{"User-Agent", "ua"}, {"Content-Type", "application/octet-stream"}};
  const std::string data = "abcdefghijklmno";  // 15 bytes
  StringSource payload(data);
  r.body = &payload;
  Signer signer;
  auto reader = signer.SignV4Streaming(r, kCreds, "us-east-1", 15, kExampleTime);

  EXPECT_EQ(r.content_length, 187);
  EXPECT_EQ(HeaderOrEmpty(r, "X-Amz-Decoded-Content-Length"), "15");
  EXPECT_EQ(HeaderOrEmpty(r, "X-Amz-Content-Sha256"), "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
  EXPECT_EQ(HeaderOrEmpty(r, "Content-Encoding"), "<absent>");
  EXPECT_EQ(HeaderOrEmpty(r, "Content-Type"), "application/octet-stream");
  std::string auth = HeaderOrEmpty(r, "Authorization");
  EXPECT_THAT(auth,
              testing::HasSubstr("/aws4_request,SignedHeaders=host;x-amz-content-sha256;x-amz-date;"
                                 "x-amz-decoded-content-length,Signature="));
  EXPECT_THAT(auth, testing::Not(testing::HasSubstr(", ")));

  auto body = Drain(*reader, 3);
  ASSERT_TRUE(body) << body.error().text();
  const HmacSha256Key key(DeriveSigningKey(kCreds.secret_access_key, "20130524", "us-east-1"));
  std::string s1 = ChunkSignature(key, "20130524T000000Z", kScope, SignatureOf(auth), data);
  std::string s2 = ChunkSignature(key, "20130524T000000Z", kScope, s1, "");
  EXPECT_EQ(*body,
            "f;chunk-signature=" + s1 + "\r\n" + data + "\r\n0;chunk-signature=" + s2 + "\r\n\r\n");
  EXPECT_EQ(static_cast<int64_t>(body->size()), r.content_length);
}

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

TEST(SigningTest, StreamingShortBodyFails) {
  struct Case {
    int64_t declared;
    size_t available;
    bool no_body;
    std::string_view error;
  } cases[] = {
      {20, 15, false, "http: ContentLength=20 with Body length 15"},
      {70000, 65546, false, "http: ContentLength=70000 with Body length 65546"},
      {5, 0, true, "http: ContentLength=5 with Body length 0"},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest("PUT", "h", "/b/o");
    StringSource payload(std::string(c.available, 'q'), 1000);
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

// AWS's Version 2 examples, with the Date header they carry.
TEST(SigningTest, V2Examples) {
  struct Case {
    std::string method, path, query, content_type, date, string_to_sign, signature;
  } cases[] = {
      {"GET", "/photos/puppy.jpg", "", "", "Tue, 27 Mar 2007 19:36:42 +0000",
       "GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/johnsmith/photos/puppy.jpg",
       "bWq2s1WEIj+Ydj0vQ697zp+IXMU="},
      {"PUT", "/photos/puppy.jpg", "", "image/jpeg", "Tue, 27 Mar 2007 21:15:45 +0000",
       "PUT\n\nimage/jpeg\nTue, 27 Mar 2007 21:15:45 +0000\n/johnsmith/photos/puppy.jpg",
       "MyyxeRY7whkBe+bq8fHCL/2kKUg="},
      {"GET", "/", "prefix=photos&max-keys=50&marker=puppy", "", "Tue, 27 Mar 2007 19:42:41 +0000",
       "GET\n\n\nTue, 27 Mar 2007 19:42:41 +0000\n/johnsmith/", "htDYFYduRNen8P9ZfE/s9SuKy0U="},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest(c.method, "johnsmith.s3.amazonaws.com", c.path, c.query);
    r.headers.push_back({"Date", c.date});
    if (!c.content_type.empty()) r.headers.push_back({"Content-Type", c.content_type});
    EXPECT_EQ(V2StringToSign(r, true), c.string_to_sign);
    Signer signer;
    signer.SignV2(r, kCreds, true, kExampleTime);
    EXPECT_EQ(HeaderOrEmpty(r, "Date"), c.date);
    EXPECT_EQ(HeaderOrEmpty(r, "Authorization"), "AWS AKIAIOSFODNN7EXAMPLE:" + c.signature);
    EXPECT_EQ(r.url.query, c.query);
    EXPECT_EQ(HeaderOrEmpty(r, "X-Amz-Date"), "<absent>");
  }
}

TEST(SigningTest, V2AddsDateAndCanonicalAmzHeaders) {
  Request r = MakeRequest("PUT", "localhost:9000", "/b/o");
  r.headers = {{"Content-Md5", "md5=="},
               {"X-Amz-Meta-B", "2"},
               {"x-amz-acl", "private"},
               {"X-Amz-Meta-B", " 3"}};
  Signer signer;
  signer.SignV2(r, kCreds, false, kExampleTime);
  EXPECT_EQ(HeaderOrEmpty(r, "Date"), "Fri, 24 May 2013 00:00:00 GMT");
  std::string sts = V2StringToSign(r, false);
  EXPECT_EQ(sts,
            "PUT\nmd5==\n\nFri, 24 May 2013 00:00:00 GMT\n"
            "x-amz-acl:private\nx-amz-meta-b:2, 3\n/b/o");
  EXPECT_EQ(HeaderOrEmpty(r, "Authorization"),
            "AWS AKIAIOSFODNN7EXAMPLE:" + V2Signature(kCreds.secret_access_key, sts));
}

TEST(SigningTest, V2CanonicalResource) {
  struct Case {
    std::string host, path, query;
    bool virtual_host;
    std::string want;
  } cases[] = {
      {"localhost:9000", "/b/", "location=", false, "/b/?location"},
      {"localhost:9000", "/b/", "location", false, "/b/?location"},
      {"b.s3.amazonaws.com", "/", "location=", true, "/b/?location"},
      {"h", "/b/o", "versionId=3&acl&prefix=x", false, "/b/o?acl&versionId=3"},
      {"h", "/b/o", "uploadId=a%2Fb&partNumber=1", false, "/b/o?partNumber=1&uploadId=a/b"},
      {"h", "/b/a%20b", "", false, "/b/a%20b"},
      {"h", "/b/", "list-type=2&prefix=p", false, "/b/"},
  };
  for (const auto& c : cases) {
    util::Url url{"http", c.host, c.path, c.query};
    EXPECT_EQ(V2CanonicalResource(url, c.virtual_host), c.want) << c.path << "?" << c.query;
  }
}

}  // namespace
}  // namespace s3timer::objectstore
