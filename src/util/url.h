// URLs as the client forms, sends and receives them (RFC 3986, the parts an HTTP client uses).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace s3timer::util {

struct Url {
  std::string scheme;  // lower case: "http" or "https"
  std::string host;    // host with ":port" when one is given; an IPv6 literal keeps its brackets
  std::string path;    // as sent, percent-escapes kept; may be empty
  std::string query;   // as sent, without the '?'; empty when there is none

  // Host without the port, brackets removed from an IPv6 literal.
  std::string_view Hostname() const;
  // The port text after the host's last colon outside brackets; empty when none is given.
  std::string_view Port() const;
  // Port(), or the scheme's default port when none is given: the port a connection goes to.
  // (A member, so that a free function of this name elsewhere cannot clash with it by ADL.)
  std::string_view PortOrDefault() const;
  std::string ToString() const;
};

// "443" for "https", "80" for any other scheme (the client speaks only http besides).
std::string_view DefaultPort(std::string_view scheme);

// Whether host is a name below domain ("a.example.com" below "example.com"; not "example.com"
// itself, nor "badexample.com"). Compared byte for byte.
bool IsSubdomainOf(std::string_view host, std::string_view domain);
// The same, or host is domain itself.
bool IsDomainOrSubdomainOf(std::string_view host, std::string_view domain);

// An IP address as text: IPv4 in dotted decimal or IPv6 in its text form, without brackets or
// a zone ("%eth0"), as inet_pton reads them. The bytes are in network order; IPv4 fills the
// first four.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
};
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// Parses an absolute URL. On failure the error text is the parser's reason alone, in the form
// the endpoint check shows behind "parse <quoted URL>: ", for example
//   invalid port ":abc" after host
//   invalid character " " in host name
//   invalid URL escape "%zz"
Result<Url> ParseUrl(std::string_view text);

// Resolves a reference (a Location header) against a base URL, RFC 3986 section 5.
Result<Url> ResolveReference(const Url& base, std::string_view reference);

}  // namespace s3timer::util
