// The proxy choice from a fuzzed environment, and the password hiding of what a failure shows.
//
// Input: the first line is the request's target URL; each further line is NAME=value, an entry
// of the environment (a later entry of the same name wins).
#include <arpa/inet.h>

#include <map>
#include <string>

#include "fuzz_check.h"
#include "transport/proxy.h"
#include "util/url.h"

using namespace s3timer;

namespace {

void CheckHidden(std::string_view value) {
  const std::string hidden = transport::HidePassword(value);
  FUZZ_CHECK(transport::HidePassword(hidden) == hidden, hidden);
  FUZZ_CHECK(hidden.size() <= value.size() + 5, hidden);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> lines = fuzz::Lines(fuzz::AsText(data, size));
  std::map<std::string, std::string, std::less<>> environment;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t equals = lines[i].find('=');
    if (equals == std::string_view::npos) continue;
    std::string value(lines[i].substr(equals + 1));
    CheckHidden(value);
    environment[std::string(lines[i].substr(0, equals))] = std::move(value);
  }
  const auto choice = transport::ProxyChoice::FromEnvironment([&](const char* name) -> const char* {
    const auto it = environment.find(std::string_view(name));
    return it == environment.end() ? nullptr : it->second.c_str();
  });

  const auto target = util::ParseUrl(lines[0]);
  if (!target) return 0;
  const auto proxy = choice.ProxyFor(*target);
  if (!proxy) {
    FUZZ_CHECK(!proxy.error().text().empty(), "an error without a text");
    return 0;
  }
  if (proxy->empty()) return 0;
  // A proxy is used only for the two schemes it serves, and never for a loopback target.
  FUZZ_CHECK(target->scheme == "http" || target->scheme == "https", *proxy);
  const std::string_view host = target->Hostname();
  unsigned char v4[4];
  const std::string name(host);
  const bool loopback = name == "localhost" || name.ends_with(".localhost") || name == "::1" ||
                        (inet_pton(AF_INET, name.c_str(), v4) == 1 && v4[0] == 127);
  FUZZ_CHECK(!loopback, "proxy " + *proxy + " for " + target->ToString());
  const auto url = util::ParseUrl(*proxy);
  FUZZ_CHECK(url, "unusable proxy " + *proxy);
  FUZZ_CHECK(url->scheme == "http" || url->scheme == "https" || url->scheme == "socks5" ||
                 url->scheme == "socks5h",
             *proxy);
  FUZZ_CHECK(!url->Hostname().empty(), *proxy);
  CheckHidden(*proxy);
  return 0;
}
