#include "transport/proxy.h"

#include <cstring>
#include <string_view>

#include "util/quote.h"
#include "util/text.h"

namespace s3timer::transport {

namespace {

// The value of the first of the two variables that is set and non-empty; "" when neither is.
std::string Pick(const EnvLookup& env, const char* upper, const char* lower,
                 bool* from_upper = nullptr) {
  if (from_upper != nullptr) *from_upper = false;
  if (const char* value = env(upper); value != nullptr && *value != '\0') {
    if (from_upper != nullptr) *from_upper = true;
    return value;
  }
  if (const char* value = env(lower); value != nullptr && *value != '\0') return value;
  return "";
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A port number 1..65535; 0 when the text is not one.
int ParsePort(std::string_view text) {
  if (!IsDigits(text) || text.size() > 5) return 0;
  int port = 0;
  for (char c : text) port = port * 10 + (c - '0');
  return port <= 65535 ? port : 0;
}

std::string_view StripTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// The host without an IPv6 literal's zone ("fe80::1%eth0" gives "fe80::1").
std::string_view WithoutZone(std::string_view host) { return host.substr(0, host.find('%')); }

// The target's port, its scheme's default when the URL names none.
int TargetPort(const util::Url& target, bool https) {
  const int port = ParsePort(target.Port());
  return port != 0 ? port : (https ? 443 : 80);
}

// Why a value cannot serve as a proxy address; empty when it can. `out` gets the proxy URL.
std::string ProxyAddressProblem(const std::string& value, std::string& out) {
  if (auto url = util::ParseUrl(value); url.has_value()) {
    const std::string& scheme = url->scheme;
    if ((scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h") &&
        !url->Hostname().empty()) {
      // ParseUrl splits at the first colon, so the scheme is the value's first bytes; keep the
      // rest (user info included) exactly as given.
      out = scheme + value.substr(scheme.size());
      return {};
    }
  }
  std::string candidate = "http://" + value;
  auto url = util::ParseUrl(candidate);
  std::string reason;
  if (!url.has_value()) {
    reason = url.error().text();
  } else if (url->Hostname().empty()) {
    reason = "no host";
  } else if (url->host.back() == ':' || (!url->path.empty() && url->path != "/") ||
             !url->query.empty()) {
    // "ftp://host" and the like end up here: after "http://" they name a host "ftp:" and a
    // path, which is no proxy address at all.
    reason = "not a host and port";
  }
  out = std::move(candidate);
  return reason;
}

// The proxy URL for a value of a proxy variable, or the reason it cannot serve as one. The text
// never shows a password: the parser's reason could quote a piece of one (a '#' or '/' in it
// ends the host early), so it is worked out again on the value with its password hidden.
Result<std::string> ProxyUrlFromValue(const std::string& value) {
  std::string url;
  std::string reason = ProxyAddressProblem(value, url);
  if (reason.empty()) return url;
  const std::string shown = HidePassword(value);
  if (shown != value) {
    std::string unused;
    reason = ProxyAddressProblem(shown, unused);
    if (reason.empty()) reason = "invalid user information";
  }
  return Fail("invalid proxy address " + util::Quote(shown) + ": " + reason);
}

}  // namespace

std::string HidePassword(std::string_view value) {
  // The user information runs to the last '@': a password may hold '@', '/' or '#' itself.
  const size_t scheme_end = value.find("://");
  const size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const size_t at = value.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(value);
  const size_t colon = value.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(value);
  return std::string(value.substr(0, colon + 1)) + "xxxxx" + std::string(value.substr(at));
}

ProxyLogin SplitProxyLogin(std::string_view proxy) {
  ProxyLogin login;
  login.address = std::string(proxy);
  const size_t scheme_end = proxy.find("://");
  if (scheme_end == std::string_view::npos) return login;
  const size_t start = scheme_end + 3;
  const std::string_view authority = proxy.substr(start, proxy.find_first_of("/?#", start) - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return login;
  const std::string_view userinfo = authority.substr(0, at);
  const size_t colon = userinfo.find(':');
  login.names_user = true;
  login.user = util::PercentDecode(userinfo.substr(0, colon));
  if (colon != std::string_view::npos)
    login.password = util::PercentDecode(userinfo.substr(colon + 1));
  login.address = std::string(proxy.substr(0, start)) + std::string(proxy.substr(start + at + 1));
  login.basic_authorization = "Basic " + util::Base64(login.user + ":" + login.password);
  return login;
}

std::string HideProxyPassword(std::string text, std::string_view proxy) {
  if (proxy.empty()) return text;
  const std::string shown = HidePassword(proxy);
  if (shown == proxy) return text;
  for (size_t at = text.find(proxy); at != std::string::npos;
       at = text.find(proxy, at + shown.size())) {
    text.replace(at, proxy.size(), shown);
  }
  return text;
}

std::optional<ProxyChoice::Address> ProxyChoice::ParseAddress(std::string_view text) {
  const std::optional<util::IpAddress> parsed = util::ParseIpAddress(text);
  if (!parsed) return std::nullopt;
  Address out;
  out.bytes = parsed->bytes;
  if (!parsed->v6) return out;
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(out.bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
    std::memmove(out.bytes.data(), out.bytes.data() + 12, 4);
    std::memset(out.bytes.data() + 4, 0, 12);
    return out;
  }
  out.v6 = true;
  return out;
}

bool ProxyChoice::InRange(const Address& address, const Exemption& range) {
  if (address.v6 != range.network.v6) return false;
  int bits = range.prefix_bits;
  size_t i = 0;
  for (; bits >= 8; bits -= 8, ++i) {
    if (address.bytes[i] != range.network.bytes[i]) return false;
  }
  if (bits == 0) return true;
  auto mask = static_cast<uint8_t>(0xff << (8 - bits));
  return (address.bytes[i] & mask) == (range.network.bytes[i] & mask);
}

std::optional<ProxyChoice::Exemption> ProxyChoice::ParseExemption(std::string_view entry) {
  std::string lower = util::ToLowerAscii(entry);
  std::string_view text = lower;
  Exemption out;

  // Split off a port: "[v6]:port", "name:port", "v4:port". More than one colon without
  // brackets is a bare IPv6 address or range, which carries no port.
  std::string_view host = text;
  bool bracketed = false;
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':') || (out.port = ParsePort(rest.substr(1))) == 0)
        return std::nullopt;
    }
    bracketed = true;
  } else if (size_t colon = text.find(':'); colon != std::string_view::npos &&
                                            text.find(':', colon + 1) == std::string_view::npos) {
    host = text.substr(0, colon);
    if ((out.port = ParsePort(text.substr(colon + 1))) == 0) return std::nullopt;
  }

