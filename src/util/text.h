// Small text helpers that more than one module needs: hexadecimal, Base64, percent escapes,
// UTF-8, white space, case, integers. All are pure functions of their arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace s3timer::util {

// The digits by their value, for the few places that write hexadecimal byte by byte.
inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// The value of each byte as a hexadecimal digit of either case; -1 for any other byte.
inline constexpr std::array<signed char, 256> kHexDigitValues = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  for (int d = 0; d < 10; ++d) values['0' + d] = static_cast<signed char>(d);
  for (int d = 0; d < 6; ++d) values['a' + d] = values['A' + d] = static_cast<signed char>(10 + d);
  return values;
}();
constexpr int HexDigitValue(char c) { return kHexDigitValues[static_cast<unsigned char>(c)]; }

// Lower-case hexadecimal of the bytes.
std::string HexLower(std::span<const unsigned char> bytes);
void AppendHexLower(std::string& out, std::span<const unsigned char> bytes);
// n in lower-case hexadecimal without leading zeros ("0" for zero), as chunk sizes are written.
void AppendHexNumber(std::string& out, uint64_t n);

// Base64 with the standard alphabet and padding (RFC 4648 section 4).
std::string Base64(std::span<const unsigned char> bytes);
std::string Base64(std::string_view bytes);

// The byte that the escape "%XX" at text[at] stands for, or -1 when text[at] is not a '%'
// followed by two hexadecimal digits.
int PercentEscapedByte(std::string_view text, size_t at);
// Decodes every %XX escape; a '%' that starts no valid escape is kept as it is, and '+' stays a
// plus (the decoding of a URL path or of user information).
std::string PercentDecode(std::string_view text);

// One UTF-8 sequence decoded from the front of text. `length` is the number of bytes consumed
// (1 for an invalid byte, whose `code_point` is then nullopt).
struct Utf8Char {
  std::optional<char32_t> code_point;
  size_t length;
};
Utf8Char DecodeUtf8(std::string_view text);
bool IsValidUtf8(std::string_view text);

// White space in the Unicode sense (the White_Space property), as UTF-8.
bool IsUnicodeSpace(char32_t c);
std::string_view TrimUnicodeSpace(std::string_view text);
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// Not empty, and nothing but ASCII digits.
constexpr bool AllAsciiDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsAsciiDigit(c)) return false;
  }
  return true;
}
// ASCII white space only (space, \t, \n, \v, \f, \r).
constexpr bool IsAsciiSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
std::string_view TrimAsciiSpace(std::string_view text);
// Appends text without its leading and trailing white space and with each inner run of white
// space (in the Unicode sense) written as one space, as a signed header value is compared.
void AppendSpaceFolded(std::string& out, std::string_view text);

// Case here is ASCII case: other bytes compare and copy as they are.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
// Byte order of the lower-cased texts, without making lower-cased copies: CompareIgnoreCase is
// negative, zero or positive as a sorts before, with or after b, in one pass over the texts.
int CompareIgnoreCase(std::string_view a, std::string_view b);
bool LessIgnoreCase(std::string_view a, std::string_view b);
void AppendLowerAscii(std::string& out, std::string_view text);

// The text without one leading and one trailing double quote, where present (entity tags).
std::string_view Unquote(std::string_view text);
std::string ToLowerAscii(std::string_view text);

// Plain decimal form of a signed 64-bit integer, appended to out.
void AppendDecimal(std::string& out, int64_t value);
std::string Decimal(int64_t value);

// Parses an optionally signed decimal 64-bit integer. On failure the error is a description in
// the parser's own words, naming the text: parsing "12x": invalid syntax (or: value out of
// range).
Result<int64_t> ParseInt64(std::string_view text);

}  // namespace s3timer::util
