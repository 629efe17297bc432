// Text helpers that the test servers share for reading HTTP heads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/text.h"

namespace s3timer::test_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (util::EqualsIgnoreCase(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

// Spaces and tabs around a header value.
inline std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The first value of a header, its name compared without regard to case; nullptr when absent.
inline const std::string* FindIn(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (util::EqualsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

// A message head split into its start line and its header fields, names and values trimmed of
// spaces and tabs. `text` runs through the head's empty line (or stops short of it). nullopt
// when a field line has no colon.
struct MessageHead {
  std::string start_line;
  HeaderList headers;
};
std::optional<MessageHead> ParseMessageHead(std::string_view text);

// How a message's body is framed, as its head tells: chunks, a length, or, for an answer with
// neither, the bytes up to the close (a request with neither has no body).
struct BodyFraming {
  enum class Kind { kNone, kLength, kChunked, kToClose };
  Kind kind = Kind::kNone;
  size_t length = 0;  // kLength
};
// nullopt when a Content-Length is no decimal number.
std::optional<BodyFraming> FramingOf(const HeaderList& headers, bool is_answer);

}  // namespace s3timer::test_support
