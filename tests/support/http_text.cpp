/*
 * Parses an HTTP head line by line into a start line and headers, then works out from such headers
 * where the body ends.
 */
#include "support/http_text.h"

#include <cerrno>
#include <cstdlib>

namespace s3timer::test_support {

std::optional<MessageHead> ParseMessageHead(std::string_view text) {
  MessageHead head;
  size_t eol = text.find("\r\n");
  head.start_line = std::string(text.substr(0, eol));
  // With no CRLF left, the rest of the text is the line; eol + 2 would wrap around to 1 there.
  text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 2);
  while (!text.empty()) {
    eol = text.find("\r\n");
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 2);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    head.headers.emplace_back(std::string(TrimSpaces(line.substr(0, colon))),
                              std::string(TrimSpaces(line.substr(colon + 1))));
  }
  return head;
}

std::optional<BodyFraming> FramingOf(const HeaderList& headers, bool is_answer) {
  using Kind = BodyFraming::Kind;
  // Chunked is looked for first, so it wins over a Content-Length sent beside it.
  if (const std::string* te = FindIn(headers, "Transfer-Encoding");
      te != nullptr && ContainsIgnoreCase(*te, "chunked")) {
    return BodyFraming{Kind::kChunked, 0};
  }
  if (const std::string* cl = FindIn(headers, "Content-Length")) {
    char* end = nullptr;
    // strtoull signals overflow through errno, which it does not clear on success. A value like
    // "12x" leaves end at the x and is refused.
    errno = 0;
    const unsigned long long n = std::strtoull(cl->c_str(), &end, 10);
    if (errno != 0 || end == cl->c_str() || *end != '\0') return std::nullopt;
    return n == 0 ? BodyFraming{Kind::kNone, 0}
                  : BodyFraming{Kind::kLength, static_cast<size_t>(n)};
  }
  return BodyFraming{is_answer ? Kind::kToClose : Kind::kNone, 0};
}

}  // namespace s3timer::test_support
