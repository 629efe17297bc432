/*
 * Pins the text helpers to small fixed inputs: percent-decoding, Base64, hexadecimal output,
 * case-blind ordering and signed parsing. The tests share no state and can run in any order.
 * Decoded texts, encoded texts and error messages are compared in full, so even a reworded message
 * fails here, while orderings are checked by sign.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <string>

namespace s3timer::util {
namespace {

using std::string_view_literals::operator""sv;

TEST(TextTest, PercentDecodeKeepsPlusAndStrayPercent) {
  EXPECT_EQ(PercentDecode("/b/a%20b+c"), "/b/a b+c");
  // "%/x" has no hex digit after the sign and "%2" ends before its second one, so both stay as
  // they were.
  EXPECT_EQ(PercentDecode("/50%/x%2"), "/50%/x%2");
  EXPECT_EQ(PercentDecode("/%C3%bc"), "/\xc3\xbc");
  EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
}

TEST(TextTest, Base64PadsEveryRemainder) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  // The bits split into 62, 63 and 60 (padded), which reaches '+' and '/', the two characters
  // where the URL-safe alphabet differs.
  EXPECT_EQ(Base64("\xfb\xff"), "+/8=");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
  // The sv literal carries its length of three; read as a C string, the input would end at its
  // leading zero byte.
  EXPECT_EQ(Base64("\x00\xff\x10"sv), "AP8Q");
}

TEST(TextTest, HexNumbers) {
  std::string out;
  for (uint64_t n : {uint64_t{0}, uint64_t{0x400}, uint64_t{65536}, UINT64_MAX}) {
    AppendHexNumber(out, n);
    out.push_back(' ');
  }
  EXPECT_EQ(out, "0 400 10000 ffffffffffffffff ");
}

// Letters compare as lower case, so 'B' sorts after '_' (0x5f) although its own byte is below.
TEST(TextTest, CompareIgnoreCase) {
  struct Case {
    std::string_view a, b;
    int want;  // the sign
  } cases[] = {
      {"X-Amz-Date", "x-amz-date", 0},
      {"", "", 0},
      {"a", "B", -1},
      {"B", "_", 1},
      {"ab", "ABC", -1},
      {"x-amz-meta", "x-amz", 1},
      {"\xc3", "a", 1},
      {"Host", "range", -1},
  };
  for (const auto& c : cases) {
    const int got = CompareIgnoreCase(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " " << c.b;
    // Swapping the arguments must flip the sign, or sorting by this order would be inconsistent.
    EXPECT_EQ((CompareIgnoreCase(c.b, c.a) > 0) - (CompareIgnoreCase(c.b, c.a) < 0), -c.want);
    EXPECT_EQ(LessIgnoreCase(c.a, c.b), c.want < 0) << c.a << " " << c.b;
  }
}

TEST(TextTest, ParseInt64) {
  EXPECT_EQ(ParseInt64("+42").value(), 42);
  // The magnitude of INT64_MIN does not fit in a positive int64_t, so this bound needs its own
  // case.
  EXPECT_EQ(ParseInt64("-9223372036854775808").value(), INT64_MIN);
  const std::pair<std::string, std::string> failures[] = {
      {"", "parsing \"\": invalid syntax"},
      {"12x", "parsing \"12x\": invalid syntax"},
      {" 1", "parsing \" 1\": invalid syntax"},
      {"9223372036854775808", "parsing \"9223372036854775808\": value out of range"},
  };
  for (const auto& [text, error] : failures) {
    auto parsed = ParseInt64(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text(), error);
  }
}

}  // namespace
}  // namespace s3timer::util
