// URLs from answers: a Location header resolved against the request's URL, and URL parsing.
//
// Input: the whole text is parsed as a URL; when it holds a line break, the first line is also
// taken as the base and the rest as the reference resolved against it.
#include <string>

#include "fuzz_check.h"
#include "util/url.h"

using namespace s3timer;

namespace {

std::string Show(const util::Url& u) {
  return "scheme=" + u.scheme + " host=" + u.host + " path=" + u.path + " query=" + u.query;
}

bool Same(const util::Url& a, const util::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.path == b.path && a.query == b.query;
}

// A URL that is sent must come back from its text as it was, and its path must be fit for a
// request line: nothing that would end the target or the line early.
void CheckSendable(const util::Url& url) {
  for (const char c : url.path) {
    const auto b = static_cast<unsigned char>(c);
    FUZZ_CHECK(b > 0x20 && b < 0x7F, "path unfit for the wire: " + Show(url));
  }
  FUZZ_CHECK(url.path.empty() || url.path[0] == '/', Show(url));
  const std::string text = url.ToString();
  const auto again = util::ParseUrl(text);
  FUZZ_CHECK(again, Show(url) + "\nformed " + text + "\nrefused: " + again.error().text());
  FUZZ_CHECK(Same(*again, url), Show(url) + "\nformed " + text + "\nread back " + Show(*again));
  (void)url.Hostname();
  (void)url.Port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  if (const auto url = util::ParseUrl(text)) {
    CheckSendable(*url);
  } else {
    FUZZ_CHECK(!url.error().text().empty(), "an error without a text");
  }

  const size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  const auto base = util::ParseUrl(text.substr(0, newline));
  if (!base) return 0;
  if (const auto target = util::ResolveReference(*base, text.substr(newline + 1))) {
    if (!target->host.empty()) CheckSendable(*target);
  }
  return 0;
}
