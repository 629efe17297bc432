// The redirect rules as a table: what each redirect answer leads to.
#include "transport/redirects.h"

#include <gtest/gtest.h>

#include <string>

namespace s3timer::transport {
namespace {

class Body final : public BodyReader {
 public:
  Result<size_t> Read(std::span<char>) override { return 0; }
};

Request Make(std::string method, const std::string& url, bool with_body = false) {
  static Body body;
  Request r;
  r.method = std::move(method);
  r.url = *util::ParseUrl(url);
  r.headers = {{"Authorization", "AWS4-HMAC-SHA256 x"},
               {"Cookie", "a=1"},
               {"X-Amz-Date", "20130524T000000Z"}};
  if (with_body) {
    r.body = &body;
    r.content_length = 15;
  }
  return r;
}

struct Case {
  const char* name;
  int status;
  const char* location;  // null: no Location header
  const char* method;
  bool with_body;
  RedirectStep::Kind kind;
  const char* expect;  // the next URL, or the failure text
  bool carries_credentials = false;
  bool has_referer = true;
};

class NextRedirectTable : public ::testing::TestWithParam<Case> {};

TEST_P(NextRedirectTable, DecidesTheStep) {
  const Case& c = GetParam();
  const std::string from = "https://s3.test:9000/bucket/key";
  const Request previous = Make(c.method, from, c.with_body);
  const std::string location = c.location ? c.location : "";
  const RedirectStep step =
      NextRedirect(c.status, c.location ? &location : nullptr, previous, previous, from);
  ASSERT_EQ(step.kind, c.kind);
  if (c.kind == RedirectStep::Kind::kFail) {
    EXPECT_EQ(step.failure, c.expect);
    return;
  }
  if (c.kind == RedirectStep::Kind::kAnswer) return;
  EXPECT_EQ(step.next.url.ToString(), c.expect);
  EXPECT_EQ(step.next.method, c.method);
  EXPECT_FALSE(step.next.names_host);
  EXPECT_EQ(FindHeader(step.next.headers, "Authorization") != nullptr, c.carries_credentials);
  EXPECT_EQ(FindHeader(step.next.headers, "Cookie") != nullptr, c.carries_credentials);
  EXPECT_NE(FindHeader(step.next.headers, "X-Amz-Date"), nullptr);
  const std::string* referer = FindHeader(step.next.headers, "Referer");
  EXPECT_EQ(referer != nullptr, c.has_referer);
  if (referer != nullptr) {
    EXPECT_EQ(*referer, from);
  }
}

using K = RedirectStep::Kind;
INSTANTIATE_TEST_SUITE_P(
    Redirects, NextRedirectTable,
    ::testing::Values(
        Case{"RelativeOnTheSameHostKeepsCredentials", 302, "/other", "GET", false, K::kFollow,
             "https://s3.test:9000/other", true},
        Case{"SubdomainOnTheSamePortKeepsCredentials", 301, "https://b.s3.test:9000/x", "GET",
             false, K::kFollow, "https://b.s3.test:9000/x", true},
        Case{"AnotherHostLosesThem", 307, "https://elsewhere.test:9000/x", "GET", false, K::kFollow,
             "https://elsewhere.test:9000/x", false},
        Case{"AnotherPortLosesThem", 308, "https://s3.test:9001/x", "GET", false, K::kFollow,
             "https://s3.test:9001/x", false},
        Case{"DowngradeToHttpSendsNoReferer", 302, "http://s3.test:9000/x", "GET", false,
             K::kFollow, "http://s3.test:9000/x", true, false},
        Case{"HeadStaysHead", 303, "/h", "HEAD", false, K::kFollow, "https://s3.test:9000/h", true},
        Case{"SeeOtherWithoutLocationFails", 303, nullptr, "GET", false, K::kFail,
             "303 response missing Location header"},
        Case{"TemporaryWithoutLocationIsTheAnswer", 307, nullptr, "GET", false, K::kAnswer, ""},
        Case{"LocationThatDoesNotParseFails", 302, "http://[::1/x", "GET", false, K::kFail,
             "failed to parse Location header \"http://[::1/x\": parse \"http://[::1/x\": "
             "missing ']' in host"},
        Case{"BodyCannotBeSentAgain", 307, "/again", "PUT", true, K::kAnswer, ""},
        Case{"UploadIsNotTurnedIntoAGet", 301, "/again", "PUT", false, K::kAnswer, ""},
        Case{"DeletionIsNotTurnedIntoAGet", 302, "/again", "DELETE", false, K::kAnswer, ""},
        Case{"DeletionKeepsItsMethodOnA307", 307, "/again", "DELETE", false, K::kFollow,
             "https://s3.test:9000/again", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MayCarryCredentials, ComparesHostsWithoutCaseAndPortsWithTheirDefaults) {
  const auto url = [](const char* text) { return *util::ParseUrl(text); };
  EXPECT_TRUE(MayCarryCredentials(url("https://S3.Test/"), url("https://s3.test:443/")));
  EXPECT_TRUE(MayCarryCredentials(url("http://s3.test/"), url("http://a.b.s3.test:80/")));
  EXPECT_FALSE(MayCarryCredentials(url("http://s3.test/"), url("http://evils3.test/")));
  EXPECT_FALSE(MayCarryCredentials(url("http://a.s3.test/"), url("http://s3.test/")));
  EXPECT_FALSE(MayCarryCredentials(url("http://s3.test/"), url("https://s3.test/")));
}

}  // namespace
}  // namespace s3timer::transport
