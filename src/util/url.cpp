#include "util/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>

#include "util/quote.h"
#include "util/text.h"

namespace s3timer::util {

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  // The longest IPv6 text, an IPv4 tail included, is shorter than this; a NUL would end the
  // text early for inet_pton.
  char buffer[INET6_ADDRSTRLEN + 1];
  if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  IpAddress out;
  if (inet_pton(AF_INET, buffer, out.bytes.data()) == 1) return out;
  if (inet_pton(AF_INET6, buffer, out.bytes.data()) != 1) return std::nullopt;
  out.v6 = true;
  return out;
}

namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c); }

bool IsControl(char c) {
  auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// The reason for a '%' at `at` that does not start a valid escape: the sign and up to two bytes.
std::unexpected<Error> BadEscape(std::string_view text, size_t at) {
  return Fail("invalid URL escape " + Quote(text.substr(at, 3)));
}

// Checks every percent escape of a component that allows any escaped byte.
Status CheckEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (PercentEscapedByte(text, i) < 0) {
      return BadEscape(text, i);
    }
    i += 2;
  }
  return {};
}

// The unreserved characters and sub-delimiters of RFC 3986, and the colon: what a host, a path
// and user information all may carry as they are.
bool IsCommonUrlChar(char c) {
  if (IsAlnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
      return true;
    default:
      return false;
  }
}

// ASCII characters a host (with its port and IPv6 brackets) may hold as they are.
bool IsHostChar(char c) {
  return IsCommonUrlChar(c) || c == '[' || c == ']' || c == '<' || c == '>' || c == '"';
}

// Checks the characters and escapes of a host. A host may escape only non-ASCII bytes, apart
// from "%25" (the escaped percent sign that introduces an IPv6 zone); inside a zone any escape
// goes.
Status CheckHostText(std::string_view host, bool zone) {
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '%') {
      if (PercentEscapedByte(host, i) < 0) {
        return BadEscape(host, i);
      }
      if (!zone && HexDigitValue(host[i + 1]) < 8 && host.substr(i, 3) != "%25") {
        return BadEscape(host, i);
      }
      i += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80 && !IsHostChar(c)) {
      return Fail("invalid character " + Quote(host.substr(i, 1)) + " in host name");
    }
  }
  return {};
}

// ":" followed by decimal digits only, or nothing at all.
bool IsValidOptionalPort(std::string_view colon_port) {
  if (colon_port.empty()) return true;
  if (colon_port[0] != ':') return false;
  for (char c : colon_port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::unexpected<Error> BadPort(std::string_view colon_port) {
  return Fail("invalid port " + Quote(colon_port) + " after host");
}

Status CheckHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!IsValidOptionalPort(colon_port)) return BadPort(colon_port);
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      if (auto s = CheckHostText(host.substr(0, zone), false); !s) return s;
      if (auto s = CheckHostText(host.substr(zone, close - zone), true); !s) return s;
      return CheckHostText(host.substr(close), false);
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!IsValidOptionalPort(colon_port)) return BadPort(colon_port);
  }
  return CheckHostText(host, false);
}

bool IsUserinfoChar(char c) { return IsCommonUrlChar(c) || c == '%' || c == '@'; }

// Bytes a path may carry as they are: the path characters of RFC 3986, the escapes, and the
// brackets, which clients commonly leave alone.
bool IsPathChar(char c) {
  return IsCommonUrlChar(c) || c == '@' || c == '/' || c == '%' || c == '[' || c == ']';
}

// The path as it goes on the wire: existing escapes are kept, and any byte that a request line
// cannot carry in a path (a space, a non-ASCII byte, ...) is escaped, so that a path taken from a
// Location header can be sent as it is.
std::string PathForWire(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (IsPathChar(c)) {
      out.push_back(c);
    } else {
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kUpperHexDigits[b >> 4]);
      out.push_back(kUpperHexDigits[b & 0x0F]);
    }
  }
  return out;
}

// A URL reference as RFC 3986 section 4.1 has it, fragment dropped.
struct Reference {
  std::optional<std::string> scheme;
  std::optional<std::string> host;  // set when an authority ("//...") is given
  std::string path;
  std::optional<std::string> query;
};

