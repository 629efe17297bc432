#include "transport/connection.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "transport/proxy.h"
#include "util/text.h"

namespace s3timer::transport {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSystemCaDirectory = "/etc/ssl/certs";
// Without a limit of our own the system's connect time-out decides, so libcurl's default of five
// minutes is lifted.
constexpr long kNoLimitMs = 365L * 24 * 3600 * 1000;

// A socket's receive time-out runs on the kernel's coarse timers: it is counted in clock ticks
// (rounded up) and may fire as much as an eighth of itself late, a long wait later than a short
// one (a 60 s time-out by up to two seconds). So a receive is armed short of what is left of its
// limit, by that eighth and by two ticks of the slowest tick rate (100 Hz); when that runs out
// it is armed again to part of what is left, and the last stretch is waited with ppoll, whose
// timer is exact. A wait thus never ends after its limit. Only a receive that waits out its
// whole limit pays for the extra calls; one that gets bytes costs nothing but the receive.
constexpr auto kTickAllowance = std::chrono::milliseconds(20);
constexpr auto kPreciseBelow = std::chrono::milliseconds(100);
static_assert(kPreciseBelow > 2 * kTickAllowance, "an armed time-out must be at least 1 ms");

// The words libcurl uses for a failed send or receive, so that a cause reads the same whichever
// way the bytes moved.
std::string SocketFailure(std::string_view what, int error) {
  return std::string(what) + std::strerror(error);
}

// The cause of a handshake that our own check below ended, in the form of libcurl's texts for
// the certificate failures that OpenSSL finds.
constexpr char kCommonNameOnly[] =
    "SSL certificate problem: certificate has no DNS or IP subject alternative name, and its "
    "common name is not used as a host name";

// Whether a certificate names a host the way RFC 6125 has a client check it: in a subject
// alternative name of DNS or IP type. libcurl falls back to the subject's common name when there
// is none; current practice (and every browser) does not, so neither do we.
bool NamesAHostInAltNames(X509* certificate) {
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  bool found = false;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const int type = sk_GENERAL_NAME_value(names, i)->type;
    found = type == GEN_DNS || type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  return found;
}

// libcurl's words for a failure. It never had the proxy's password, but a text of its own that
// quotes the proxy URL is shown as ours are all the same.
std::string CauseOf(CURLcode code, const char* error_buffer, std::string_view proxy) {
  if (error_buffer[0] != '\0') return HideProxyPassword(error_buffer, proxy);
  return curl_easy_strerror(code);
}

}  // namespace

// What the TLS contexts of one connection (the target's, and an HTTPS proxy's before it) take
// from the connection, and what their checks tell it back. libcurl makes a context for each
// handshake and hands it to OnContext before the handshake starts.
struct Connection::TlsChecks {
  ExtraRoots* roots = nullptr;  // SSL_CERT_FILE's certificates; nullptr for none
  // The verification callback that was in place before ours, called first. libcurl sets none;
  // were it to, it would set the same on each of its contexts.
  SSL_verify_cb before = nullptr;
  // Set when a certificate that OpenSSL accepted was refused for naming its host only in the
  // common name: the handshake's failure then reads kCommonNameOnly.
  bool refused_common_name_only = false;

  // Where a context keeps its TlsChecks, for the verification callback that gets only the store.
  static int Index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
  }

  static CURLcode OnContext(CURL*, void* ssl_context, void* self) {
    auto* checks = static_cast<TlsChecks*>(self);
    auto* context = static_cast<SSL_CTX*>(ssl_context);
    if (checks->roots != nullptr) checks->roots->AddTo(context);
    if (Index() < 0 || SSL_CTX_set_ex_data(context, Index(), checks) != 1) {
      return CURLE_SSL_CERTPROBLEM;
    }
    checks->before = SSL_CTX_get_verify_callback(context);
    SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), &OnVerify);
    return CURLE_OK;
  }

  // Called by OpenSSL for each certificate of the chain, the server's own last (depth 0). Only
  // that one, once the chain has checked out, is held to the alternative-name rule; a chain that
  // failed keeps OpenSSL's reason. The cost is one decoding of the name extension (about 0.3 µs,
  // against milliseconds for the handshake), as libcurl's own host check makes after it.
  static int OnVerify(int ok, X509_STORE_CTX* store) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* checks =
        ssl == nullptr
            ? nullptr
            : static_cast<TlsChecks*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), Index()));
    if (checks != nullptr && checks->before != nullptr) ok = checks->before(ok, store);
    if (ok != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return ok;
    if (NamesAHostInAltNames(X509_STORE_CTX_get_current_cert(store))) return 1;
    if (checks != nullptr) checks->refused_common_name_only = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
};

