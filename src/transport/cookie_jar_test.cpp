/*
 * Drives the cookie jar through its public calls alone: Set-Cookie values go in through Store, and
 * the checks read the text of CookieHeader and the count from size(). A table of short cases
 * covers values, domains, paths and expiry, each on a jar of its own. The tests written out after
 * it cover what needs several store times or many cookies: date parsing, order, creation time and
 * the bounds. Every store and read passes its time explicitly, so no result depends on when the
 * tests run.
 */
#include "transport/cookie_jar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace s3timer::transport {
namespace {

using std::chrono::seconds;
using WallClock = CookieJar::WallClock;

// 2024-01-01 12:00:00 UTC.
const WallClock::time_point kT0 =
    std::chrono::sys_days(std::chrono::year(2024) / 1 / 1) + std::chrono::hours(12);

// A URL that does not parse marks the test as failed and yields an empty Url, so the caller still
// runs on. EXPECT is needed here because gtest's ASSERT macros only work in functions that return
// void.
util::Url U(const char* text) {
  auto url = util::ParseUrl(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(util::Url{});
}

// One row: all of set_cookies arrive in answers from set_url, then a single request to get_url
// shows what the jar kept.
struct Case {
  const char* name;
  const char* set_url;
  std::vector<std::string> set_cookies;  // stored in order, all at kT0
  const char* get_url;
  // The whole header, compared exactly, so an extra cookie or a wrong order fails too. Empty means
  // that nothing may be sent.
  const char* want;
  // Counted from kT0. Rows that leave it out read at the very instant of the stores.
  int get_after_seconds = 0;
};

// Several rows put a good attribute before a bad one to tell "ignored" from "resets". In
// MaxAgeInvalidIgnored the 60 comes first and the malformed values follow; the cookie is gone at
// 60 seconds, so the 60 stayed in force. RelativePathIsDefault shows the opposite: the later
// "Path=x" overrides "/x" and brings back the default path, which is "/a" for a request to "/a/b".
const Case kCases[] = {
    // The name-value pair.
    {"Basic", "http://example.com/", {"a=1"}, "http://example.com/", "a=1"},
    {"Trimmed", "http://example.com/", {" a = 1 ;Path = / "}, "http://example.com/", "a=1"},
    {"ValueKeepsEquals", "http://example.com/", {"a=b=c"}, "http://example.com/", "a=b=c"},
    {"EmptyValue", "http://example.com/", {"a="}, "http://example.com/", "a="},
    {"NoEqualsIgnored", "http://example.com/", {"abc", "abc; a=1"}, "http://example.com/", ""},
    {"EmptyNameIgnored", "http://example.com/", {"=abc", " =x"}, "http://example.com/", ""},
    {"ControlCharacterIgnored",
     "http://example.com/",
     {"a=x\r\nInjected: 1", "b\x01=1", "c=1\t2"},
     "http://example.com/",
     "c=1\t2"},
    {"TwoCookiesJoined", "http://example.com/", {"a=1", "b=2"}, "http://example.com/", "a=1; b=2"},
    {"ReplacedByName", "http://example.com/", {"a=1", "a=2"}, "http://example.com/", "a=2"},
    {"UnknownAttributesIgnored",
     "http://example.com/",
     {"a=1; SameSite=Strict; Foo; =; Bar=baz"},
     "http://example.com/",
     "a=1"},

    // Host-only cookies and the Domain attribute.
    {"HostOnlyNotToSubdomain", "http://example.com/", {"a=1"}, "http://www.example.com/", ""},
    {"HostOnlyNotToParent", "http://www.example.com/", {"a=1"}, "http://example.com/", ""},
    {"DomainToSubdomain",
     "http://www.example.com/",
     {"a=1; Domain=example.com"},
     "http://x.y.example.com/",
     "a=1"},
    {"DomainToItself",
     "http://www.example.com/",
     {"a=1; Domain=example.com"},
     "http://example.com/",
     "a=1"},
    {"DomainLeadingDotAndCase",
     "http://www.example.com/",
     {"a=1; Domain=.EXAMPLE.Com"},
     "http://sub.example.com/",
     "a=1"},
    {"EmptyDomainIgnored",
     "http://www.example.com/",
     {"a=1; Domain=example.com; Domain="},
     "http://sub.example.com/",
     "a=1"},
    {"LoneDotDomainIsHostOnly",
     "http://www.example.com/",
     {"a=1; Domain=example.com; Domain=."},
     "http://sub.example.com/",
     ""},
    {"DomainOfOtherSiteRefused",
     "http://example.com/",
     {"a=1; Domain=other.com"},
     "http://other.com/",
     ""},
    {"DomainBelowHostRefused",
     "http://example.com/",
     {"a=1; Domain=www.example.com"},
     "http://www.example.com/",
     ""},
    {"DomainNeedsLabelBoundary",
     "http://notexample.com/",
     {"a=1; Domain=example.com"},
     "http://example.com/",
     ""},
    {"DomainAndHostOnlyShareIdentity",
     "http://example.com/",
     {"a=1", "a=2; Domain=example.com"},
     "http://example.com/",
     "a=2"},
    {"HostCaseIgnored", "http://EXAMPLE.com/", {"a=1"}, "http://example.COM/", "a=1"},
    {"PortIgnored", "http://example.com:9000/", {"a=1"}, "https://example.com:9443/", "a=1"},

    // Public suffixes.
    {"TopLevelDomainRefused",
     "http://www.example.com/",
     {"a=1; Domain=com"},
     "http://www.example.com/",
     ""},
    {"CoUkRefused",
     "http://www.example.co.uk/",
     {"a=1; Domain=co.uk"},
     "http://www.example.co.uk/",
     ""},
    {"RegistrableUnderCoUkAccepted",
     "http://www.example.co.uk/",
     {"a=1; Domain=example.co.uk"},
     "http://other.example.co.uk/",
     "a=1"},
    {"PrivateSuffixRefused",
     "http://bucket.s3.amazonaws.com/",
     {"a=1; Domain=s3.amazonaws.com"},
     "http://other.s3.amazonaws.com/",
     ""},
    {"SuffixEqualToHostIsHostOnly", "http://co.uk/", {"a=1; Domain=co.uk"}, "http://co.uk/", "a=1"},
    {"SuffixEqualToHostNotToSubdomain",
     "http://co.uk/",
     {"a=1; Domain=co.uk"},
     "http://www.co.uk/",
     ""},
    {"Localhost", "http://localhost:9000/", {"a=1; Domain=localhost"}, "http://localhost/", "a=1"},

    // IP-address hosts.
    {"Ipv4", "http://127.0.0.1:9000/", {"a=1"}, "http://127.0.0.1:9001/", "a=1"},
    {"Ipv4DomainExact", "http://127.0.0.1/", {"a=1; Domain=127.0.0.1"}, "http://127.0.0.1/", "a=1"},
    {"Ipv4DomainSuffixRefused", "http://10.0.0.1/", {"a=1; Domain=0.0.1"}, "http://10.0.0.1/", ""},
    {"Ipv6", "http://[::1]:9000/", {"a=1; Domain=[::1]"}, "http://[::1]:9001/", "a=1"},

    // Paths.
    {"DefaultPathSelf", "http://example.com/a/b/c", {"a=1"}, "http://example.com/a/b", "a=1"},
    {"DefaultPathBelow", "http://example.com/a/b/c", {"a=1"}, "http://example.com/a/b/d", "a=1"},
    {"DefaultPathNotSibling", "http://example.com/a/b/c", {"a=1"}, "http://example.com/a/bc", ""},
    {"DefaultPathNotAbove", "http://example.com/a/b/c", {"a=1"}, "http://example.com/a", ""},
    {"DefaultPathRoot", "http://example.com/a", {"a=1"}, "http://example.com/x/y", "a=1"},
    {"DefaultPathEmpty", "http://example.com", {"a=1"}, "http://example.com/x", "a=1"},
    {"PathBelow", "http://example.com/", {"a=1; Path=/docs"}, "http://example.com/docs/w", "a=1"},
    {"PathSelf", "http://example.com/", {"a=1; Path=/docs"}, "http://example.com/docs", "a=1"},
    {"PathNotPrefixOfSegment",
     "http://example.com/",
     {"a=1; Path=/docs"},
     "http://example.com/docsets",
     ""},
    {"PathNotToRoot", "http://example.com/", {"a=1; Path=/docs"}, "http://example.com/", ""},
    {"PathWithSlashNotToBare",
     "http://example.com/",
     {"a=1; Path=/docs/"},
     "http://example.com/docs",
     ""},
    {"PathCaseSensitive",
     "http://example.com/",
     {"a=1; Path=/Docs"},
     "http://example.com/docs",
     ""},
    {"RelativePathIsDefault",
     "http://example.com/a/b",
     {"a=1; Path=/x; Path=x"},
     "http://example.com/a",
     "a=1"},
    {"QueryNotPartOfPath", "http://example.com/a/b?x=/y", {"a=1"}, "http://example.com/a?q", "a=1"},
    {"SameNameOtherPathKept",
     "http://example.com/",
     {"a=1; Path=/", "a=2; Path=/x"},
     "http://example.com/x",
     "a=2; a=1"},

    // Secure and HttpOnly.
    {"SecureNotToHttp", "https://example.com/", {"a=1; Secure"}, "http://example.com/", ""},
    {"SecureToHttps", "https://example.com/", {"a=1; secure"}, "https://example.com/", "a=1"},
    {"SecureSetOverHttpKept",
     "http://example.com/",
     {"a=1; Secure"},
     "https://example.com/",
     "a=1"},
    {"HttpOnlySent", "http://example.com/", {"a=1; HttpOnly"}, "http://example.com/", "a=1"},

    // Expiry.
    {"MaxAgeBefore", "http://e.com/", {"a=1; Max-Age=60"}, "http://e.com/", "a=1", 59},
    {"MaxAgeAfter", "http://e.com/", {"a=1; Max-Age=60"}, "http://e.com/", "", 60},
    {"MaxAgeZeroDeletes", "http://e.com/", {"a=1", "a=2; Max-Age=0"}, "http://e.com/", ""},
    {"MaxAgeNegativeDeletes", "http://e.com/", {"a=1", "a=2; max-age=-5"}, "http://e.com/", ""},
    {"MaxAgeHuge",
     "http://e.com/",
     {"a=1; Max-Age=99999999999999999999999"},
     "http://e.com/",
     "a=1",
     1'000'000'000},
    {"MaxAgeInvalidIgnored",
     "http://e.com/",
     {"a=1; Max-Age=60; Max-Age=6O; Max-Age=; Max-Age=+5; Max-Age=-"},
     "http://e.com/",
     "",
     60},
    {"MaxAgeOverExpires",
     "http://e.com/",
     {"a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
     "http://e.com/",
     "a=1"},
    {"MaxAgeOverLaterExpires",
     "http://e.com/",
     {"a=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT; Max-Age=60"},
     "http://e.com/",
     "",
     60},
    {"ExpiresBefore",
     "http://e.com/",
     {"a=1; Expires=Mon, 01 Jan 2024 12:01:00 GMT"},
     "http://e.com/",
     "a=1",
     59},
    {"ExpiresAfter",
     "http://e.com/",
     {"a=1; Expires=Mon, 01 Jan 2024 12:01:00 GMT"},
     "http://e.com/",
     "",
     60},
    {"PastExpiresDeletes",
     "http://e.com/",
     {"a=1", "a=2; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
     "http://e.com/",
     ""},
    {"InvalidExpiresIsSession",
     "http://e.com/",
     {"a=1; Expires=yesterday"},
     "http://e.com/",
     "a=1",
     1'000'000'000},
    {"DeletionNeedsSamePath",
     "http://e.com/",
     {"a=1; Path=/x", "a=2; Path=/y; Max-Age=0"},
     "http://e.com/x",
     "a=1"},
    {"DeletionNeedsSameDomain",
     "http://www.e.com/",
     {"a=1", "a=2; Domain=e.com; Max-Age=0"},
     "http://www.e.com/",
     "a=1"},
    {"ExpiredNewCookieNotStored", "http://e.com/", {"a=1; Max-Age=0"}, "http://e.com/", ""},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case. Without
// it a failure would print the row as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CookieJarCaseTest : public testing::TestWithParam<Case> {};

TEST_P(CookieJarCaseTest, Header) {
  const Case& c = GetParam();
  CookieJar jar;
  // All cookies of a row share one creation time, so for equal paths the order sent must fall back
  // on the order stored: TwoCookiesJoined wants "a=1; b=2".
  for (const std::string& set : c.set_cookies) jar.Store(U(c.set_url), set, kT0);
  // Expiry is exclusive: with Max-Age=60 the cookie is still sent at 59 seconds and no longer at
  // 60.
  EXPECT_EQ(jar.CookieHeader(U(c.get_url), kT0 + seconds(c.get_after_seconds)), c.want);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters and
// digits; gtest rejects duplicates and characters such as spaces or dashes.
INSTANTIATE_TEST_SUITE_P(CookieJar, CookieJarCaseTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cookie-date algorithm, seen through Expires: a date that parses expires the cookie exactly
// then; one that does not leaves a session cookie.
struct DateCase {
  const char* text;
  std::chrono::sys_seconds want;  // zero for a date that does not parse
};

// Calendar arithmetic in UTC, independent of the parser under test. It does not reject parts out
// of range: hour 24 would roll into the next day. Rows that must not parse therefore use {}
// instead of this.
std::chrono::sys_seconds At(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return std::chrono::sys_days(std::chrono::year(y) / m / d) + std::chrono::hours(hh) +
         std::chrono::minutes(mm) + seconds(ss);
}

TEST(CookieJarTest, CookieDates) {
  // The rows that parse show that tokens may come in any order, that text after a number is
  // skipped ("5th", "2021xyz"), and that two-digit years split between centuries: 94 is 1994, 30
  // is 2030. The refused rows mostly break one part each, such as a day that the month lacks or a
  // year of one or five digits.
  const DateCase cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", At(2015, 10, 21, 7, 28, 0)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
      {"Sun Nov  6 08:49:37 1994", At(1994, 11, 6, 8, 49, 37)},
      {"01 Jan 30 00:00:00", At(2030, 1, 1, 0, 0, 0)},
      {"1 jAN 2020 1:2:3", At(2020, 1, 1, 1, 2, 3)},
      {"2020 January 01 00:00:00", At(2020, 1, 1, 0, 0, 0)},
      {"12:34:56abc 5th Mar 2021xyz", At(2021, 3, 5, 12, 34, 56)},
      {"29 Feb 2024 00:00:00", At(2024, 2, 29, 0, 0, 0)},
      {"31 Dec 9999 23:59:59", At(9999, 12, 31, 23, 59, 59)},
      {"Wed, 32 Oct 2015 07:28:00 GMT", {}},
      {"29 Feb 2023 00:00:00", {}},
      {"0 Oct 2015 07:28:00", {}},
      {"21 Foo 2015 07:28:00", {}},
      {"21 Oct 2015", {}},
      {"21 Oct 1600 00:00:00", {}},
      {"21 Oct 2015 24:00:00", {}},
      {"21 Oct 2015 07:60:00", {}},
      {"21 Oct 2015 07:28:60", {}},
      {"21 Oct 2015 07:28:000", {}},
      {"21 Oct 20151 07:28:00", {}},
      {"1 Jan 5 00:00:00", {}},
      {"", {}},
  };
  // Before every date above, within the clock's range.
  const WallClock::time_point start = At(1700, 1, 1, 0, 0, 0);
  const util::Url url = U("http://e.com/");
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A new jar for each date, so that a session cookie left by one row cannot answer for the
    // next.
    CookieJar jar;
    // The store time must precede the date, since a cookie that has already expired is not kept
    // and the check one second before expiry would then fail.
    jar.Store(url, std::string("a=1; Expires=") + c.text, start);
    // Zero is also the epoch itself, so 1 Jan 1970 cannot be a row that parses.
    if (c.want == std::chrono::sys_seconds{}) {
      // A session cookie is still sent in 2200; had "21 Oct 2015 24:00:00" been read as some day
      // of 2015, the cookie would be gone by then.
      EXPECT_EQ(jar.CookieHeader(url, At(2200, 1, 1, 0, 0, 0)), "a=1");
      continue;
    }
    // 9999 lies beyond the clock; there the check is only that the cookie outlives 2262.
    if (c.want > At(2200, 1, 1, 0, 0, 0)) {
      EXPECT_EQ(jar.CookieHeader(url, WallClock::time_point::max()), "a=1");
      continue;
    }
    // The two checks pin the expiry to the second: for 07:28:00 the cookie is sent at 07:27:59 and
    // gone at 07:28:00.
    EXPECT_EQ(jar.CookieHeader(url, c.want - seconds(1)), "a=1");
    EXPECT_EQ(jar.CookieHeader(url, c.want), "");
  }
}

TEST(CookieJarTest, LongerPathFirstThenEarlierCreation) {
  CookieJar jar;
  const util::Url set = U("http://example.com/");
  jar.Store(set, "a=1; Path=/", kT0);
  jar.Store(set, "b=2; Path=/x/y", kT0 + seconds(1));
  jar.Store(set, "c=3; Path=/x", kT0 + seconds(2));
  jar.Store(set, "d=4; Path=/x", kT0 - seconds(1));  // created earlier though stored later
  // Path lengths decide first: /x/y, then the two at /x, then /. Between those two, d was created
  // at kT0-1 and c at kT0+2, so d leads although it was stored last.
  EXPECT_EQ(jar.CookieHeader(U("http://example.com/x/y/z"), kT0 + seconds(3)),
            "b=2; d=4; c=3; a=1");
}

TEST(CookieJarTest, ReplacementKeepsCreationTime) {
  CookieJar jar;
  const util::Url url = U("http://example.com/");
  jar.Store(url, "a=1", kT0);
  jar.Store(url, "b=1", kT0 + seconds(1));
  // Max-Age counts from this store, not from the kept creation time: 2 + 100 puts the expiry at
  // kT0+102.
  jar.Store(url, "a=2; Max-Age=100", kT0 + seconds(2));
  // Had the replacement taken its own time, kT0+2, it would come after b and the header would read
  // "b=1; a=2".
  EXPECT_EQ(jar.CookieHeader(url, kT0 + seconds(3)), "a=2; b=1");
  EXPECT_EQ(jar.size(), 2u);
  // The replacement's expiry is the one in force; the first had none.
  EXPECT_EQ(jar.CookieHeader(url, kT0 + seconds(102)), "b=1");
}

TEST(CookieJarTest, SizeLimitCoversAttributes) {
  CookieJar jar;
  const util::Url url = U("http://example.com/");
  const std::string attributes = "; Path=/";
  // The 2 is the length of "a=". With 8 bytes of attributes the value gets 4086 bytes, and 2 +
  // 4086 + 8 makes exactly 4096.
  const std::string fits = "a=" + std::string(4096 - 2 - attributes.size(), 'v') + attributes;
  ASSERT_EQ(fits.size(), 4096u);
  jar.Store(url, fits, kT0);
  EXPECT_EQ(jar.size(), 1u);
  // One byte more, 4097 in all. Name and value alone stay under the bound, so only a count that
  // includes the attributes refuses this cookie.
  jar.Store(url, "b=" + std::string(4096 - 2 - attributes.size() + 1, 'v') + attributes, kT0);
  EXPECT_EQ(jar.size(), 1u);
  EXPECT_EQ(jar.CookieHeader(url, kT0).substr(0, 3), "a=v");
}

// Numbered names are distinct, so each store adds a cookie instead of replacing one.
std::string Name(int i) { return "c" + std::to_string(i); }

// Whether cookie `name` is among those sent to url.
bool Sent(CookieJar& jar, const util::Url& url, const std::string& name) {
  // The added "; " and ";" put the same separator before the first cookie as before the others.
  // With the "=" in the search, looking for c1 cannot match c10. The late read time follows all
  // the callers' stores, whose cookies have no expiry.
  std::string header = "; " + jar.CookieHeader(url, kT0 + seconds(1'000'000)) + ";";
  return header.find("; " + name + "=") != std::string::npos;
}

TEST(CookieJarTest, PerDomainLimitDropsOldestCreated) {
  CookieJar jar;
  const util::Url url = U("http://example.com/");
  // Fills example.com exactly to its bound of 50, with creation times one second apart so that the
  // oldest is never in doubt.
  for (int i = 0; i < 50; ++i) jar.Store(url, Name(i) + "=x", kT0 + seconds(i));
  jar.Store(U("http://other.example.com/"), "o=1", kT0);  // another domain, older than all
  // Rewriting c0 keeps its creation time, so it is still the oldest of example.com.
  jar.Store(url, "c0=y", kT0 + seconds(100));
  // The 51st cookie of the domain, which forces one out.
  jar.Store(url, "c50=x", kT0 + seconds(101));
  // 50 for example.com and one for other.example.com, which counts as a domain of its own.
  EXPECT_EQ(jar.size(), 51u);
  EXPECT_FALSE(Sent(jar, url, "c0"));
  for (int i = 1; i <= 50; ++i) EXPECT_TRUE(Sent(jar, url, Name(i))) << i;
  EXPECT_TRUE(Sent(jar, U("http://other.example.com/"), "o"));

  // Cookies for the domain set from different hosts count together.
  const util::Url sub = U("http://a.example.com/");
  // The Domain attribute files this cookie under example.com, where it is again the 51st; c1 is
  // now the oldest and makes way.
  jar.Store(sub, "d=1; Domain=example.com", kT0 + seconds(200));
  EXPECT_EQ(jar.size(), 51u);
  EXPECT_FALSE(Sent(jar, url, "c1"));
  EXPECT_TRUE(Sent(jar, url, "d"));
}

TEST(CookieJarTest, TotalLimitDropsOldestCreated) {
  CookieJar jar;
  for (int i = 0; i < 3001; ++i) {
    // Each host is a domain of its own with one cookie, so the bound per domain never acts and
    // only the total does. The 3001st store, for h3000, pushes out h0.
    jar.Store(U(("http://h" + std::to_string(i) + ".test/").c_str()), "c=1", kT0 + seconds(i));
  }
  EXPECT_EQ(jar.size(), 3000u);
  EXPECT_EQ(jar.CookieHeader(U("http://h0.test/"), kT0 + seconds(3001)), "");
  EXPECT_EQ(jar.CookieHeader(U("http://h1.test/"), kT0 + seconds(3001)), "c=1");
  EXPECT_EQ(jar.CookieHeader(U("http://h3000.test/"), kT0 + seconds(3001)), "c=1");
}

TEST(CookieJarTest, ExpiredCookiesGoBeforeLiveOnes) {
  CookieJar jar;
  const util::Url url = U("http://example.com/");
  jar.Store(url, "old=1", kT0);
  // These expire at kT0+11. With "old" they bring the domain to 50, so the next store goes past
  // the bound.
  for (int i = 0; i < 49; ++i) jar.Store(url, Name(i) + "=x; Max-Age=10", kT0 + seconds(1));
  // If the bound were applied before expired cookies were dropped, "old", the earliest created,
  // would be lost here.
  jar.Store(url, "new=1", kT0 + seconds(20));
  // size() counts expired cookies that are still held, so 2 shows that Store removed them and
  // CookieHeader did not merely skip them.
  EXPECT_EQ(jar.size(), 2u);
  EXPECT_EQ(jar.CookieHeader(url, kT0 + seconds(21)), "old=1; new=1");
}

TEST(CookieJarTest, FloodStaysBounded) {
  CookieJar jar;
  const util::Url one_host = U("http://flood.example.com/");
  for (int i = 0; i < 100'000; ++i) {
    // Every cookie has the same creation time, so the one dropped must be the one stored first.
    jar.Store(one_host, Name(i) + "=v", kT0);
    // Checked after each store, so the bound holds throughout and not just at the end. ASSERT
    // stops at the first breach instead of reporting thousands.
    ASSERT_LE(jar.size(), 50u);
  }
  EXPECT_TRUE(Sent(jar, one_host, "c99999"));
  // The 50 survivors are c99950 to c99999, which makes c99949 the last one dropped.
  EXPECT_FALSE(Sent(jar, one_host, "c99949"));

  // Many hosts under one domain, each widening its cookie to the domain.
  for (int i = 0; i < 100'000; ++i) {
    const util::Url host = U(("http://h" + std::to_string(i) + ".wide.example/").c_str());
    jar.Store(host, Name(i) + "=v; Domain=wide.example", kT0);
  }
  // 50 for wide.example and the 50 of flood.example.com, which this second flood must leave alone.
  EXPECT_EQ(jar.size(), 100u);

  // Each cookie on a host of its own.
  for (int i = 0; i < 100'000; ++i) {
    jar.Store(U(("http://h" + std::to_string(i) + ".test/").c_str()), "c=1", kT0);
  }
  EXPECT_EQ(jar.size(), 3000u);
  EXPECT_EQ(jar.CookieHeader(U("http://h99999.test/"), kT0), "c=1");
  // The 3000 survivors are h97000 to h99999, so h96999 is the newest that had to go.
  EXPECT_EQ(jar.CookieHeader(U("http://h96999.test/"), kT0), "");
}

}  // namespace
}  // namespace s3timer::transport
