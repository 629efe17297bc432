/*
 * Turns text into forms fit for messages, each built in one pass from front to back into a new
 * string. Two of the functions decode UTF-8 from the front of what is left and drop the bytes
 * consumed, so an invalid byte costs one step and decoding resumes right after it. The third looks
 * at single bytes and never decodes. They share one hex writer and differ in which characters they
 * escape and whether backslashes are doubled. No state is kept between calls.
 */
#include "util/quote.h"

#include "util/text.h"

namespace s3timer::util {

namespace {

// Writes exactly `digits` hex digits, highest first, so leading zeros stay: 0x1b with two digits
// shifts by 4, then 0, and gives \x1b. Higher digits of a value too wide for the field would be
// dropped, so callers pick the width to fit.
void AppendEscapedHex(std::string& out, char kind, char32_t value, int digits) {
  out.push_back('\\');
  out.push_back(kind);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(kLowerHexDigits[(value >> shift) & 0x0F]);
  }
}

bool InRange(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Whether a non-ASCII code point is shown as it is. Escaped are the C1 controls, the separators
// other than the ASCII space, the format characters, private use, noncharacters and the large
// unassigned planes. Unassigned code points inside the assigned blocks are shown as they are:
// being exact there would need the whole character database for no gain in a failure text.
bool IsPrintableNonAscii(char32_t c) {
  // The first test is also true for ASCII, so callers must deal with bytes below 0x80 before
  // asking.
  if (c <= 0x9F || c == 0xA0 || c == 0xAD) return false;
  if (c < 0x0600) return true;
  switch (c) {
    case 0x061C:
    case 0x06DD:
    case 0x070F:
    case 0x08E2:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
    case 0x110BD:
    case 0x110CD:
    case 0xE0001:
      return false;
    default:
      break;
  }
  if (InRange(c, 0x0600, 0x0605) || InRange(c, 0x0890, 0x0891) || InRange(c, 0x2000, 0x200F) ||
      InRange(c, 0x202A, 0x202E) || InRange(c, 0x2060, 0x206F) || InRange(c, 0xE000, 0xF8FF) ||
      InRange(c, 0xFDD0, 0xFDEF) || InRange(c, 0xFFF9, 0xFFFB) || InRange(c, 0x13430, 0x1343F) ||
      InRange(c, 0x1BCA0, 0x1BCA3) || InRange(c, 0x1D173, 0x1D17A) ||
      InRange(c, 0x323B0, 0xE00FF) || InRange(c, 0xE01F0, 0x10FFFF)) {
    return false;
  }
  // U+xxFFFE and U+xxFFFF are noncharacters in every plane.
  return (c & 0xFFFE) != 0xFFFE;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    // Unsigned, because where char is signed a byte such as 0xff would be negative and pass the
    // ASCII test below.
    auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x80) {
      switch (byte) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            AppendEscapedHex(out, 'x', byte, 2);
          } else {
            out.push_back(static_cast<char>(byte));
          }
      }
      text.remove_prefix(1);
      continue;
    }
    Utf8Char c = DecodeUtf8(text);
    // Only the first byte of a bad sequence is escaped here; the rest is decoded afresh, so e6 97
    // z becomes \xe6\x97z.
    if (!c.code_point) {
      AppendEscapedHex(out, 'x', byte, 2);
    } else if (IsPrintableNonAscii(*c.code_point)) {
      out.append(text.substr(0, c.length));
    } else if (*c.code_point < 0x10000) {
      AppendEscapedHex(out, 'u', *c.code_point, 4);
    } else {
      AppendEscapedHex(out, 'U', *c.code_point, 8);
    }
    text.remove_prefix(c.length);
  }
  out.push_back('"');
  return out;
}

std::string ServerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Backslashes are not doubled, so a literal \x0a in the input and an escaped line feed look
    // alike in the result.
    if (byte < 0x20 || byte == 0x7F) {
      AppendEscapedHex(out, 'x', byte, 2);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string DisplayName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const Utf8Char c = DecodeUtf8(name);
    const std::string_view bytes = name.substr(0, c.length);
    if (c.code_point && *c.code_point >= 0x20 && *c.code_point != 0x7F &&
        !InRange(*c.code_point, 0x80, 0x9F) && !InRange(*c.code_point, 0xFFFE, 0xFFFF)) {
      out.append(bytes);
    } else {
      // Escapes the encoded bytes, not the code point: U+009B comes out as \xc2\x9b.
      for (const char byte : bytes) AppendEscapedHex(out, 'x', static_cast<unsigned char>(byte), 2);
    }
    name.remove_prefix(c.length);
  }
  return out;
}

}  // namespace s3timer::util
