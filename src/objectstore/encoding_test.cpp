/*
 * Checks the percent-encoding of object names and query strings and the way back, mostly through
 * small tables of literal input and expected output. The decoding cases pin the error text too,
 * since it quotes the escape at fault. Two tests drive a NameDecoder, which rewrites names inside
 * the caller's own buffer and holds its failure from call to call.
 */
#include "objectstore/encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "objectstore/service_error.h"

namespace s3timer::objectstore {
namespace {

// Slashes stay because they separate path levels, while '?', '#' and a literal '%' must be
// escaped, or they would end the path or start an escape.
TEST(EncodingTest, ObjectNameKeepsUnreservedAndSlashes) {
  struct Case {
    std::string_view name, want;
  } cases[] = {
      {"element0", "element0"},
      {"a b/c", "a%20b/c"},
      {"dir/sub/~f-_.", "dir/sub/~f-_."},
      {"a+b?c#d%e", "a%2Bb%3Fc%23d%25e"},
      {"\xc3\xbc", "%C3%BC"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeObjectName(c.name), c.want) << c.name;
    // The predicate holds exactly where the encoder writes the name unchanged.
    EXPECT_EQ(IsKeptInObjectName(c.name), c.name == c.want) << c.name;
  }
}

TEST(EncodingTest, QueryComponentEscapesSlashAndSpace) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"x/y", "x%2Fy"},
      {"a b", "a%20b"},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a+b=c&d", "a%2Bb%3Dc%26d"},
      {"\xff", "%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeQueryComponent(c.text), c.want) << c.text;
}

TEST(EncodingTest, QueryIsSortedByNameWithValuesInOrder) {
  // The names stand out of order to show the sorting. One empty value gives "location=", while an
  // empty list of values drops "none" altogether.
  QueryParameters params{{"prefix", {"a b"}},
                         {"list-type", {"2"}},
                         {"location", {""}},
                         {"none", {}},
                         {"m", {"2", "1"}}};
  EXPECT_EQ(EncodeQuery(params), "list-type=2&location=&m=2&m=1&prefix=a%20b");
  EXPECT_EQ(EncodeQuery({}), "");
}

TEST(EncodingTest, DecodeQueryComponent) {
  EXPECT_EQ(DecodeQueryComponent("a+b%2F%2f"), "a b//");
  EXPECT_EQ(DecodeQueryComponent(""), "");
  // The error quotes at most three characters from the '%': "%1g%41" reports "%1g", and "ab%4",
  // where the text ends early, reports "%4".
  struct Case {
    std::string_view text, error;
  } bad[] = {
      {"%zz", "invalid URL escape \"%zz\""},
      {"ab%4", "invalid URL escape \"%4\""},
      {"x%", "invalid URL escape \"%\""},
      {"%1g%41", "invalid URL escape \"%1g\""},
  };
  for (const auto& c : bad) {
    auto got = DecodeQueryComponent(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST(EncodingTest, ParseQueryDropsPairsItCannotRead) {
  QueryParameters want{{"flag", {""}}, {"list-type", {"2"}}, {"prefix", {"a b", "c=d"}}};
  // "x;y=1" goes for its semicolon, "bad=%zz" for its escape, and the gap in "&&" adds no name. A
  // bare "flag" gets one empty value, and only the first '=' splits a pair, so "c=d" survives as a
  // value.
  EXPECT_EQ(ParseQuery("prefix=a+b&list-type=2&x;y=1&bad=%zz&&flag&prefix=c=d"), want);
  EXPECT_TRUE(ParseQuery("").empty());
}

TEST(EncodingTest, RecognisesWhatTheEncoderWrites) {
  for (std::string_view text : {"", "abc-_.~", "a%2Fb", "%20%C3%BC", "%25"}) {
    EXPECT_TRUE(IsEncodedQueryComponent(text)) << text;
  }
  // A lower-case escape, an escaped byte that is kept, bytes the encoder escapes, a cut escape.
  for (std::string_view text : {"a%2fb", "%41", "a b", "a/b", "a+b", "%2", "%zz"}) {
    EXPECT_FALSE(IsEncodedQueryComponent(text)) << text;
  }
}

// Names are decoded where they stand; one that cannot be decoded is left as it was, whole.
TEST(EncodingTest, NameDecoderDecodesInPlace) {
  struct Case {
    bool url_encoded;
    std::string_view text, want, error;
  } cases[] = {
      {false, "a%2Fb+c%zz", "a%2Fb+c%zz", ""},
      {true, "element0", "element0", ""},
      {true, "dir%2Felement0", "dir/element0", ""},
      {true, "%2f%7e", "/~", ""},
      {true, "a+b", "a b", ""},
      {true, "a%2Bb", "a+b", ""},
      {true, "%C3%BC%25", "\xc3\xbc%", ""},
      {true, "", "", ""},
      {true, "a+b%zz", "a+b%zz", "invalid URL escape \"%zz\""},
      {true, "x%2F%4", "x%2F%4", "invalid URL escape \"%4\""},
      {true, "x%", "x%", "invalid URL escape \"%\""},
      {true, "%%41", "%%41", "invalid URL escape \"%%4\""},
  };
  for (const auto& c : cases) {
    std::string page(c.text);
    // Each case needs a new decoder, because a failure stays in it for later calls.
    NameDecoder decode(c.url_encoded);
    const std::string_view got = decode(page);
    EXPECT_EQ(got, c.want) << c.text;
    // The result must start at the page's own first byte, even when it gets shorter: "%2f%7e"
    // shrinks from six bytes to two.
    EXPECT_EQ(got.data(), page.data()) << c.text;
    if (c.error.empty()) {
      EXPECT_FALSE(decode.undecodable()) << c.text;
    } else {
      ASSERT_TRUE(decode.undecodable()) << c.text;
      EXPECT_EQ(decode.undecodable()->text(), c.error);
      EXPECT_EQ(ServiceRecordOf(*decode.undecodable()),
                nullptr);  // the client's error, not the store's
    }
  }
}

// The page fails with its first undecodable name; the names after it are still decoded.
TEST(EncodingTest, NameDecoderKeepsTheFirstFailure) {
  // Offsets 0, 4 and 8 below step over the separators. The last name shrinks from five bytes to
  // three, so its old final two bytes, "0b", remain in the page.
  std::string page = "%zz|%1g|a%20b";
  NameDecoder decode(true);
  EXPECT_EQ(decode(std::string_view(page).substr(0, 3)), "%zz");
  EXPECT_EQ(decode(std::string_view(page).substr(4, 3)), "%1g");
  EXPECT_EQ(decode(std::string_view(page).substr(8)), "a b");
  ASSERT_TRUE(decode.undecodable());
  EXPECT_EQ(decode.undecodable()->text(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(page, "%zz|%1g|a b0b");  // the bytes past the shortened name are left
}

}  // namespace
}  // namespace s3timer::objectstore
