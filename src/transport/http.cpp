/*
 * Looks up, replaces and formats without regard to header-name case, and words the failure of a
 * short body.
 */
#include "transport/http.h"

#include "util/text.h"

namespace s3timer::transport {

const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (util::EqualsIgnoreCase(h.name, name)) return &h.value;
  }
  return nullptr;
}

// The view points into `headers`, so a change to that list may leave it dangling.
std::string_view HeaderValue(const Headers& headers, std::string_view name) {
  const std::string* value = FindHeader(headers, name);
  return value == nullptr ? std::string_view() : std::string_view(*value);
}

std::string ShortBodyText(int64_t declared, int64_t got) {
  std::string text = "http: ContentLength=";
  util::AppendDecimal(text, declared);
  text += " with Body length ";
  util::AppendDecimal(text, got);
  return text;
}

void SetHeader(Headers& headers, std::string_view name, std::string value) {
  // Every spelling goes first; the new entry then joins the end, even when it replaces one.
  std::erase_if(headers, [&](const Header& h) { return util::EqualsIgnoreCase(h.name, name); });
  headers.push_back({std::string(name), std::move(value)});
}

}  // namespace s3timer::transport