  size_t slash = host.find('/');
  if (slash != std::string_view::npos) {
    const auto network = ParseAddress(host.substr(0, slash));
    if (!network) return std::nullopt;
    out.network = *network;
    std::string_view bits = host.substr(slash + 1);
    int max_bits = out.network.v6 ? 128 : 32;
    if (!IsDigits(bits) || bits.size() > 3) return std::nullopt;
    out.prefix_bits = 0;
    for (char c : bits) out.prefix_bits = out.prefix_bits * 10 + (c - '0');
    if (out.prefix_bits > max_bits) return std::nullopt;
    out.kind = Exemption::Kind::kRange;
    return out;
  }
  if (const auto address = ParseAddress(host)) {
    out.network = *address;
    out.prefix_bits = out.network.v6 ? 128 : 32;
    out.kind = Exemption::Kind::kRange;
    return out;
  }
  if (bracketed) return std::nullopt;

  out.kind = Exemption::Kind::kDomain;
  if (host.starts_with("*.")) {
    host.remove_prefix(2);
    out.kind = Exemption::Kind::kSubdomains;
  } else if (host.starts_with('.')) {
    host.remove_prefix(1);
    out.kind = Exemption::Kind::kSubdomains;
  }
  host = StripTrailingDot(host);
  if (host.empty()) return std::nullopt;
  out.name = std::string(host);
  return out;
}

ProxyChoice ProxyChoice::FromEnvironment(const EnvLookup& env) {
  ProxyChoice choice;
  const auto url_of = [](const std::string& value) -> Result<std::string> {
    if (value.empty()) return std::string();
    return ProxyUrlFromValue(value);
  };
  choice.https_proxy_ = url_of(Pick(env, "HTTPS_PROXY", "https_proxy"));
  choice.http_proxy_ =
      url_of(Pick(env, "HTTP_PROXY", "http_proxy", &choice.http_proxy_from_upper_));
  const char* method = env("REQUEST_METHOD");
  choice.cgi_ = method != nullptr && *method != '\0';

  std::string no_proxy = Pick(env, "NO_PROXY", "no_proxy");
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = util::TrimAsciiSpace(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") {
      choice.exempt_all_ = true;
      continue;
    }
    // An entry that names nothing this can match (a bad range, a bad port) is skipped, like
    // any other entry that matches no target.
    if (auto exemption = ParseExemption(entry)) choice.exemptions_.push_back(std::move(*exemption));
  }
  return choice;
}

bool ProxyChoice::Exempt(std::string_view host, const Address* address, int port) const {
  if (exempt_all_) return true;
  for (const Exemption& e : exemptions_) {
    if (e.port != 0 && e.port != port) continue;
    switch (e.kind) {
      case Exemption::Kind::kRange:
        if (address != nullptr && InRange(*address, e)) return true;
        break;
      case Exemption::Kind::kDomain:
        if (address == nullptr && util::IsDomainOrSubdomainOf(host, e.name)) return true;
        break;
      case Exemption::Kind::kSubdomains:
        if (address == nullptr && util::IsSubdomainOf(host, e.name)) return true;
        break;
    }
  }
  return false;
}

bool ProxyChoice::IsLocal(std::string_view host, const Address* address) {
  if (util::IsDomainOrSubdomainOf(host, "localhost")) return true;
  if (address == nullptr) return false;
  return address->v6 ? address->bytes ==
                           std::array<uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}
                     : address->bytes[0] == 127;
}

Result<std::string> ProxyChoice::ProxyFor(const util::Url& target) const {
  const bool https = target.scheme == "https";
  if (!https && target.scheme != "http") return std::string();
  const std::string host = util::ToLowerAscii(StripTrailingDot(target.Hostname()));
  const std::optional<Address> parsed = ParseAddress(WithoutZone(host));
  const Address* address = parsed ? &*parsed : nullptr;
  if (IsLocal(host, address)) return std::string();

  const Result<std::string>& proxy = https ? https_proxy_ : http_proxy_;
  if (proxy && proxy->empty()) return std::string();
  if (Exempt(host, address, TargetPort(target, https))) return std::string();
  if (!https && cgi_ && http_proxy_from_upper_) {
    return Fail("refusing to use HTTP_PROXY in a CGI environment (REQUEST_METHOD is set)");
  }
  return proxy;
}

}  // namespace s3timer::transport
