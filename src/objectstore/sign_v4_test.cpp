#include "objectstore/sign_v4.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "objectstore/signing.h"
#include "objectstore/signing_test_support.h"

namespace s3timer::objectstore {
namespace {

using transport::Request;
using namespace test_support;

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

// Header-form vectors beyond AWS's example. Each signature was computed apart from this code
// (an HMAC-SHA256 chain over the canonical request in the comment, the example credentials and
// time), so a row fails when the signer builds any other canonical request than the one shown.
struct V4Vector {
  const char* name;
  const char* method;
  const char* host;
  const char* path;  // as the request carries it; the canonical form is the comment's
  transport::Headers headers;
  const char* session_token;
  const char* signed_headers;
  const char* signature;
};

void PrintTo(const V4Vector& v, std::ostream* os) { *os << v.name; }

class V4HeaderForm : public ::testing::TestWithParam<V4Vector> {};

TEST_P(V4HeaderForm, SignsTheCanonicalRequest) {
  const V4Vector& v = GetParam();
  Request r = MakeRequest(v.method, v.host, v.path);
  r.headers = v.headers;
  Credentials creds = kCreds;
  creds.session_token = v.session_token;
  Signer signer;
  signer.SignV4(r, creds, "us-east-1", kExampleTime);
  EXPECT_EQ(HeaderOrEmpty(r, "X-Amz-Date"), "20130524T000000Z");
  EXPECT_EQ(HeaderOrEmpty(r, "X-Amz-Security-Token"),
            *v.session_token ? v.session_token : "<absent>");
  // Without a payload-hash header the payload is signed as unsigned, and none is added.
  EXPECT_EQ(HeaderOrEmpty(r, "X-Amz-Content-Sha256"), "<absent>");
  EXPECT_EQ(HeaderOrEmpty(r, "Authorization"),
            std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/") + kScope +
                ", SignedHeaders=" + v.signed_headers + ", Signature=" + v.signature);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, V4HeaderForm,
    ::testing::Values(
        // PUT\n/b/element0\n\ncontent-type:application/octet-stream\nhost:localhost:9000\n
        // x-amz-date:20130524T000000Z\n\ncontent-type;host;x-amz-date\nUNSIGNED-PAYLOAD
        // (the host keeps its port; User-Agent is sent, not signed)
        V4Vector{"UnsignedPayloadHostWithPort",
                 "PUT",
                 "localhost:9000",
                 "/b/element0",
                 {{"Content-Type", "application/octet-stream"}, {"User-Agent", "ua"}},
                 "",
                 "content-type;host;x-amz-date",
                 "027e785179f83ffec2973a63e80c0b2553c3a421636dd7f7b158a20a6038629c"},
        // The same with x-amz-security-token:token among the signed headers.
        V4Vector{"SessionToken",
                 "PUT",
                 "localhost:9000",
                 "/b/element0",
                 {{"Content-Type", "application/octet-stream"}, {"User-Agent", "ua"}},
                 "token",
                 "content-type;host;x-amz-date;x-amz-security-token",
                 "8a0b219f485971ecfdc663c12ec8a39fef1630b43eb88c74ae84621fd2a8d3da"},
        // GET\n/\n\nhost:h\nx-amz-date:20130524T000000Z\n\nhost;x-amz-date\nUNSIGNED-PAYLOAD
        V4Vector{"EmptyPathSignsAsRoot",
                 "GET",
                 "h",
                 "",
                 {},
                 "",
                 "host;x-amz-date",
                 "33ee10c527b50858acc0001b7f2c1f6dee112926e3e30c8d508aa05fd758f692"},
        // The same request for /b/~x: an escaped unreserved character is signed plain.
        V4Vector{"EscapedTildeSignsPlain",
                 "GET",
                 "h",
                 "/b/%7Ex",
                 {},
                 "",
                 "host;x-amz-date",
                 "3919460bf9ce9c6c89c728dae9175cf332a58da8b35603c61d706ad607d5e0f2"},
        // The same request for /b/a%2Bb: a plus sign in a path is signed escaped.
        V4Vector{"PlusSignsEscaped",
                 "GET",
                 "h",
                 "/b/a+b",
                 {},
                 "",
                 "host;x-amz-date",
                 "ee3eb1a09eed381ddb69b1fe49a3a2d13289804f299d414221b1e79d35dd8b72"}),
    [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace s3timer::objectstore
