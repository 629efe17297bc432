#include "util/url.h"

#include <gtest/gtest.h>

#include <string>

namespace s3timer::util {
namespace {

struct ParseCase {
  std::string in;
  std::string scheme, host, path, query;
};

TEST(ParseUrlTest, SplitsTheParts) {
  const ParseCase cases[] = {
      {"http://localhost:9000", "http", "localhost:9000", "", ""},
      {"HTTPS://Example.COM/", "https", "Example.COM", "/", ""},
      {"http://h/a%2Fb/c?x=%zz&y#frag", "http", "h", "/a%2Fb/c", "x=%zz&y"},
      {"http://[::1]:9000/p", "http", "[::1]:9000", "/p", ""},
      {"http://[fe80::1%25eth0]:80/", "http", "[fe80::1%25eth0]:80", "/", ""},
      // Inside a zone any escape goes; outside one, only non-ASCII bytes may be escaped.
      {"http://[fe80::1%25en%41]:80/", "http", "[fe80::1%25en%41]:80", "/", ""},
      {"http://h%C3%A9st/", "http", "h%C3%A9st", "/", ""},
      {"http://user:p%40ss@host:1/", "http", "host:1", "/", ""},
      {"http://host:/", "http", "host:", "/", ""},
      {"http://my_host~x:9000", "http", "my_host~x:9000", "", ""},
      {"http://h?q", "http", "h", "", "q"},
      // Bytes a request line cannot carry in a path are escaped; escapes given stay.
      {"http://h/a b/\xc3\xa9/%41", "http", "h", "/a%20b/%C3%A9/%41", ""},
  };
  for (const auto& c : cases) {
    auto url = ParseUrl(c.in);
    ASSERT_TRUE(url) << c.in << ": " << url.error().text();
    EXPECT_EQ(url->scheme, c.scheme) << c.in;
    EXPECT_EQ(url->host, c.host) << c.in;
    EXPECT_EQ(url->path, c.path) << c.in;
    EXPECT_EQ(url->query, c.query) << c.in;
  }
}

TEST(ParseUrlTest, ReasonsForBadUrls) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://localhost:abc", R"(invalid port ":abc" after host)"},
      {"http://[::1]x:80", R"(invalid port "x:80" after host)"},
      {"http://[::1:80", "missing ']' in host"},
      {"http:// localhost", R"(invalid character " " in host name)"},
      {"http://local|host", R"(invalid character "|" in host name)"},
      {"http://h%41st", R"(invalid URL escape "%41")"},
      {"http://[fe80::%41%25eth0]/", R"(invalid URL escape "%41")"},
      {"http://[fe80::1%25e|h]/", R"(invalid character "|" in host name)"},
      {"http://h%zz", R"(invalid URL escape "%zz")"},
      {"http://localhost:9000/%zz", R"(invalid URL escape "%zz")"},
      {"http://h/%4", R"(invalid URL escape "%4")"},
      {"http://h/%", R"(invalid URL escape "%")"},
      {"http://h/#%z", R"(invalid URL escape "%z")"},
      {"http://us er@h/", "invalid userinfo"},
      {"http://u%zz@h/", R"(invalid URL escape "%zz")"},
      {"http://localhost\n", "invalid control character in URL"},
      {std::string("http://a\x7f", 9), "invalid control character in URL"},
      {"localhost:9000", "missing authority in URL"},
      {"//h/p", "missing protocol scheme"},
      {"://h", "missing protocol scheme"},
  };
  for (const auto& [in, reason] : cases) {
    auto url = ParseUrl(in);
    ASSERT_FALSE(url) << in;
    EXPECT_EQ(url.error().text(), reason) << in;
  }
}

TEST(UrlTest, HostnamePortAndText) {
  const struct {
    std::string scheme, host, hostname, port, port_or_default;
  } cases[] = {
      {"http", "localhost", "localhost", "", "80"},
      {"https", "localhost", "localhost", "", "443"},
      {"https", "localhost:9000", "localhost", "9000", "9000"},
      {"http", "localhost:", "localhost", "", "80"},
      {"http", "[::1]:9000", "::1", "9000", "9000"},
      {"https", "[::1]", "::1", "", "443"},
  };
  for (const auto& c : cases) {
    Url url{c.scheme, c.host, "/", ""};
    EXPECT_EQ(url.Hostname(), c.hostname) << c.host;
    EXPECT_EQ(url.Port(), c.port) << c.host;
    EXPECT_EQ(url.PortOrDefault(), c.port_or_default) << c.scheme << " " << c.host;
  }
  EXPECT_EQ((Url{"https", "h:1", "/a/b", "x=1"}).ToString(), "https://h:1/a/b?x=1");
  EXPECT_EQ((Url{"http", "h", "", ""}).ToString(), "http://h");
}

TEST(UrlTest, SubdomainIsANameBelowTheDomain) {
  EXPECT_TRUE(IsSubdomainOf("a.example.com", "example.com"));
  EXPECT_TRUE(IsSubdomainOf("b.a.localhost", "localhost"));
  EXPECT_FALSE(IsSubdomainOf("example.com", "example.com"));
  EXPECT_FALSE(IsSubdomainOf("badexample.com", "example.com"));
  EXPECT_FALSE(IsSubdomainOf(".com", "example.com"));
  EXPECT_TRUE(IsDomainOrSubdomainOf("example.com", "example.com"));
  EXPECT_TRUE(IsDomainOrSubdomainOf("a.example.com", "example.com"));
  EXPECT_FALSE(IsDomainOrSubdomainOf("badexample.com", "example.com"));
}

TEST(ResolveReferenceTest, FollowsRfc3986) {
  auto base = ParseUrl("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  // The normal and abnormal examples of RFC 3986 section 5.4 (fragments dropped).
  const std::pair<std::string, std::string> cases[] = {
      {"g:h", "error"},  // no authority: nothing the client could follow
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"https://other:8443/x/../y?z", "https://other:8443/y?z"},
      {"HTTP://Other/", "http://Other/"},
      {"//b.example:9000/p", "http://b.example:9000/p"},
  };
  for (const auto& [ref, want] : cases) {
    auto got = ResolveReference(*base, ref);
    EXPECT_EQ(got ? got->ToString() : "error", want) << ref;
  }
}

TEST(ResolveReferenceTest, MergesAgainstAnEmptyBasePathAndReportsBadReferences) {
  auto got = ResolveReference(Url{"http", "h:9000", "", ""}, "x");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ToString(), "http://h:9000/x");

  // A base path without a slash leaves the reference's own path to be cleaned.
  got = ResolveReference(Url{"http", "h", "d", ""}, "./g");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->path, "g");

  auto bad = ResolveReference(Url{"http", "h", "/", ""}, "http://h:abc/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), R"(invalid port ":abc" after host)");
  bad = ResolveReference(Url{"http", "h", "/", ""}, "a:b/c");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "missing authority in URL");
  bad = ResolveReference(Url{"http", "h", "/", ""}, "1a:b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "first path segment in URL cannot contain colon");
  bad = ResolveReference(Url{"http", "h", "/", ""}, "/a%zz");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), R"(invalid URL escape "%zz")");
}

}  // namespace
}  // namespace s3timer::util
