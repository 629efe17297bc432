// One connection to a target, made by libcurl in its connect-only mode, on which the HTTP client
// speaks HTTP/1.1 itself.
//
// libcurl does what it does best here: name resolution, the TCP connect, proxies (HTTP forward,
// CONNECT tunnels, SOCKS5), TLS with our trust rules and TCP keep-alive. The transfer engine is
// not used. Where the connection is plain TCP once libcurl has made it (a direct connection, one
// to an HTTP proxy that is sent absolute-form requests, a SOCKS5 proxy), the exchange uses the
// socket itself, blocking, with a receive time-out: a request costs a send and a receive, and no
// wait for readiness in between. Over TLS bytes move with curl_easy_send and curl_easy_recv, and
// the client waits on the socket with poll() only after libcurl has said there is nothing to
// read yet.
//
// Thread-safety: a connection serves one request at a time on one thread; the pool hands it out.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "transport/curl_handles.h"
#include "transport/transport_settings.h"
#include "transport/trust_roots.h"
#include "util/error.h"

namespace s3timer::transport {

using FailureKind = TransportFailureKind;
struct ProxyLogin;

// A failure on the way to an answer, before the HTTP client names the request it befell: its kind
// and its cause in the network layer's words.
struct Failure {
  FailureKind kind = FailureKind::kConnect;
  std::string cause;
};

// Where a connection goes. Requests share a connection only when all three agree.
struct ConnectionKey {
  std::string scheme;  // "http" or "https"
  std::string host;    // as a URL names it: with ":port" when one is given, IPv6 in brackets
  std::string proxy;   // the proxy URL, "" for a direct connection
  bool operator==(const ConnectionKey&) const = default;
};

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects within the settings' limits (the connect limit ends once TCP stands, the TLS
  // handshake has its own). A failure is kConnect, or kTimeout when a limit ran out.
  static std::expected<std::unique_ptr<Connection>, Failure> Open(const ConnectionKey& key,
                                                                  const TransportSettings& settings,
                                                                  ExtraRoots* roots);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const ConnectionKey& key() const { return key_; }
  // Requests go in absolute form ("GET http://host/path"): a plain target through an HTTP proxy,
  // which then forwards them.
  bool absolute_form() const { return absolute_form_; }
  // "Basic ..." for an HTTP proxy named with a user, sent with absolute-form requests; else "".
  const std::string& proxy_authorization() const { return proxy_authorization_; }

  // Writes every byte, waiting while the socket is full.
  Status SendAll(std::string_view bytes);

  struct ReceiveFailure {
    bool timed_out = false;  // the limit ran out with nothing received
    std::string cause;
  };
  // Receives what is there into `out`, waiting up to `limit` (zero: without limit) for the first
  // byte, and never longer. 0 means the peer has closed the connection. `wait_first` skips the
  // read that would only find nothing yet, just after a request went out: over TLS it saves a
  // system call per request (a plain connection's receive waits by itself).
  std::expected<size_t, ReceiveFailure> Receive(std::span<char> out, Clock::duration limit,
                                                bool wait_first = false);

  // Whether an idle connection may carry another request: the peer has not closed it and sent
  // nothing while it lay idle. Bytes on an idle connection belong to no request, so a connection
  // with any is not used again.
  bool StillIdle();

  // When the connection last finished an exchange; the pool's idle limit counts from here.
  Clock::time_point idle_since{};

 private:
  Connection() = default;
  enum class Wait { kReadable, kWritable };
  // Waits until the socket is ready; false when the deadline (none: no limit) passed first.
  bool WaitFor(Wait what, std::optional<Clock::time_point> deadline);
  // The exchange on the socket itself, for a plain connection.
  Status SendPlain(std::string_view bytes);
  std::expected<size_t, ReceiveFailure> ReceivePlain(std::span<char> out, Clock::duration limit);
  // Sets the socket's receive time-out for a wait with `left` to go (zero: without limit), unless
  // the one set already fits it; false with errno when the socket refused it.
  bool ArmReceive(Clock::duration left);

  struct OpenedSockets;
  struct TlsChecks;

  // The steps of Open: libcurl's options, the connect and handshake within their limits, and
  // the connected socket taken over.
  std::expected<void, Failure> SetOptions(const ProxyLogin& proxy,
                                          const TransportSettings& settings, ExtraRoots* roots);
  void SetTrustOptions(OptionSetter& o, const TransportSettings& settings, ExtraRoots* roots);
  std::expected<void, Failure> Connect(const TransportSettings& settings, bool tls);
  std::expected<void, Failure> TakeSocket(bool tls);

  ConnectionKey key_;
  bool absolute_form_ = false;
  std::string proxy_authorization_;
  std::unique_ptr<OpenedSockets> sockets_;  // outlives easy_, which closes through it
  // With certificate verification: what the TLS contexts' callbacks share; outlives easy_.
  std::unique_ptr<TlsChecks> tls_checks_;
  char error_[CURL_ERROR_SIZE] = {};  // libcurl's text for the last failure
  // The easy handle owns the connection; it stays in its own multi handle for its life, because
  // taking it out would close a connect-only connection.
  CurlMultiPtr multi_;
  CurlEasyPtr easy_;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  // The exchange uses the socket itself (blocking): nothing but TCP lies between us and the peer,
  // and libcurl holds none of its bytes.
  bool plain_ = false;
  // The receive time-out set on the socket; zero for none, negative before the first is set.
  std::chrono::milliseconds armed_{-1};
};

}  // namespace s3timer::transport
