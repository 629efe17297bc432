// Text helpers that the test servers share for reading HTTP heads.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/text.h"

namespace s3timer::testing {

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

}  // namespace s3timer::testing