// The sockets libcurl opens while it connects (more than one while it tries several addresses),
// so that the connect's clock can stop the moment one of them has a peer. libcurl's own connect
// time is no help: it is only recorded once TLS is set up too.
struct Connection::OpenedSockets {
  std::vector<curl_socket_t> open;

  static curl_socket_t OnOpen(void* self, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
    if (fd != CURL_SOCKET_BAD) static_cast<OpenedSockets*>(self)->open.push_back(fd);
    return fd;
  }
  static int OnClose(void* self, curl_socket_t fd) {
    std::erase(static_cast<OpenedSockets*>(self)->open, fd);
    return close(fd);
  }
  bool AnyConnected() const {
    for (curl_socket_t fd : open) {
      sockaddr_storage peer;
      socklen_t length = sizeof peer;
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) return true;
    }
    return false;
  }
};

namespace {

std::unexpected<Failure> ConnectFailure(std::string cause,
                                        FailureKind kind = FailureKind::kConnect) {
  return std::unexpected(Failure{kind, std::move(cause)});
}

// What every connection asks of libcurl, whatever its trust: connect only, HTTP/1.1 on it, the
// proxy we chose, our socket bookkeeping, keep-alive and the TLS versions.
void SetTransportOptions(OptionSetter& o, const std::string& url, const ProxyLogin& proxy,
                         const TransportSettings& settings) {
  o.Set(CURLOPT_URL, url.c_str())
      .Set(CURLOPT_CONNECT_ONLY, 1L)
      .Set(CURLOPT_NOSIGNAL, 1L)
      // HTTP and HTTPS only: nothing may make a connection speak another protocol.
      .Set(CURLOPT_PROTOCOLS_STR, "http,https")
      // TLS offers HTTP/1.1 alone in ALPN: that is what is spoken on the connection.
      .Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
      // The proxy is chosen by us, never by libcurl's own reading of the environment.
      .Set(CURLOPT_PROXY, proxy.address.c_str())
      .Set(CURLOPT_NOPROXY, "")
      .Set(CURLOPT_TCP_NODELAY, 1L)
      // libcurl hands no more than its buffer size to one read: a listing page of a hundred
      // entries should arrive in one.
      .Set(CURLOPT_BUFFERSIZE, 64L * 1024)
      .Set(CURLOPT_TCP_KEEPALIVE, 1L)
      .Set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings.keepalive_idle.count()))
      .Set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(settings.keepalive_interval.count()))
      // The connect limit is ours: libcurl's would take in the TLS handshake.
      .Set(CURLOPT_CONNECTTIMEOUT_MS, kNoLimitMs)
      .Set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                                   static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  if (proxy.names_user) {
    o.Set(CURLOPT_PROXYUSERNAME, proxy.user.c_str())
        .Set(CURLOPT_PROXYPASSWORD, proxy.password.c_str());
  }
}

// The result of the connect once libcurl has finished it; nullopt while it goes on.
std::optional<CURLcode> FinishedConnect(CURLM* multi) {
  int queued = 0;
  std::optional<CURLcode> result;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  return result;
}

// The connect's two limits: the connect limit until TCP stands, then the TLS handshake's.
class ConnectLimits {
 public:
  using Clock = Connection::Clock;
  ConnectLimits(const TransportSettings& settings, bool tls)
      : settings_(settings), tls_(tls), started_(Clock::now()) {}

