// The one HTTP client through which every request of the object-store client travels.
//
// libcurl makes the connections (connect-only); the client speaks HTTP/1.1 on them itself: it
// writes each request, reads the answer through a strict parser, keeps idle connections for
// reuse, follows redirects under the caller's check, and keeps the cookies of the run. The body
// of an answer is pulled: bytes move from the socket into the caller's buffer only while the
// caller reads, which keeps a download's transfer inside the call that reads it.
//
// Thread-compatible, with what it owns (connection pool, cookie jar, connections) and the answers
// it hands out: one thread uses a client, one request at a time, and nothing here takes a lock.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transport/connection_pool.h"
#include "transport/cookie_jar.h"
#include "transport/exchange.h"
#include "transport/http.h"
#include "transport/http_exchange.h"
#include "transport/proxy.h"
#include "transport/transport_settings.h"
#include "transport/trust_roots.h"
#include "util/error.h"

namespace s3timer::transport {

class HttpClient;
namespace test_support {
class HttpClientTestPeer;
}  // namespace test_support

// Decides whether a redirect is followed, and may change the request that follows it.
class RedirectCheck {
 public:
  virtual ~RedirectCheck() = default;
  // `next` is the request about to be sent; `via` holds the requests made so far in the chain,
  // the first one first. A failure ends the request with its text.
  virtual Status CheckRedirect(Request& next, const std::vector<Request>& via) = 0;
};

// The most a body read whole (ReadAll without a limit) may hold: far above any real listing page
// or bucket list, and a bound on what a server, or a small compressed answer, can make us keep.
inline constexpr size_t kMaxWholeBodyBytes = size_t{64} << 20;

// An answer whose body is read on demand. It owns the exchange it is read through (connection,
// reader, decoder). Closing it, or destroying it, drains what is left of the body (up to a
// bound; beyond it the connection is closed instead), so that the connection goes back to the
// client's pool and can carry the next request. Its exchange goes home to the client when it
// ends, so a Response must not outlive its client; the client's next request ends it, and it
// then reads as an ended body.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const { return status_; }
  // The status code and reason phrase as the status line gives them, e.g. "503 Service
  // Unavailable".
  const std::string& status_text() const { return status_text_; }
  const Headers& headers() const { return headers_; }

  // Places body bytes at the front of `out` and returns their count; 0 when the body has ended.
  // A body cut off before its declared length fails with "unexpected EOF".
  Result<size_t> Read(std::span<char> out);
  // Reads the rest of the body into `out` (appending). At most `limit` bytes are kept; the rest
  // is read and dropped. Without a limit, a body beyond kMaxWholeBodyBytes fails.
  Status ReadAll(std::string& out, size_t limit = SIZE_MAX);
  // Reads the rest of the body whole, as ReadAll without a limit does, into `out` (replacing
  // what it held), and returns where in `out` the body starts; it runs to out's end. A body that
  // has arrived whole in the receive buffer is taken as it lies there, without a copy, and then
  // follows the bytes of the answer's head; any other is read as ReadAll reads it, from 0.
  Result<size_t> ReadAllInPlace(std::string& out);
  // Ends the answer: what is left of the body is drained and discarded, and the connection goes
  // back to the client. Later reads find the body ended.
  void Close();

 private:
  friend class HttpClient;
  Response(std::unique_ptr<HttpExchange> exchange, Headers headers);
  // ReadAll's steps: one read appended to `out`, which keeps at most `keep` bytes; and, once
  // `out` holds them, what is left read and dropped (up to a bound, then the connection is
  // closed instead) or, for a body read whole, given up at once as too large.
  Result<size_t> ReadMore(std::string& out, size_t keep);
  Status DropRest(bool whole);

  std::unique_ptr<HttpExchange> exchange_;  // null once moved from
  int status_;
  std::string status_text_;
  Headers headers_;
};

class HttpClient {
 public:
  explicit HttpClient(TransportSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request, follows redirects under the redirect check, and waits for the header of
  // the answer that ends the chain. A failure to get an answer is a transport error whose text is
  // the method ("Get", "Put", ...), the quoted URL and the cause, and which carries its kind.
  Result<Response> Send(const Request& request);

  // The check consulted before each redirect is followed; none follows every redirect.
  void set_redirect_check(RedirectCheck* check) { redirect_check_ = check; }

  const TransportSettings& settings() const { return settings_; }

 private:
  friend class test_support::HttpClientTestPeer;

  // One exchange, no redirect following: the answer's header, or the cause of the failure.
  std::expected<Response, Failure> Exchange(const Request& request);
  // Runs the request on `exchange` over a connection to `key`: a kept one when there is one,
  // else a new one. A request without a body that a kept connection fails before any answer is
  // sent once more on a new connection, since a server may close an idle connection at any
  // moment.
  std::expected<void, Failure> Transmit(HttpExchange& exchange, const Request& request,
                                        const ConnectionKey& key, const RequestFraming& framing);
  // Where the request goes: its target, and the proxy the environment names for it.
  std::expected<ConnectionKey, Failure> KeyFor(const Request& request);
  // What the client adds to the request: its cookies and, where it may, the ask for gzip.
  RequestFraming FramingFor(const Request& request, std::string& cookie);

  const TransportSettings settings_;
  RedirectCheck* redirect_check_ = nullptr;
  std::optional<ProxyChoice> proxies_;  // read at the first request
  std::unique_ptr<ExtraRoots> extra_roots_;
  CookieJar cookies_;
  // The pool, and the exchanges lent to answers; after extra_roots_, which the connections use.
  ExchangeHome home_;
};

// "GET" -> "Get": how failure texts show a method.
std::string DisplayMethod(std::string_view method);

}  // namespace s3timer::transport
