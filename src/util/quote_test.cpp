#include "util/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace s3timer::util {
namespace {

struct QuoteCase {
  std::string in;
  std::string out;
};

TEST(QuoteTest, EscapesWhatIsNotPrintableAndKeepsTheRest) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"http://localhost:9000", R"("http://localhost:9000")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b)", R"("a\\b")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x1f\x7f", 3), R"("\x01\x1f\x7f")"},
      {std::string("a\0b", 3), R"("a\x00b")"},
      {"\xff", R"("\xff")"},
      // A truncated sequence shows each of its bytes; what follows is decoded again.
      {"\xc3", R"("\xc3")"},
      {"\xe6\x97z", R"("\xe6\x97z")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600 is printable
      {"a\xc2\xa0z", R"("a\u00a0z")"},               // no-break space
      {"\xc2\x85", R"("\u0085")"},                   // C1 control
      {"\xe2\x80\x8b", R"("\u200b")"},               // zero-width space
      {"\xef\xbb\xbf", R"("\ufeff")"},               // byte-order mark
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

TEST(ServerTextTest, ShowsEveryControlByteAsHexAndKeepsTheRest) {
  const QuoteCase cases[] = {
      {"", ""},
      {"Slow down", "Slow down"},
      // A line feed would start a line that reads as a fatal line of its own.
      {"a\n2026/01/01 00:00:00 b", R"(a\x0a2026/01/01 00:00:00 b)"},
      {"\t\r\x1b[2J\x7f", R"(\x09\x0d\x1b[2J\x7f)"},
      {std::string("a\0b", 3), R"(a\x00b)"},
      // Unquoted text: quotes and backslashes stay, and so does any byte from 0x80 up.
      {R"("q" \x)", R"("q" \x)"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(ServerText(c.in), c.out) << c.in;
}

// Names from outside shown on a line of their own and in markup: nothing of them may end the
// line, drive the terminal, or be a character XML cannot hold.
TEST(DisplayNameTest, WritesWhatCouldForgeALineOrBreakMarkupAsHexAndKeepsTheRest) {
  const QuoteCase cases[] = {
      {"", ""},
      {"out/run-0007.csv", "out/run-0007.csv"},
      {"a\nFORGED.csv", R"(a\x0aFORGED.csv)"},
      {"\x1b]0;title\x07\r\t\x7f", R"(\x1b]0;title\x07\x0d\x09\x7f)"},
      {std::string("a\0b", 3), R"(a\x00b)"},
      // Backslashes and quotes stay: the name as typed, not a quoted form.
      {R"("q" \x41)", R"("q" \x41)"},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xef\xbf\xbd",
       "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xef\xbf\xbd"},
      // Not UTF-8: a stray byte, a cut sequence (what follows is read again), an overlong form
      // and a surrogate.
      {"\xff.csv", R"(\xff.csv)"},
      {"\xe6\x97z", R"(\xe6\x97z)"},
      {"\xc0\xaf", R"(\xc0\xaf)"},
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},
      // C1's CSI, and the two noncharacters XML 1.0 refuses.
      {"a\xc2\x9b"
       "2Jb",
       R"(a\xc2\x9b2Jb)"},
      {"\xef\xbf\xbe\xef\xbf\xbf", R"(\xef\xbf\xbe\xef\xbf\xbf)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayName(c.in), c.out) << c.in;
    EXPECT_EQ(DisplayName(c.out), c.out) << c.out;
  }
}

}  // namespace
}  // namespace s3timer::util