  bool connected() const { return connected_at_.has_value(); }
  void MarkConnected() { connected_at_ = Clock::now(); }
  // The time-out when the limit that runs now has run out; else `wait_ms` is cut to what is
  // left of it.
  std::optional<Failure> RunOut(int& wait_ms) const {
    if (!connected_at_ && Passed(started_, settings_.connect_timeout, wait_ms)) {
      return Failure{FailureKind::kTimeout, "Connection timed out after " +
                                                util::Decimal(settings_.connect_timeout.count()) +
                                                " milliseconds"};
    }
    if (tls_ && connected_at_ && Passed(*connected_at_, settings_.tls_handshake_timeout, wait_ms)) {
      return Failure{FailureKind::kTimeout, "TLS handshake timeout"};
    }
    return std::nullopt;
  }

 private:
  static bool Passed(Clock::time_point since, std::chrono::milliseconds limit, int& wait_ms) {
    if (limit.count() <= 0) return false;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
    if (elapsed >= limit) return true;
    wait_ms = static_cast<int>(std::min<int64_t>(wait_ms, (limit - elapsed).count() + 1));
    return false;
  }

  const TransportSettings& settings_;
  const bool tls_;
  const Clock::time_point started_;
  std::optional<Clock::time_point> connected_at_;
};

}  // namespace

std::expected<std::unique_ptr<Connection>, Failure> Connection::Open(
    const ConnectionKey& key, const TransportSettings& settings, ExtraRoots* roots) {
  CurlGlobalInit();
  std::unique_ptr<Connection> c(new Connection);
  c->key_ = key;
  c->multi_.reset(curl_multi_init());
  c->easy_.reset(curl_easy_init());
  if (!c->multi_ || !c->easy_) return ConnectFailure("libcurl could not make a handle");
  c->sockets_ = std::make_unique<OpenedSockets>();

  const bool tls = key.scheme == "https";
  c->absolute_form_ =
      !tls && (key.proxy.starts_with("http://") || key.proxy.starts_with("https://"));
  // The credentials go to libcurl on their own (it uses them for a CONNECT tunnel and for
  // SOCKS5), never inside the URL that its texts may quote.
  const ProxyLogin proxy = SplitProxyLogin(key.proxy);
  if (c->absolute_form_) c->proxy_authorization_ = proxy.basic_authorization;

  if (auto set = c->SetOptions(proxy, settings, roots); !set) return std::unexpected(set.error());
  if (auto connected = c->Connect(settings, tls); !connected) {
    return std::unexpected(std::move(connected.error()));
  }
  if (auto taken = c->TakeSocket(tls); !taken) return std::unexpected(std::move(taken.error()));
  return c;
}

std::expected<void, Failure> Connection::SetOptions(const ProxyLogin& proxy,
                                                    const TransportSettings& settings,
                                                    ExtraRoots* roots) {
  const std::string url = key_.scheme + "://" + key_.host + "/";
  OptionSetter o(easy_.get());
  SetTransportOptions(o, url, proxy, settings);
  o.Set(CURLOPT_ERRORBUFFER, error_)
      .Set(CURLOPT_OPENSOCKETFUNCTION, &OpenedSockets::OnOpen)
      .Set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(sockets_.get()))
      .Set(CURLOPT_CLOSESOCKETFUNCTION, &OpenedSockets::OnClose)
      .Set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(sockets_.get()));
  SetTrustOptions(o, settings, roots);
  if (!o.error().empty()) return ConnectFailure(o.error());
  error_[0] = '\0';
  return {};
}

