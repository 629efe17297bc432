// Small text helpers that more than one module needs: hexadecimal, UTF-8, white space, integers.
// All are pure functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace s3timer::util {

// Lower-case hexadecimal of the bytes.
std::string HexLower(std::span<const unsigned char> bytes);
void AppendHexLower(std::string& out, std::span<const unsigned char> bytes);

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
// ASCII white space only (space, \t, \n, \v, \f, \r).
std::string_view TrimAsciiSpace(std::string_view text);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// The text without one leading and one trailing double quote, where present (entity tags).
std::string_view Unquote(std::string_view text);
std::string ToLowerAscii(std::string_view text);

// Plain decimal form of a signed 64-bit integer, appended to out.
void AppendDecimal(std::string& out, int64_t value);
std::string Decimal(int64_t value);

// Parses an optionally signed decimal 64-bit integer. On failure the error is a description in
// the parser's own words, naming the text.
std::optional<int64_t> ParseInt64(std::string_view text, std::string* error = nullptr);

}  // namespace s3timer::util
