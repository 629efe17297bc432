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
  // The canonical request is built from the signed request's own target, so the host line and
  // the signature check what the signer left in it and signed over.
  r.headers = {{"Content-Type", "application/octet-stream"}};
  signer.SignV4(r, kCreds, "us-east-1", kExampleTime);
  EXPECT_EQ(transport::FindHeader(r.headers, kAmzContentSha256Header), nullptr);
  CanonicalRequest canonical =
      BuildCanonicalRequest(r.method, CanonicalUri(r.url.path), r.url.query, r.url.host, r.headers,
                            kUnsignedPayload, V4Form::kHeader);
  EXPECT_THAT(canonical.text, testing::StartsWith("PUT\n/b/element0\n\n"));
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

}  // namespace
}  // namespace s3timer::objectstore