void Connection::SetTrustOptions(OptionSetter& o, const TransportSettings& settings,
                                 ExtraRoots* roots) {
  if (!settings.verify_certificates) {
    o.Set(CURLOPT_SSL_VERIFYPEER, 0L).Set(CURLOPT_SSL_VERIFYHOST, 0L);
    return;
  }
  // An HTTPS proxy's certificate is checked by options of its own; they are libcurl's
  // defaults, set here all the same, since they carry safety.
  o.Set(CURLOPT_SSL_VERIFYPEER, 1L)
      .Set(CURLOPT_SSL_VERIFYHOST, 2L)
      .Set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L)
      .Set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!settings.ca_directories.empty()) o.Set(CURLOPT_CAPATH, settings.ca_directories.c_str());
  if (roots != nullptr) {
    // The file stands in for the system's bundle; the certificate directories stay.
    o.Set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    if (settings.ca_directories.empty()) o.Set(CURLOPT_CAPATH, kSystemCaDirectory);
  }
  // Every TLS context of the connection, the proxy's too, gets the added roots and the check
  // on the certificate's names.
  tls_checks_ = std::make_unique<TlsChecks>();
  tls_checks_->roots = roots;
  o.Set(CURLOPT_SSL_CTX_FUNCTION, &TlsChecks::OnContext)
      .Set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(tls_checks_.get()));
}

std::expected<void, Failure> Connection::Connect(const TransportSettings& settings, bool tls) {
  if (const CURLMcode added = curl_multi_add_handle(multi_.get(), easy_.get()); added != CURLM_OK) {
    return ConnectFailure(std::string("libcurl: ") + curl_multi_strerror(added));
  }
  // Driven here rather than by curl_easy_perform, so that the connect and the handshake each
  // keep a limit of their own.
  ConnectLimits limits(settings, tls);
  for (;;) {
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    if (const std::optional<CURLcode> result = FinishedConnect(multi_.get())) {
      if (*result == CURLE_OK) return {};
      if (tls_checks_ && tls_checks_->refused_common_name_only) {
        return ConnectFailure(std::string(kCommonNameOnly));
      }
      return ConnectFailure(CauseOf(*result, error_, key_.proxy));
    }
    int wait_ms = 1000;
    if (!limits.connected() && sockets_->AnyConnected()) limits.MarkConnected();
    if (auto late = limits.RunOut(wait_ms)) return std::unexpected(std::move(*late));
    curl_multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr);
  }
}

std::expected<void, Failure> Connection::TakeSocket(bool tls) {
  curl_socket_t fd = CURL_SOCKET_BAD;
  curl_easy_getinfo(easy_.get(), CURLINFO_ACTIVESOCKET, &fd);
  if (fd == CURL_SOCKET_BAD) return ConnectFailure("libcurl gave no connected socket");
  socket_ = fd;
  // Plain TCP to the peer: a direct connection, one to an HTTP proxy that is sent absolute-form
  // requests, or a SOCKS5 connection. libcurl exchanged bytes on it only for SOCKS5, reading the
  // proxy's replies in their exact sizes, so none of the peer's bytes wait in a buffer of its
  // own. A proxy reached over TLS carries even a plain target's bytes inside TLS.
  plain_ = !tls && !key_.proxy.starts_with("https://");
  if (plain_) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return ConnectFailure("cannot make the socket blocking: " +
                            std::string(std::strerror(errno)));
    }
  }
  return {};
}

Connection::~Connection() {
  if (multi_ && easy_) curl_multi_remove_handle(multi_.get(), easy_.get());
  easy_.reset();  // closes the socket through the bookkeeping, which must still be there
  multi_.reset();
}

bool Connection::WaitFor(Wait what, std::optional<Clock::time_point> deadline) {
  pollfd p{};
  p.fd = socket_;
  p.events = what == Wait::kReadable ? POLLIN : POLLOUT;
  for (;;) {
    timespec left{};
    if (deadline) {
      const auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now()).count();
      if (ns <= 0) return false;
      left.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      left.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    const int n = ppoll(&p, 1, deadline ? &left : nullptr, nullptr);
    if (n > 0) return true;  // ready, or an error or hang-up that the next call reports
    if (n < 0 && errno != EINTR) return true;
    // Time ran out, or a signal came: the deadline decides.
  }
}

