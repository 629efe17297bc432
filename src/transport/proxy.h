// The proxy that the default transport uses for a request, chosen from the proxy variables of the
// environment (HTTPS_PROXY, HTTP_PROXY, NO_PROXY, each also in lower case, and REQUEST_METHOD).
//
// The environment is read once, when the choice is made; after that a ProxyChoice is an immutable
// value, and its const methods are safe to call from any number of threads at once.
//
// The rules:
// - An https target takes HTTPS_PROXY, an http target HTTP_PROXY; other schemes go direct. The
//   upper-case variable wins; the lower-case one is used when the upper-case one is unset or
//   empty. NO_PROXY and no_proxy follow the same precedence.
// - "localhost", any name under ".localhost", 127.0.0.0/8 and ::1 are always reached directly.
// - NO_PROXY is a comma-separated list; blanks around entries are ignored and entries compare
//   without regard to case. "*" exempts every target. "example.com" exempts that host and every
//   name under it; ".example.com" (or "*.example.com") exempts only the names under it. An IP
//   address exempts that address, a CIDR range ("10.0.0.0/8", "fc00::/7") every address in it;
//   addresses match only targets written as addresses, since no name is resolved here. An entry
//   may end in ":port" ("[v6]:port" for IPv6), and then exempts the target on that port alone; a
//   target without a port has its scheme's default (80 or 443).
// - A proxy value with the scheme http, https, socks5 or socks5h is used as given; any other
//   value ("proxy.local:3128") is the address of an http proxy and gets "http://" in front.
//   A value that does not make a usable proxy address fails the request rather than sending it
//   directly, since silently bypassing a proxy the user configured is the unsafe outcome.
// - In a CGI environment (REQUEST_METHOD non-empty) the HTTP_PROXY variable may have been set by
//   the remote client through a "Proxy:" request header, so an http target that would be sent
//   through it fails instead. The lower-case http_proxy cannot be set that way and still works.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/env.h"
#include "util/error.h"
#include "util/url.h"

namespace s3timer::transport {

using util::EnvLookup;

// A proxy value or URL as texts may show it: the password of its user information, if any,
// replaced by "xxxxx"; the user name stays.
std::string HidePassword(std::string_view value);

// A proxy URL as libcurl is handed it: the address without the user information, and the user
// and password that it named, percent-decoded, which go to libcurl through options of their own.
// libcurl quotes a proxy value it refuses in its own text, so a password inside the URL would
// reach the user's screen.
struct ProxyLogin {
  std::string address;  // the URL less "user:password@"; the whole URL when it names no user
  bool names_user = false;
  std::string user;
  std::string password;  // "" also when the URL gives none ("http://user@proxy:3128")
  // "Basic base64(user:password)", sent to an HTTP proxy with absolute-form requests; "" when
  // the URL names no user.
  std::string basic_authorization;
};
// The user information runs from the scheme's "://" to the last '@' before the first '/', '?'
// or '#', where the URL parser ends the authority.
ProxyLogin SplitProxyLogin(std::string_view proxy);

// The text with every occurrence of the proxy URL shown as HidePassword shows it: for a text of
// libcurl's, which may quote a proxy value.
std::string HideProxyPassword(std::string text, std::string_view proxy);

// The proxy settings of the default transport, read once from the environment.
class ProxyChoice {
 public:
  // No proxy for anything.
  ProxyChoice() = default;

  static ProxyChoice FromEnvironment(const EnvLookup& env);

  // For a request to `target`: the proxy URL to use ("" for a direct connection), or an error
  // (the CGI refusal, an unusable proxy value). The text of the error is the cause that the
  // HTTP client reports.
  Result<std::string> ProxyFor(const util::Url& target) const;

 private:
  // An IP address; IPv4 in the first four bytes. IPv4-mapped IPv6 addresses count as IPv4.
  struct Address {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};
  };
  struct Exemption {
    enum class Kind { kDomain, kSubdomains, kRange };
    Kind kind = Kind::kDomain;
    std::string name;  // lower case, no trailing dot (kDomain, kSubdomains)
    Address network;   // kRange
    int prefix_bits = 0;
    int port = 0;  // 0: any port
  };

  static std::optional<Address> ParseAddress(std::string_view text);
  static bool InRange(const Address& address, const Exemption& range);
  // nullopt for an entry that names nothing a target could match.
  static std::optional<Exemption> ParseExemption(std::string_view entry);
  bool Exempt(std::string_view host, const Address* address, int port) const;
  // Whether a target is this machine, by a localhost name or a loopback address (`address` is
  // null for a name): never proxied.
  static bool IsLocal(std::string_view host, const Address* address);

  // The proxy URL each variable's value makes, worked out once: "" when unset, or why the value
  // cannot serve (the requests that would use it fail with that).
  Result<std::string> http_proxy_;
  Result<std::string> https_proxy_;
  bool http_proxy_from_upper_ = false;  // HTTP_PROXY itself, not http_proxy
  bool cgi_ = false;
  bool exempt_all_ = false;
  std::vector<Exemption> exemptions_;
};

}  // namespace s3timer::transport
