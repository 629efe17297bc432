#include "transport/redirects.h"

#include "transport/header_names.h"
#include "util/quote.h"
#include "util/text.h"
#include "util/url.h"

namespace s3timer::transport {

namespace {

bool IsCredentialHeader(std::string_view name) {
  return util::EqualsIgnoreCase(name, kAuthorizationHeader) ||
         util::EqualsIgnoreCase(name, kWwwAuthenticateHeader) ||
         util::EqualsIgnoreCase(name, kCookieHeader) ||
         util::EqualsIgnoreCase(name, kCookie2Header);
}

}  // namespace

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool MayCarryCredentials(const util::Url& from, const util::Url& to) {
  if (from.PortOrDefault() != to.PortOrDefault()) return false;
  const std::string a = util::ToLowerAscii(from.Hostname());
  const std::string b = util::ToLowerAscii(to.Hostname());
  return util::IsDomainOrSubdomainOf(b, a);
}

RedirectStep NextRedirect(int status, const std::string* location, const Request& first,
                          const Request& previous, const std::string& previous_url) {
  RedirectStep step;
  const bool keeps_method = status == 307 || status == 308;
  if (location == nullptr) {
    if (keeps_method) return step;
    step.kind = RedirectStep::Kind::kFail;
    step.failure = util::Decimal(status) + " response missing Location header";
    return step;
  }
  auto target = util::ResolveReference(previous.url, *location);
  if (!target) {
    step.kind = RedirectStep::Kind::kFail;
    step.failure = "failed to parse Location header " + util::Quote(*location) + ": parse " +
                   util::Quote(*location) + ": " + target.error().text();
    return step;
  }
  // A body cannot be produced a second time: such a request gets the redirect as its answer.
  if (keeps_method && previous.has_body()) return step;
  // Nor may an upload or a deletion turn into a GET: the GET's answer would pass for theirs.
  if (!keeps_method && previous.method != "GET" && previous.method != "HEAD") return step;

  step.kind = RedirectStep::Kind::kFollow;
  Request& next = step.next;
  next.method = previous.method;  // a GET or a HEAD, or kept by a 307 or 308
  next.url = std::move(*target);
  next.names_host = false;
  const bool carry_credentials = MayCarryCredentials(previous.url, next.url);
  for (const Header& h : first.headers) {
    if (!carry_credentials && IsCredentialHeader(h.name)) continue;
    next.headers.push_back(h);
  }
  if (!(previous.url.scheme == "https" && next.url.scheme == "http")) {
    SetHeader(next.headers, "Referer", previous_url);
  }
  return step;
}

}  // namespace s3timer::transport
