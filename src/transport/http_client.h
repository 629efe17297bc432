// The one HTTP client through which every request of the object-store client travels.
//
// It sits on libcurl's multi interface with one easy handle that is reused for every request, so
// the connection of one request stays open for the next (HTTP/1.1 keep-alive). Nothing else in
// the program includes curl.h. The body of an answer is pulled: bytes move from the socket into
// the caller's buffer only while the caller reads, which keeps a download's transfer inside the
// call that reads it.
//
// Thread-safety: one request at a time. A client serves one thread; Send() must not be called
// while another Send() or a Response of this client is in use on another thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transport/http.h"
#include "transport/proxy.h"
#include "util/error.h"

namespace s3timer::transport {

// The settings of one of the two transports. Time limits of zero mean no limit of our own.
struct TransportSettings {
  // Verify the server's certificate chain and host name (off for the verification-off
  // transport).
  bool verify_certificates = true;
  // PEM certificates added to the trusted roots (SSL_CERT_FILE); empty for none. When set, the
  // file also takes the place of the system's bundle, leaving the certificate directories. It is
  // read when the first TLS connection is made.
  std::string extra_ca_file;
  // Colon-separated certificate directories in place of the system's (SSL_CERT_DIR).
  std::string ca_directories;
  // Where the proxy settings come from, read at the first request; empty for none.
  EnvLookup proxy_environment;
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds tls_handshake_timeout{10'000};
  std::chrono::seconds keepalive_idle{30};
  std::chrono::seconds keepalive_interval{30};
  // Counted from the moment the request, body included, has been written.
  std::chrono::milliseconds response_header_timeout{60'000};
  // Idle connections are closed after this long without use; zero keeps them.
  std::chrono::seconds idle_connection_timeout{60};
  long max_idle_connections = 256;
  // Ask for gzip and decode it before the caller sees the body.
  bool accept_gzip = false;

  // The two transports of a run.
  static TransportSettings Default();
  static TransportSettings VerificationOff();
};

class HttpClient;

// Decides whether a redirect is followed, and may change the request that follows it.
class RedirectCheck {
 public:
  virtual ~RedirectCheck() = default;
  // `next` is the request about to be sent; `via` holds the requests made so far in the chain,
  // the first one first. A failure ends the request with its text.
  virtual Status CheckRedirect(Request& next, const std::vector<Request>& via) = 0;
};

// An answer whose body is read on demand. Destroying it drains the rest of the body, so that the
// connection can carry the next request.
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
  std::expected<size_t, std::string> Read(std::span<char> out);
  // Reads the rest of the body into `out` (appending). At most `limit` bytes are kept; the rest
  // is read and dropped.
  std::expected<void, std::string> ReadAll(std::string& out, size_t limit = SIZE_MAX);
  // Reads what is left of the body and discards it.
  void DrainAndClose();

 private:
  friend class HttpClient;
  Response(HttpClient* client, uint64_t transfer, int status, std::string status_text,
           Headers headers);

  HttpClient* client_;  // null once closed or moved from
  uint64_t transfer_;   // which of the client's transfers this answer belongs to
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
  // the method ("Get", "Put", ...), the quoted URL and the cause.
  Result<Response> Send(const Request& request);

  // The check consulted before each redirect is followed; none follows every redirect.
  void set_redirect_check(RedirectCheck* check) { redirect_check_ = check; }

  const TransportSettings& settings() const { return settings_; }

 private:
  friend class Response;
  struct Channel;

  // Both act only while `transfer` is still the client's current one: an answer that outlives
  // the next request has nothing left to read.
  std::expected<size_t, std::string> ReadBody(uint64_t transfer, std::span<char> out);
  void FinishBody(uint64_t transfer);
  // Hands over the body bytes that arrived with the header, when nothing has been read yet and
  // they fit in `limit`.
  void TakeSpill(uint64_t transfer, std::string& out, size_t limit);
  // One exchange, no redirect following: the answer's header, or the cause of the failure.
  std::expected<Response, std::string> Exchange(const Request& request, const std::string& url);

  const TransportSettings settings_;
  std::unique_ptr<Channel> channel_;
  RedirectCheck* redirect_check_ = nullptr;
  std::optional<ProxyChoice> proxies_;  // read at the first request
  std::string current_proxy_;           // what curl has been told
};

// "GET" -> "Get": how failure texts show a method.
std::string DisplayMethod(std::string_view method);

}  // namespace s3timer::transport
