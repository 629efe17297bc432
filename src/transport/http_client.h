// The one HTTP client through which every request of the object-store client travels.
//
// libcurl makes the connections (connect-only); the client speaks HTTP/1.1 on them itself: it
// writes each request, reads the answer through a strict parser, keeps idle connections for
// reuse, follows redirects under the caller's check, and keeps the cookies of the run. The body
// of an answer is pulled: bytes move from the socket into the caller's buffer only while the
// caller reads, which keeps a download's transfer inside the call that reads it.
//
// Thread-compatible, with what it owns (connection pool, cookie jar, connections): one thread
// uses a client, one request at a time, and nothing here takes a lock.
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
#include "transport/gzip_decoder.h"
#include "transport/http.h"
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

// An answer whose body is read on demand. Closing it, or destroying it, drains what is left of
// the body (up to a bound; beyond it the connection is closed instead), so that the connection
// can carry the next request. A Response points into its HTTP client and must not outlive it;
// the client's next request ends it, and it then reads as an ended body.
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
  Response(HttpClient* client, uint64_t exchange, int status, std::string status_text,
           Headers headers);

  HttpClient* client_;  // null once closed or moved from
  uint64_t exchange_;   // which of the client's exchanges this answer belongs to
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
  friend class Response;
  friend class test_support::HttpClientTestPeer;

  // One exchange, no redirect following: the answer's header, or the cause of the failure.
  std::expected<Response, Failure> Exchange(const Request& request);
  // Writes the request on a connection to `key`: a kept one when there is one, else a new one.
  // A request without a body that a kept connection fails before any answer is sent once more on
  // a new connection, since a server may close an idle connection at any moment.
  std::expected<void, Failure> Transmit(const Request& request, const ConnectionKey& key,
                                        const RequestFraming& framing);
  std::expected<void, Failure> Write(const Request& request, Connection& connection);

  // These act only while `exchange` is still the client's current one: an answer that outlives
  // the next request has nothing left to read. An answer ends in one of two ways: closed (what
  // is left drained, the connection released) or abandoned (the connection closed undrained).
  Result<size_t> ReadBody(uint64_t exchange, std::span<char> out);
  Result<std::optional<size_t>> TakeBufferedBody(uint64_t exchange, std::string& out);
  Result<size_t> ReadDecoded(std::span<char> out);
  void CloseAnswer(uint64_t exchange);
  void AbandonAnswer(uint64_t exchange);
  // The current exchange's connection goes back to the pool when it may carry another request,
  // else it is closed.
  void ReleaseConnection();

  const TransportSettings settings_;
  RedirectCheck* redirect_check_ = nullptr;
  std::optional<ProxyChoice> proxies_;  // read at the first request
  std::unique_ptr<ExtraRoots> extra_roots_;
  ConnectionPool pool_;
  CookieJar cookies_;

  // The current exchange: the connection its answer is read from, the reader with the answer's
  // state, and a gzip decoder when the body is to be decoded. One exchange at a time; a new
  // request first drains the answer of the one before.
  uint64_t exchange_ = 0;  // counts exchanges
  std::unique_ptr<Connection> connection_;
  ResponseReader reader_;
  std::optional<GzipDecoder> gzip_;
  std::string compressed_;  // body bytes read and not yet decoded are compressed_[zbegin_, zend_)
  size_t zbegin_ = 0, zend_ = 0;
  std::string request_bytes_;  // the request being written; kept to reuse its allocation
};

// "GET" -> "Get": how failure texts show a method.
std::string DisplayMethod(std::string_view method);

}  // namespace s3timer::transport
