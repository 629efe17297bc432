#include "util/text.h"

#include <gtest/gtest.h>

#include <string>

namespace s3timer::util {
namespace {

TEST(TextTest, PercentDecodeKeepsPlusAndStrayPercent) {
  EXPECT_EQ(PercentDecode("/b/a%20b+c"), "/b/a b+c");
  EXPECT_EQ(PercentDecode("/50%/x%2"), "/50%/x%2");
  EXPECT_EQ(PercentDecode("/%C3%bc"), "/\xc3\xbc");
  EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
}

TEST(TextTest, HexNumbers) {
  std::string out;
  for (uint64_t n : {uint64_t{0}, uint64_t{0x400}, uint64_t{65536}, UINT64_MAX}) {
    AppendHexNumber(out, n);
    out.push_back(' ');
  }
  EXPECT_EQ(out, "0 400 10000 ffffffffffffffff ");
}

TEST(TextTest, ParseInt64) {
  EXPECT_EQ(ParseInt64("+42").value(), 42);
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