// Splits off a scheme when the text starts with one. A text whose first character cannot start a
// scheme, or that holds a character a scheme cannot hold before its first colon, has none.
Result<std::optional<std::string_view>> SplitScheme(std::string_view& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (IsAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::nullopt;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      std::string_view scheme = text.substr(0, i);
      text.remove_prefix(i + 1);
      return scheme;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

Result<Reference> ParseReference(std::string_view text) {
  for (char c : text) {
    if (IsControl(c)) return Fail("invalid control character in URL");
  }
  Reference ref;
  std::string_view fragment;
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  auto scheme = SplitScheme(text);
  if (!scheme) return std::unexpected(scheme.error());
  if (*scheme) ref.scheme = ToLowerAscii(**scheme);

  if (size_t question = text.find('?'); question != std::string_view::npos) {
    ref.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (!text.starts_with('/')) {
    // A rootless path after a scheme ("mailto:x") names no host this client could talk to.
    if (ref.scheme) return Fail("missing authority in URL");
    if (text.substr(0, text.find('/')).find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }
  // Without a scheme, "///x" is a path rather than an empty authority.
  if (text.starts_with("//") && (ref.scheme || !text.starts_with("///"))) {
    std::string_view authority = text.substr(2);
    size_t slash = authority.find('/');
    text = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);

    size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (auto s = CheckHost(host); !s) return std::unexpected(s.error());
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      for (char c : userinfo) {
        if (!IsUserinfoChar(c)) return Fail("invalid userinfo");
      }
      if (auto s = CheckEscapes(userinfo); !s) return std::unexpected(s.error());
    }
    ref.host = std::string(host);
  }
  if (auto s = CheckEscapes(text); !s) return std::unexpected(s.error());
  if (auto s = CheckEscapes(fragment); !s) return std::unexpected(s.error());
  ref.path = PathForWire(text);
  return ref;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      if (in == "/..") {
        in = "/";
      } else {
        in.remove_prefix(3);
      }
      size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t next = in.find('/', 1);
      std::string_view segment = in.substr(0, next);
      out.append(segment);
      in.remove_prefix(segment.size());
    }
  }
  return out;
}

// RFC 3986 section 5.2.3.
std::string MergePaths(const Url& base, std::string_view ref_path) {
  if (base.path.empty()) return "/" + std::string(ref_path);
  size_t last = base.path.rfind('/');
  if (last == std::string::npos) return std::string(ref_path);
  return base.path.substr(0, last + 1) + std::string(ref_path);
}

// Splits host into name and port the way Hostname() and Port() see it.
std::pair<std::string_view, std::string_view> SplitHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (size_t colon = host.rfind(':');
      colon != std::string_view::npos && IsValidOptionalPort(host.substr(colon))) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  return {name, port};
}

}  // namespace

std::string_view Url::Hostname() const { return SplitHost(host).first; }

std::string_view Url::Port() const { return SplitHost(host).second; }

std::string_view Url::PortOrDefault() const {
  std::string_view port = Port();
  return port.empty() ? DefaultPort(scheme) : port;
}

std::string_view DefaultPort(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

bool IsSubdomainOf(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool IsDomainOrSubdomainOf(std::string_view host, std::string_view domain) {
  return host == domain || IsSubdomainOf(host, domain);
}

std::string Url::ToString() const {
  std::string out;
  out.reserve(scheme.size() + 3 + host.size() + path.size() + query.size() + 2);
  out.append(scheme).append("://").append(host);
  if (!path.empty() && path[0] != '/') out.push_back('/');
  out.append(path);
  if (!query.empty()) out.append("?").append(query);
  return out;
}

Result<Url> ParseUrl(std::string_view text) {
  auto ref = ParseReference(text);
  if (!ref) return std::unexpected(ref.error());
  if (!ref->scheme) return Fail("missing protocol scheme");
  if (!ref->host) return Fail("missing authority in URL");
  return Url{std::move(*ref->scheme), std::move(*ref->host), std::move(ref->path),
             ref->query.value_or(std::string())};
}

Result<Url> ResolveReference(const Url& base, std::string_view reference) {
  auto parsed = ParseReference(reference);
  if (!parsed) return std::unexpected(parsed.error());
  Reference& ref = *parsed;
  Url target;
  target.query = ref.query.value_or(std::string());
  if (ref.scheme || ref.host) {
    target.scheme = ref.scheme ? std::move(*ref.scheme) : base.scheme;
    target.host = ref.host.value_or(std::string());
    target.path = RemoveDotSegments(ref.path);
    return target;
  }
  target.scheme = base.scheme;
  target.host = base.host;
  if (ref.path.empty()) {
    target.path = base.path;
    if (!ref.query) target.query = base.query;
  } else if (ref.path[0] == '/') {
    target.path = RemoveDotSegments(ref.path);
  } else {
    target.path = RemoveDotSegments(MergePaths(base, ref.path));
  }
  return target;
}

}  // namespace s3timer::util