bool Connection::ArmReceive(Clock::duration left) {
  using std::chrono::milliseconds;
  milliseconds want{0};
  if (left > Clock::duration::zero()) {
    const Clock::duration room = left - kTickAllowance;
    // Late by an eighth of itself, it still ends within the room; and it is not so short that a
    // long wait wakes often.
    if (armed_ > milliseconds::zero() && armed_ <= room * 8 / 9 && armed_ >= left / 4) return true;
    want = std::chrono::floor<milliseconds>(room * 3 / 4);
  } else if (armed_ == milliseconds::zero()) {
    return true;
  }
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(want.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(want.count() % 1000 * 1000);
  if (setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
  armed_ = want;
  return true;
}

Status Connection::SendPlain(std::string_view bytes) {
  while (!bytes.empty()) {
    // A peer that has closed makes this fail with EPIPE, never raise SIGPIPE.
    const ssize_t n = send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (errno != EINTR) {
      return Fail(SocketFailure("Send failure: ", errno));
    }
  }
  return {};
}

std::expected<size_t, Connection::ReceiveFailure> Connection::ReceivePlain(std::span<char> out,
                                                                           Clock::duration limit) {
  const bool limited = limit > Clock::duration::zero();
  const Clock::time_point deadline = limited ? Clock::now() + limit : Clock::time_point{};
  Clock::duration left = limit;
  for (;;) {
    if (limited && left < kPreciseBelow) {
      // The socket is readable, or has failed or closed: the receive below returns at once.
      if (!WaitFor(Wait::kReadable, deadline)) return std::unexpected(ReceiveFailure{true, {}});
    } else if (!ArmReceive(limited ? left : Clock::duration::zero())) {
      return std::unexpected(ReceiveFailure{false, SocketFailure("Recv failure: ", errno)});
    }
    const ssize_t n = recv(socket_, out.data(), out.size(), 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::unexpected(ReceiveFailure{false, SocketFailure("Recv failure: ", errno)});
    }
    // A signal, or the time-out armed ran out: the wait goes on for what is left of the limit.
    if (limited) {
      left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return std::unexpected(ReceiveFailure{true, {}});
    }
  }
}

Status Connection::SendAll(std::string_view bytes) {
  if (plain_) return SendPlain(bytes);
  CURL* e = easy_.get();
  while (!bytes.empty()) {
    size_t sent = 0;
    error_[0] = '\0';
    const CURLcode code = curl_easy_send(e, bytes.data(), bytes.size(), &sent);
    if (code == CURLE_OK) {
      bytes.remove_prefix(sent);
    } else if (code == CURLE_AGAIN) {
      WaitFor(Wait::kWritable, std::nullopt);
    } else {
      return Fail(CauseOf(code, error_, key_.proxy));
    }
  }
  return {};
}

std::expected<size_t, Connection::ReceiveFailure> Connection::Receive(std::span<char> out,
                                                                      Clock::duration limit,
                                                                      bool wait_first) {
  if (plain_) return ReceivePlain(out, limit);
  CURL* e = easy_.get();
  std::optional<Clock::time_point> deadline;
  if (limit > Clock::duration::zero()) deadline = Clock::now() + limit;
  if (wait_first && !WaitFor(Wait::kReadable, deadline)) {
    return std::unexpected(ReceiveFailure{true, {}});
  }
  for (;;) {
    size_t received = 0;
    error_[0] = '\0';
    const CURLcode code = curl_easy_recv(e, out.data(), out.size(), &received);
    if (code == CURLE_OK) return received;
    if (code != CURLE_AGAIN)
      return std::unexpected(ReceiveFailure{false, CauseOf(code, error_, key_.proxy)});
    if (!WaitFor(Wait::kReadable, deadline)) return std::unexpected(ReceiveFailure{true, {}});
  }
}

bool Connection::StillIdle() {
  if (plain_) {
    pollfd p{};
    p.fd = socket_;
    p.events = POLLIN;
    return poll(&p, 1, 0) == 0;
  }
  // Over TLS the socket alone cannot tell: bytes may lie decrypted in the session already, and
  // records that carry no data (a session ticket) may wait on the socket. A read sees both: it
  // finds nothing (the records, if any, taken in) only on a connection with no bytes for us and
  // no close.
  char byte;
  size_t received = 0;
  return curl_easy_recv(easy_.get(), &byte, 1, &received) == CURLE_AGAIN;
}

}  // namespace s3timer::transport
