/*
 * Reads the run's settings through a lookup function and turns the endpoint value into a URL in
 * stages. The port is split off and the host checked, then the scheme is put in front and the
 * whole text parsed, and last come the path and the service name. The first stage that fails
 * supplies the error, so their order decides which text the user reads.
 */
#include "driver/settings.h"

#include <optional>

#include "objectstore/endpoints.h"
#include "util/quote.h"
#include "util/text.h"

namespace s3timer::driver {

namespace {

// A std::string must not be built from a null pointer, so an unset variable becomes an empty
// string, the same as one set to nothing.
std::string Value(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The host part of an address "host:port" or "[host]:port"; the port is not looked at and may be
// empty. On failure, the reason alone.
Result<std::string_view> SplitHostPort(std::string_view address) {
  const size_t last_colon = address.rfind(':');
  if (last_colon == std::string_view::npos) return Fail("missing port in address");
  std::string_view host;
  size_t open_from = 0;   // where a further '[' is unexpected
  size_t close_from = 0;  // where a further ']' is unexpected
  if (address[0] == '[') {
    const size_t end = address.find(']');
    if (end == std::string_view::npos) return Fail("missing ']' in address");
    if (end + 1 == address.size()) return Fail("missing port in address");
    // The colon right after the bracket must also be the last one: "[::1]:9:9" has a later one,
    // and "[::1]x:9" has none there.
    if (end + 1 != last_colon) {
      if (address[end + 1] == ':') return Fail("too many colons in address");
      return Fail("missing port in address");
    }
    host = address.substr(1, end - 1);
    // In "[::1]:9000" end is 4, so a second '[' is sought from index 1 and a second ']' from 5,
    // past the proper pair.
    open_from = 1;
    close_from = end + 1;
  } else {
    host = address.substr(0, last_colon);
    if (host.find(':') != std::string_view::npos) return Fail("too many colons in address");
  }
  if (address.find('[', open_from) != std::string_view::npos) {
    return Fail("unexpected '[' in address");
  }
  if (address.find(']', close_from) != std::string_view::npos) {
    return Fail("unexpected ']' in address");
  }
  return host;
}

// A loose domain-name check: it rejects only what can never be a host name in an endpoint and
// leaves label lengths, all-digit names and non-ASCII bytes to name resolution.
bool IsValidDomain(std::string_view host) {
  host = util::TrimUnicodeSpace(host);
  if (host.empty() || host.size() > 255) return false;
  if (host.front() == '-' || host.back() == '-') return false;
  if (host.front() == '_' || host.back() == '_') return false;
  if (host.front() == '.') return false;
  return host.find_first_of("`~!@#$%^&*()+={}[]|\\\"';:><?/") == std::string_view::npos;
}

}  // namespace

RunSettings ReadSettings(const EnvLookup& env) {
  RunSettings settings;
  settings.secure = env("SSL") != nullptr;
  settings.access_key_id = Value(env, "AWS_ACCESS_KEY_ID");
  settings.secret_access_key = Value(env, "AWS_SECRET_ACCESS_KEY");
  settings.region = Value(env, "REGION");
  settings.insecure = env("SSL_INSECURE") != nullptr;
  settings.endpoint = Value(env, "ENDPOINT");
  return settings;
}

Result<util::Url> CheckEndpoint(std::string_view endpoint, bool secure) {
  std::string_view host_part = endpoint;
  // Without a colon the split would fail for want of a port, so the whole text counts as the host.
  // That is why "localhost/" is refused by the host check, while "localhost:9000/" drops its slash
  // with the port and goes on to the parser.
  if (endpoint.find(':') != std::string_view::npos) {
    auto split = SplitHostPort(endpoint);
    if (!split) {
      return Fail("address " + std::string(endpoint) + ": " + split.error().text());
    }
    host_part = *split;
  }
  if (!util::ParseIpAddress(host_part) && !IsValidDomain(host_part)) {
    return Fail("Endpoint: " + std::string(endpoint) +
                " does not follow ip address or domain name standards.");
  }

  const std::string text = (secure ? "https://" : "http://") + std::string(endpoint);
  auto url = util::ParseUrl(text);
  if (!url) return Fail("parse " + util::Quote(text) + ": " + url.error().text());
  if (!url->path.empty() && url->path != "/") {
    return Fail("Endpoint url cannot have fully qualified paths.");
  }

  if (auto misnamed = objectstore::FindMisnamedService(url->host)) {
    return Fail(std::string(misnamed->service) + " endpoint should be '" +
                std::string(misnamed->canonical_host) + "'.");
  }
  return url;
}

}  // namespace s3timer::driver
