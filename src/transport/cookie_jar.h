// The cookies of the HTTP client: what the Set-Cookie headers of answers store, and the Cookie
// header that later requests carry back. The jar follows the user-agent rules of RFC 6265
// section 5 and keeps its cookies in memory only; a cookie without an expiry lives as long as the
// jar does.
//
// Choices where the RFC leaves room:
// - Hosts compare without regard to case and without the port: cookies do not isolate by port.
// - A Domain attribute that names a public suffix (the public-suffix list, private entries such
//   as "s3.amazonaws.com" included) is refused, unless it names the request host itself, which
//   then gets a host-only cookie. For an IP-address host the Domain attribute must be the address.
// - A Secure cookie goes only to https, but one set over http is still stored, as RFC 6265
//   allows; the client talks to endpoints that front both schemes.
// - A name or value holding a control character other than a tab is ignored, so that nothing
//   stored can break the request head it is sent in.
// - Bounds like a browser's: a Set-Cookie value of more than 4096 bytes (attributes included) is
//   ignored; at most 50 cookies share a domain and 3000 are held in all. Past either bound the
//   cookies created earliest are dropped first; replacing a cookie keeps its creation time, so a
//   cookie that is merely rewritten still ages. Expired cookies are dropped before any of that.
//
// Thread-compatible, as the HTTP client that owns it is: one thread uses it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/url.h"

namespace s3timer::transport {

class CookieJar {
 public:
  using WallClock = std::chrono::system_clock;

  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Stores one Set-Cookie header value received in an answer to a request for `url`. A value the
  // rules refuse is dropped without a word; an already expired cookie deletes the one it names.
  void Store(const util::Url& url, std::string_view set_cookie,
             WallClock::time_point now = WallClock::now());

  // The value of the Cookie header for a request to `url` ("a=1; b=2"): longer paths first, then
  // earlier creation. Empty when no stored cookie matches.
  std::string CookieHeader(const util::Url& url, WallClock::time_point now);
  // The same at the present time. Every request asks, and almost every run's jar stays empty:
  // that answer costs no reading of the clock.
  std::string CookieHeader(const util::Url& url);

  // Cookies held, expired ones not yet dropped included.
  size_t size() const;

 private:
  struct State;

  std::unique_ptr<State> state_;
};

}  // namespace s3timer::transport
