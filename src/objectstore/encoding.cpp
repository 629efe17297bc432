#include "objectstore/encoding.h"

#include <array>

#include "util/quote.h"
#include "util/text.h"

namespace s3timer::objectstore {

namespace {

// Bit 0: kept in a query component; bit 1: kept in an object name.
constexpr std::array<unsigned char, 256> kKeepTable = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = 3;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 3;
  for (int c = '0'; c <= '9'; ++c) t[c] = 3;
  for (unsigned char c : {'-', '_', '.', '~'}) t[c] = 3;
  t['/'] = 2;
  return t;
}();

constexpr unsigned char kQueryKeep = 1;
constexpr unsigned char kNameKeep = 2;

void AppendEncoded(std::string& out, std::string_view text, unsigned char keep) {
  size_t escapes = 0;
  for (char c : text) escapes += (kKeepTable[static_cast<unsigned char>(c)] & keep) == 0;
  if (escapes == 0) {
    out.append(text);
    return;
  }
  size_t at = out.size();
  out.resize(at + text.size() + 2 * escapes);
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (kKeepTable[b] & keep) {
      out[at++] = c;
    } else {
      out[at++] = '%';
      out[at++] = util::kUpperHexDigits[b >> 4];
      out[at++] = util::kUpperHexDigits[b & 0x0F];
    }
  }
}

// Where the first '%' that starts no valid escape stands in text; npos when there is none.
size_t FindInvalidEscape(std::string_view text) {
  for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1)) {
    if (util::PercentEscapedByte(text, i) < 0) return i;
  }
  return std::string_view::npos;
}

// The failure of the escape at text[at]: the '%' and at most two more characters, quoted.
std::unexpected<Error> InvalidEscape(std::string_view text, size_t at) {
  return Fail("invalid URL escape " + util::Quote(text.substr(at, 3)));
}

// Writes text decoded ('+' a space, %XX its byte) to out and returns the bytes written; every
// escape in text must be valid. out may be text's own first byte: decoding only shortens, so no
// byte is written before it has been read.
size_t DecodeValid(std::string_view text, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out[n++] = ' ';
    } else if (text[i] == '%') {
      out[n++] = static_cast<char>(util::HexDigitValue(text[i + 1]) * 16 +
                                   util::HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out[n++] = text[i];
    }
  }
  return n;
}

}  // namespace

std::string EncodeObjectName(std::string_view name) {
  std::string out;
  AppendEncodedObjectName(out, name);
  return out;
}

void AppendEncodedObjectName(std::string& out, std::string_view name) {
  AppendEncoded(out, name, kNameKeep);
}

bool IsKeptInObjectName(std::string_view text) {
  for (char c : text) {
    if ((kKeepTable[static_cast<unsigned char>(c)] & kNameKeep) == 0) return false;
  }
  return true;
}

std::string EncodeQueryComponent(std::string_view text) {
  std::string out;
  AppendEncodedQueryComponent(out, text);
  return out;
}

void AppendEncodedQueryComponent(std::string& out, std::string_view text) {
  AppendEncoded(out, text, kQueryKeep);
}

bool IsEncodedQueryComponent(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (kKeepTable[c] & kQueryKeep) continue;
    // An escape as the encoder writes it: upper-case digits, of a byte that it does not keep.
    int b = util::PercentEscapedByte(text, i);
    if (b < 0 || (kKeepTable[b] & kQueryKeep) || text[i + 1] >= 'a' || text[i + 2] >= 'a') {
      return false;
    }
    i += 2;
  }
  return true;
}

std::string EncodeQuery(const QueryParameters& params) {
  std::string out;
  size_t estimate = 0;
  for (const auto& [name, values] : params) {
    for (const auto& value : values) estimate += name.size() + value.size() + 2;
  }
  out.reserve(estimate + estimate / 4);
  for (const auto& [name, values] : params) {
    for (const auto& value : values) {
      if (!out.empty()) out.push_back('&');
      AppendEncodedQueryComponent(out, name);
      out.push_back('=');
      AppendEncodedQueryComponent(out, value);
    }
  }
  return out;
}

Result<std::string> DecodeQueryComponent(std::string_view text) {
  if (const size_t bad = FindInvalidEscape(text); bad != std::string_view::npos) {
    return InvalidEscape(text, bad);
  }
  std::string out;
  out.resize_and_overwrite(text.size(),
                           [text](char* data, size_t) { return DecodeValid(text, data); });
  return out;
}

QueryParameters ParseQuery(std::string_view query) {
  QueryParameters params;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto name = DecodeQueryComponent(pair.substr(0, eq));
    if (!name) continue;
    auto value = DecodeQueryComponent(eq == std::string_view::npos ? std::string_view()
                                                                   : pair.substr(eq + 1));
    if (!value) continue;
    params[std::move(*name)].push_back(std::move(*value));
  }
  return params;
}

std::string_view NameDecoder::DecodeInPlace(std::string_view text) {
  // Every escape is checked before a byte is written, so that a name that fails stays as it was.
  if (const size_t bad = FindInvalidEscape(text); bad != std::string_view::npos) {
    if (!undecodable_) undecodable_ = InvalidEscape(text, bad).error();
    return text;
  }
  char* out = const_cast<char*>(text.data());  // the page's own bytes, which the page owns
  return std::string_view(out, DecodeValid(text, out));
}

}  // namespace s3timer::objectstore
