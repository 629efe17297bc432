#include "objectstore/sign_v2.h"

#include <gtest/gtest.h>

#include <string>

#include "objectstore/signing.h"
#include "objectstore/signing_test_support.h"

namespace s3timer::objectstore {
namespace {

using transport::Request;
using namespace test_support;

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

// The Date added and the x-amz- headers in their canonical form, wherever they stand among the
// request's headers. The signatures were computed apart from this code (HMAC-SHA1 of the string
// to sign with the example secret, in Base64).
TEST(SigningTest, V2AddsDateAndCanonicalAmzHeaders) {
  struct Case {
    std::string method;
    transport::Headers headers;
    std::string string_to_sign, signature;
  } cases[] = {
      {"PUT",
       {{"Content-Md5", "md5=="},
        {"X-Amz-Meta-B", "2"},
        {"x-amz-acl", "private"},
        {"X-Amz-Meta-B", " 3"}},
       "PUT\nmd5==\n\nFri, 24 May 2013 00:00:00 GMT\nx-amz-acl:private\nx-amz-meta-b:2, 3\n/b/o",
       "1QUsu3WDyuAnxp6HpVjWnyOFzMw="},
      {"GET",
       {{"X-Amz-Meta-B", "2"}, {"User-Agent", "ua"}, {"x-amz-acl", "private"}},
       "GET\n\n\nFri, 24 May 2013 00:00:00 GMT\nx-amz-acl:private\nx-amz-meta-b:2\n/b/o",
       "SpDwLCT73KvbjAnK5qxCCRN6lm4="},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest(c.method, "localhost:9000", "/b/o");
    r.headers = c.headers;
    Signer signer;
    signer.SignV2(r, kCreds, false, kExampleTime);
    EXPECT_EQ(HeaderOrEmpty(r, "Date"), "Fri, 24 May 2013 00:00:00 GMT");
    EXPECT_EQ(V2StringToSign(r, false), c.string_to_sign);
    EXPECT_EQ(HeaderOrEmpty(r, "Authorization"), "AWS AKIAIOSFODNN7EXAMPLE:" + c.signature);
  }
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
