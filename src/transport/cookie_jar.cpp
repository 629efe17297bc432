#include "transport/cookie_jar.h"

#include <libpsl.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/text.h"
#include "util/time_format.h"
#include "util/url.h"

namespace s3timer::transport {

namespace {

using WallClock = CookieJar::WallClock;
// Expiry times in milliseconds: fine enough for Max-Age, and wide enough for any cookie date
// (the clock's own nanoseconds end in 2262, cookie dates run to 9999).
using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

constexpr size_t kMaxCookieBytes = 4096;
constexpr size_t kMaxCookiesPerDomain = 50;
constexpr size_t kMaxCookies = 3000;

constexpr Millis kEarliest = Millis::min();
// Max-Age beyond this is read as this (about 31 million years); it keeps now + age in range.
constexpr int64_t kMaxAgeCapSeconds = 1'000'000'000'000'000;

using util::IsAsciiDigit;
bool IsWsp(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimWsp(std::string_view s) {
  while (!s.empty() && IsWsp(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsWsp(s.back())) s.remove_suffix(1);
  return s;
}

bool HasControl(std::string_view s) {
  return std::ranges::any_of(s, [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// --- The cookie-date algorithm, RFC 6265 section 5.1.1. ---

bool IsDateDelimiter(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Takes between min and max digits from the front of s.
std::optional<int> TakeDigits(std::string_view& s, size_t min, size_t max) {
  size_t n = 0;
  int value = 0;
  while (n < max && n < s.size() && IsAsciiDigit(s[n])) value = value * 10 + (s[n++] - '0');
  if (n < min) return std::nullopt;
  s.remove_prefix(n);
  return value;
}

// A number production is followed by the end of the token or by a non-digit and anything.
bool EndsNumber(std::string_view rest) { return rest.empty() || !IsAsciiDigit(rest.front()); }

// 1*2DIGIT ( non-digit *OCTET ), or 2*4DIGIT for a year.
std::optional<int> NumberToken(std::string_view token, size_t min, size_t max) {
  auto value = TakeDigits(token, min, max);
  if (!value || !EndsNumber(token)) return std::nullopt;
  return value;
}

struct TimeOfDay {
  int hour, minute, second;
};

std::optional<TimeOfDay> TimeToken(std::string_view token) {
  auto hour = TakeDigits(token, 1, 2);
  if (!hour || !token.starts_with(':')) return std::nullopt;
  token.remove_prefix(1);
  auto minute = TakeDigits(token, 1, 2);
  if (!minute || !token.starts_with(':')) return std::nullopt;
  token.remove_prefix(1);
  auto second = TakeDigits(token, 1, 2);
  if (!second || !EndsNumber(token)) return std::nullopt;
  return TimeOfDay{*hour, *minute, *second};
}

std::optional<unsigned> MonthToken(std::string_view token) {
  if (token.size() < 3) return std::nullopt;
  for (unsigned i = 0; i < 12; ++i) {
    if (util::EqualsIgnoreCase(token.substr(0, 3), util::kMonthAbbreviations[i])) return i + 1;
  }
  return std::nullopt;
}

std::optional<Millis> ParseCookieDate(std::string_view text) {
  std::optional<TimeOfDay> time;
  std::optional<int> day, year;
  std::optional<unsigned> month;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsDateDelimiter(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsDateDelimiter(text[i])) ++i;
    std::string_view token = text.substr(start, i - start);
    if (token.empty()) break;
    // Each token fills the first field still missing that it fits, in this order.
    if (!time && (time = TimeToken(token))) continue;
    if (!day && (day = NumberToken(token, 1, 2))) continue;
    if (!month && (month = MonthToken(token))) continue;
    if (!year) year = NumberToken(token, 2, 4);
  }
  if (!time || !day || !month || !year) return std::nullopt;
  if (*year >= 70 && *year <= 99) *year += 1900;
  if (*year >= 0 && *year <= 69) *year += 2000;
  if (*day < 1 || *day > 31 || *year < 1601 || time->hour > 23 || time->minute > 59 ||
      time->second > 59) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return Millis(std::chrono::sys_days(date)) + std::chrono::hours(time->hour) +
         std::chrono::minutes(time->minute) + std::chrono::seconds(time->second);
}

// --- Parsing a Set-Cookie value, RFC 6265 section 5.2. ---

struct ParsedCookie {
  std::string name;
  std::string value;
  std::optional<Millis> expires;
  std::optional<Millis> max_age;  // already turned into a time
  std::string domain;             // lower case, one leading dot removed; empty when not given
  std::string path;               // empty for the default path
  bool secure = false;
  bool http_only = false;
};

// Max-Age as an expiry time; nullopt when the value is not a Max-Age at all.
std::optional<Millis> MaxAgeExpiry(std::string_view value, Millis now) {
  bool negative = value.starts_with('-');
  std::string_view digits = negative ? value.substr(1) : value;
  if (!util::AllAsciiDigits(digits)) return std::nullopt;
  int64_t age = 0;
  for (char c : digits) {
    age = std::min(age * 10 + (c - '0'), kMaxAgeCapSeconds);
  }
  if (negative || age == 0) return kEarliest;
  return now + std::chrono::seconds(age);
}

std::optional<ParsedCookie> ParseSetCookie(std::string_view text, Millis now) {
  size_t semicolon = text.find(';');
  std::string_view pair = text.substr(0, semicolon);
  size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view name = TrimWsp(pair.substr(0, equals));
  std::string_view value = TrimWsp(pair.substr(equals + 1));
  if (name.empty() || HasControl(name) || HasControl(value)) return std::nullopt;

  ParsedCookie cookie;
  cookie.name = name;
  cookie.value = value;
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string_view av = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    size_t eq = av.find('=');
    std::string_view attr = TrimWsp(av.substr(0, eq));
    std::string_view attr_value =
        eq == std::string_view::npos ? std::string_view() : TrimWsp(av.substr(eq + 1));
    // A later attribute of the same name overrides an earlier one.
    if (util::EqualsIgnoreCase(attr, "expires")) {
      if (auto t = ParseCookieDate(attr_value)) cookie.expires = t;
    } else if (util::EqualsIgnoreCase(attr, "max-age")) {
      if (auto t = MaxAgeExpiry(attr_value, now)) cookie.max_age = t;
    } else if (util::EqualsIgnoreCase(attr, "domain")) {
      if (attr_value.empty()) continue;
      if (attr_value.starts_with('.')) attr_value.remove_prefix(1);
      cookie.domain = util::ToLowerAscii(attr_value);
    } else if (util::EqualsIgnoreCase(attr, "path")) {
      cookie.path = attr_value.starts_with('/') ? std::string(attr_value) : std::string();
    } else if (util::EqualsIgnoreCase(attr, "secure")) {
      cookie.secure = true;
    } else if (util::EqualsIgnoreCase(attr, "httponly")) {
      cookie.http_only = true;
    }
  }
  return cookie;
}

// --- Hosts, domains and paths, RFC 6265 sections 5.1.3 and 5.1.4. ---

bool IsIpAddress(const std::string& host) {
  // A registered name cannot hold a colon, so one marks an IPv6 literal (zone and all).
  if (host.find(':') != std::string::npos) return true;
  return util::ParseIpAddress(host).has_value();
}

// Not freed: the list serves every jar until the process ends.
const psl_ctx_t* PublicSuffixList() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

bool IsPublicSuffix(const std::string& domain) {
  const psl_ctx_t* list = PublicSuffixList();
  // Without any list only a top-level name is known to be a suffix.
  if (list == nullptr) return domain.find('.') == std::string::npos;
  return psl_is_public_suffix(list, domain.c_str()) != 0;
}

std::string DefaultPath(std::string_view uri_path) {
  if (!uri_path.starts_with('/')) return "/";
  size_t last = uri_path.rfind('/');
  if (last == 0) return "/";
  return std::string(uri_path.substr(0, last));
}

bool PathMatches(std::string_view request_path, std::string_view cookie_path) {
  if (!request_path.starts_with(cookie_path)) return false;
  return request_path.size() == cookie_path.size() || cookie_path.ends_with('/') ||
         request_path[cookie_path.size()] == '/';
}

// Creation time, with the order of arrival to tell apart cookies created at the same instant.
struct CreationKey {
  WallClock::time_point time;
  uint64_t sequence;
  auto operator<=>(const CreationKey&) const = default;
};

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::optional<Millis> expiry;  // none for a session cookie
  CreationKey created;
  bool host_only;
  bool secure;
  bool http_only;
};

}  // namespace

// Cookies are grouped by domain, so that a store or a look-up touches only the few groups its host
// can match (each bounded at 50 cookies) and never the whole jar. Two ordered indexes find the
// oldest cookie and the next to expire without a scan.
struct CookieJar::State {
  std::unordered_map<std::string, std::vector<Cookie>> by_domain;
  std::map<CreationKey, std::string> by_creation;  // the domain of each cookie
  std::set<std::pair<Millis, CreationKey>> by_expiry;
  uint64_t next_sequence = 0;

  void Remove(const std::string& domain, CreationKey key) {
    auto group = by_domain.find(domain);
    if (group == by_domain.end()) return;
    auto& cookies = group->second;
    auto it = std::ranges::find(cookies, key, &Cookie::created);
    if (it == cookies.end()) return;
    if (it->expiry) by_expiry.erase({*it->expiry, key});
    if (it != cookies.end() - 1) *it = std::move(cookies.back());
    cookies.pop_back();
    if (cookies.empty()) by_domain.erase(group);
    by_creation.erase(key);
  }

  void RemoveExpired(Millis now) {
    while (!by_expiry.empty() && by_expiry.begin()->first <= now) {
      CreationKey key = by_expiry.begin()->second;
      std::string domain = by_creation.at(key);
      Remove(domain, key);
    }
  }

  void RemoveOldestOf(const std::string& domain) {
    const auto& cookies = by_domain.at(domain);
    CreationKey oldest = std::ranges::min(cookies, {}, &Cookie::created).created;
    Remove(domain, oldest);
  }

  // RFC 6265 section 5.3, steps 11 and 12, then the bounds.
  void Put(const std::string& domain, Cookie cookie, Millis now) {
    bool expired = cookie.expiry && *cookie.expiry <= now;
    auto group = by_domain.find(domain);
    if (group != by_domain.end()) {
      auto same = std::ranges::find_if(group->second, [&](const Cookie& c) {
        return c.name == cookie.name && c.path == cookie.path;
      });
      if (same != group->second.end()) {
        CreationKey key = same->created;
        if (expired) {
          Remove(domain, key);
          return;
        }
        if (same->expiry) by_expiry.erase({*same->expiry, key});
        cookie.created = key;
        if (cookie.expiry) by_expiry.emplace(*cookie.expiry, key);
        *same = std::move(cookie);
        return;
      }
    }
    if (expired) return;
    CreationKey key = cookie.created;
    if (cookie.expiry) by_expiry.emplace(*cookie.expiry, key);
    by_creation.emplace(key, domain);
    auto& cookies = by_domain[domain];
    cookies.push_back(std::move(cookie));
    if (cookies.size() > kMaxCookiesPerDomain) RemoveOldestOf(domain);
    if (by_creation.size() > kMaxCookies) {
      auto oldest = by_creation.begin();
      std::string oldest_domain = oldest->second;
      Remove(oldest_domain, oldest->first);
    }
  }
};

CookieJar::CookieJar() : state_(std::make_unique<State>()) {}

CookieJar::~CookieJar() = default;

void CookieJar::Store(const util::Url& url, std::string_view set_cookie,
                      WallClock::time_point now) {
  if (set_cookie.size() > kMaxCookieBytes) return;
  std::string host = util::ToLowerAscii(url.Hostname());
  if (host.empty()) return;
  Millis now_ms = std::chrono::floor<std::chrono::milliseconds>(now);
  auto parsed = ParseSetCookie(set_cookie, now_ms);
  if (!parsed) return;

  // RFC 6265 section 5.3, steps 5 and 6.
  std::string domain = host;
  bool host_only = true;
  if (!parsed->domain.empty()) {
    if (IsIpAddress(host)) {
      std::string_view d = parsed->domain;
      if (d.size() >= 2 && d.front() == '[' && d.back() == ']') d = d.substr(1, d.size() - 2);
      if (d != host) return;
    } else if (IsPublicSuffix(parsed->domain)) {
      if (parsed->domain != host) return;
    } else {
      if (!util::IsDomainOrSubdomainOf(host, parsed->domain)) return;
      domain = std::move(parsed->domain);
      host_only = false;
    }
  }

  Cookie cookie{
      .name = std::move(parsed->name),
      .value = std::move(parsed->value),
      .path = parsed->path.empty() ? DefaultPath(url.path) : std::move(parsed->path),
      .expiry = parsed->max_age ? parsed->max_age : parsed->expires,
      .created = {},
      .host_only = host_only,
      .secure = parsed->secure,
      .http_only = parsed->http_only,
  };

  cookie.created = {now, state_->next_sequence++};
  state_->RemoveExpired(now_ms);
  state_->Put(domain, std::move(cookie), now_ms);
}

std::string CookieJar::CookieHeader(const util::Url& url) {
  if (state_->by_domain.empty()) return {};
  return CookieHeader(url, WallClock::now());
}

std::string CookieJar::CookieHeader(const util::Url& url, WallClock::time_point now) {
  std::string host = util::ToLowerAscii(url.Hostname());
  if (host.empty()) return {};
  bool secure = url.scheme == "https";
  std::string path = url.path.starts_with('/') ? url.path : "/" + url.path;
  bool ip = IsIpAddress(host);

  state_->RemoveExpired(std::chrono::floor<std::chrono::milliseconds>(now));
  std::vector<const Cookie*> matches;
  // The host itself, then each domain above it.
  std::string_view domain = host;
  for (bool own_host = true;; own_host = false) {
    auto group = state_->by_domain.find(std::string(domain));
    if (group != state_->by_domain.end()) {
      for (const Cookie& c : group->second) {
        if (c.host_only && !own_host) continue;
        if (c.secure && !secure) continue;
        if (!PathMatches(path, c.path)) continue;
        matches.push_back(&c);
      }
    }
    size_t dot = domain.find('.');
    if (ip || dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }

  std::ranges::sort(matches, [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  std::string header;
  for (const Cookie* c : matches) {
    if (!header.empty()) header.append("; ");
    header.append(c->name).append("=").append(c->value);
  }
  return header;
}

size_t CookieJar::size() const { return state_->by_creation.size(); }

}  // namespace s3timer::transport
