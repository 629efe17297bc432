/*
 * Converts bytes and integers to and from text, and decodes, trims, folds and compares text
 * without consulting the locale. The Append functions write at the end of the caller's string,
 * keeping what it holds; the forms that return a string start an empty one and call them.
 * Validation, Unicode trimming and space folding rest on DecodeUtf8, which consumes at least one
 * byte of any non-empty text, so their loops end even on malformed input. The trimming functions
 * return views into the caller's text, which must outlive them.
 */
#include "util/text.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "util/quote.h"

namespace s3timer::util {

std::string Base64(std::span<const unsigned char> bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Three bytes, or a final part of them, give four characters. Filling with '=' first means the
  // tail below writes only its data characters and the padding is already there.
  std::string out(4 * ((bytes.size() + 2) / 3), '=');
  char* p = out.data();
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  // One byte left gives two characters and two '=': "M" is 0x4D, so v is 0x4D0000, the indices are
  // 19 and 16, and the result is "TQ==". Two bytes left give a third character.
  if (const size_t rest = bytes.size() - i; rest != 0) {
    const uint32_t v = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    if (rest == 2) *p = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  // The unsigned char pointer selects the span overload; a char pointer here would call this
  // function again.
  return Base64({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

void AppendHexLower(std::string& out, std::span<const unsigned char> bytes) {
  size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  for (unsigned char b : bytes) {
    out[at++] = kLowerHexDigits[b >> 4];
    out[at++] = kLowerHexDigits[b & 0x0F];
  }
}

std::string HexLower(std::span<const unsigned char> bytes) {
  std::string out;
  AppendHexLower(out, bytes);
  return out;
}

void AppendHexNumber(std::string& out, uint64_t n) {
  // Sixteen digits hold any 64-bit value. They are produced lowest first and appended in reverse:
  // 0x1a is stored as 'a', '1' and written "1a". The do-while gives zero its one digit.
  char digits[16];
  int count = 0;
  do {
    digits[count++] = kLowerHexDigits[n & 0xF];
    n >>= 4;
  } while (n != 0);
  while (count > 0) out.push_back(digits[--count]);
}

int PercentEscapedByte(std::string_view text, size_t at) {
  // The caller must pass an index inside text. Both digits must lie inside it too: "%4" at 0 gives
  // -1, while "%41" gives 65.
  if (text[at] != '%' || at + 2 >= text.size()) return -1;
  int hi = HexDigitValue(text[at + 1]);
  int lo = HexDigitValue(text[at + 2]);
  return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

std::string PercentDecode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int b = PercentEscapedByte(text, i);
    if (b < 0) {
      out.push_back(text[i]);
    } else {
      out.push_back(static_cast<char>(b));
      // Together with the loop's own step this passes the whole escape, so decoded output is never
      // decoded again: "%2541" becomes "%41".
      i += 2;
    }
  }
  return out;
}

// Every failure on non-empty text reports length 1, not the length the lead byte promised, so that
// a caller can resume at the next byte and lose no valid character after a broken sequence.
Utf8Char DecodeUtf8(std::string_view text) {
  if (text.empty()) return {std::nullopt, 0};
  auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t cp;
  char32_t min;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII, and bytes
  // above 0xF4 because they would exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {std::nullopt, 1};
  }
  if (text.size() < need + 1) return {std::nullopt, 1};
  for (size_t i = 1; i <= need; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {std::nullopt, 1};
    // Each continuation byte adds six bits: E6 97 A5 goes from 0x6 to 0x197 to 0x65E5.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 yields 0, below 0x800), values past the last code point, and
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {std::nullopt, 1};
  return {cp, need + 1};
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    if (static_cast<unsigned char>(text[0]) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    Utf8Char c = DecodeUtf8(text);
    if (!c.code_point) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  while (!text.empty()) {
    Utf8Char c = DecodeUtf8(text);
    if (!c.code_point || !IsUnicodeSpace(*c.code_point)) break;
    text.remove_prefix(c.length);
  }
  while (!text.empty()) {
    // Find the start of the last UTF-8 sequence.
    size_t start = text.size() - 1;
    // A sequence has at most four bytes, so the walk back over continuation bytes stops there,
    // even in a long run of stray ones.
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    Utf8Char c = DecodeUtf8(text.substr(start));
    // The sequence must reach exactly to the end of the text. An 'A' followed by a stray 0x80
    // decodes with length 1 of 2, so trimming stops and the malformed byte is kept.
    if (!c.code_point || c.length != text.size() - start || !IsUnicodeSpace(*c.code_point)) break;
    text.remove_suffix(c.length);
  }
  return text;
}

void AppendSpaceFolded(std::string& out, std::string_view text) {
  bool seen_text = false;
  // A space is owed rather than written when white space is met, and paid only once more text
  // follows. Thus " a  b " gives "a b": the leading space is dropped because no text has been
  // seen, and the trailing one is never paid.
  bool space_pending = false;
  size_t i = 0;
  // Runs of other characters are copied whole.
  while (i < text.size()) {
    size_t run = i;
    size_t length = 0;
    bool space = false;
    while (run < text.size()) {
      auto b = static_cast<unsigned char>(text[run]);
      if (b < 0x80) {
        length = 1;
        space = IsAsciiSpace(b);
      } else {
        Utf8Char u = DecodeUtf8(text.substr(run));
        length = u.length;
        // Malformed bytes count as text and are copied unchanged.
        space = u.code_point && IsUnicodeSpace(*u.code_point);
      }
      if (space) break;
      run += length;
    }
    if (run > i) {
      if (space_pending) out.push_back(' ');
      out.append(text.substr(i, run - i));
      seen_text = true;
      space_pending = false;
    }
    if (run < text.size()) {
      space_pending = seen_text;
      // Here length is still that of the white space character that ended the run, which may be
      // several bytes long.
      run += length;
    }
    i = run;
  }
}

std::string_view TrimAsciiSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

namespace {
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

std::string_view Unquote(std::string_view text) {
  if (text.starts_with('"')) text.remove_prefix(1);
  if (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

int CompareIgnoreCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned so that bytes from 0x80 up sort after ASCII whether or not char is
    // signed.
    const auto ca = static_cast<unsigned char>(LowerAscii(a[i]));
    const auto cb = static_cast<unsigned char>(LowerAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // With an equal common part, the shorter text sorts first.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool LessIgnoreCase(std::string_view a, std::string_view b) { return CompareIgnoreCase(a, b) < 0; }

void AppendLowerAscii(std::string& out, std::string_view text) {
  const size_t at = out.size();
  out.resize(at + text.size());
  char* p = out.data() + at;
  for (char c : text) *p++ = LowerAscii(c);
}

std::string ToLowerAscii(std::string_view text) {
  std::string out;
  AppendLowerAscii(out, text);
  return out;
}

void AppendDecimal(std::string& out, int64_t value) {
  // The longest value, the minimum with its sign, takes 20 characters, so the conversion cannot
  // run out of room and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

std::string Decimal(int64_t value) {
  std::string out;
  AppendDecimal(out, value);
  return out;
}

Result<int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars accepts a minus sign but no plus, so the plus is removed first; the error text
  // still quotes the input as given.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing characters: "12x" parses as 12 but stops before the 'x', and so
  // fails as invalid syntax.
  if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) return value;
  return Fail("parsing " + Quote(text) +
              (ec == std::errc::result_out_of_range ? ": value out of range" : ": invalid syntax"));
}

}  // namespace s3timer::util
