/*
 * Runs an HTTP forward proxy on the loopback address and records the requests it receives, so
 * tests can see what a client sends through it. Each accepted connection gets a thread that reads
 * message heads in a loop: a CONNECT turns the connection into a byte tunnel, and other requests
 * are rewritten and relayed over a fresh origin connection. Host names pass through an alias table
 * before they are resolved, so an alias must be set before the request that needs it. One mutex
 * guards the shared tables and another, per connection, its sockets. Destruction wakes the threads
 * by shutting their sockets down, then joins them.
 */
#include "forward_proxy.h"

#include "support/http_text.h"
#include "support/loopback.h"
#include "support/read_ahead.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "util/url.h"

namespace s3timer::test_support {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kBadGateway =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

// A send may take only part of the data, so the loop drops what went out and goes on. MSG_NOSIGNAL
// turns a closed peer into a false result instead of a SIGPIPE that would end the test program.
// Empty data succeeds without a call.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one socket and keeps what arrived beyond the message being parsed for the next step.
class Stream final : public ReadAhead {
 public:
  // The descriptor is borrowed; closing it is left to the thread that serves the connection.
  explicit Stream(int fd) : fd_(fd) {}

  bool ReadMore() override { return Receive(fd_); }

  // Copies the next n bytes to `to`; false if either side fails first.
  bool Relay(size_t n, int to) {
    // Buffered bytes go first. With n = 10 and 4 pending, those 4 are sent, then at most 6 of what
    // arrives next; the rest stays pending for the next message.
    while (n > 0) {
      if (pending_.empty() && !ReadMore()) return false;
      const size_t take = std::min(n, pending_.size());
      if (!SendAll(to, std::string_view(pending_).substr(0, take))) return false;
      pending_.erase(0, take);
      n -= take;
    }
    return true;
  }

  // Copies everything up to the end of the stream to `to`.
  void RelayToEnd(int to) {
    // Sends before reading, because the start of the body may have arrived together with the head.
    do {
      if (!SendAll(to, pending_)) return;
      pending_.clear();
    } while (ReadMore());
  }

  // Copies a chunked body, framing and trailers included, to `to`.
  bool RelayChunked(int to) {
    for (;;) {
      std::string line;
      if (!TakeThrough("\r\n", line) || !SendAll(to, line)) return false;
      // Parsing stops at the first character that is not a hex digit, so a chunk extension or the
      // CRLF is ignored: "1a\r\n" gives 26, and 28 bytes are relayed.
      const size_t size = std::strtoul(line.c_str(), nullptr, 16);
      if (size == 0) break;
      if (!Relay(size + 2, to)) return false;  // the data and its CRLF
    }
    for (;;) {  // trailers, up to the empty line
      std::string line;
      if (!TakeThrough("\r\n", line) || !SendAll(to, line)) return false;
      if (line == "\r\n") return true;
    }
  }

  std::string TakePending() { return std::exchange(pending_, {}); }

 private:
  int fd_;
};

using Kind = BodyFraming::Kind;

bool RelayBody(Stream& from, int to, const BodyFraming& framing) {
  switch (framing.kind) {
    case Kind::kNone:
      return true;
    case Kind::kLength:
      return from.Relay(framing.length, to);
    case Kind::kChunked:
      return from.RelayChunked(to);
    // Reports true however the copy ended; the caller closes the client connection after such a
    // body in any case.
    case Kind::kToClose:
      from.RelayToEnd(to);
      return true;
  }
  return false;
}

// Copies bytes both ways until both directions have ended; an end in one direction is passed on
// as a half close, so a request-then-close client still gets its answer.
void Tunnel(int a, int b) {
  bool a_open = true, b_open = true;
  char buf[16384];
  while (a_open || b_open) {
    // poll skips negative descriptors, so a direction that has ended no longer wakes the loop.
    pollfd fds[2] = {{a_open ? a : -1, POLLIN, 0}, {b_open ? b : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // The test of n comes first, so a negative result is never cast to a huge length.
      if (n <= 0 || !SendAll(to, std::string_view(buf, static_cast<size_t>(n)))) {
        if (n < 0) return;  // a reset: nothing more will pass either way
        ::shutdown(to, SHUT_WR);
        (i == 0 ? a_open : b_open) = false;
      }
    }
  }
}

}  // namespace

const std::string* ProxiedRequest::Header(std::string_view name) const {
  return FindIn(headers, name);
}

class ForwardProxy::Impl {
 public:
  // The sockets of one client connection. The serving thread opens and closes them; the
  // destructor only shuts them down, under `mu`, to wake the thread.
  struct Connection {
    std::mutex mu;
    // -1 means not open. Whoever closes a socket resets this under `mu`, so the destructor cannot
    // shut down a descriptor number that has since been reused.
    int client = -1;
    int origin = -1;
    std::thread thread;
  };

  ~Impl();
  // Records a test failure when it cannot listen; port() is 0 then.
  void Start();
  void Serve(Connection* conn);
  // Connects to host:port for `conn`; -1 when it cannot be reached or the proxy stops.
  int Dial(Connection* conn, const std::string& host, const std::string& port);
  void CloseOrigin(Connection* conn);
  // Forwards one absolute-form request; false when the client connection must end.
  bool Forward(Connection* conn, Stream& client, const MessageHead& request);

  LoopbackListener listener_;

  mutable std::mutex mu_;
  bool stopping_ = false;
  std::map<std::string, std::string> aliases_;
  std::vector<ProxiedRequest> requests_;
  // Held by pointer because the serving threads keep raw Connection pointers, which must stay
  // valid while the vector grows.
  std::vector<std::unique_ptr<Connection>> connections_;
};

void ForwardProxy::Impl::Start() {
  const bool listening = listener_.Start(64, [this](int fd) {
    std::lock_guard lock(mu_);
    auto conn = std::make_unique<Connection>();
    // Set before the thread starts, so Serve can read it without a lock.
    conn->client = fd;
    Connection* raw = conn.get();
    connections_.push_back(std::move(conn));
    raw->thread = std::thread([this, raw] { Serve(raw); });
  });
  if (!listening) {
    ADD_FAILURE() << "forward proxy: cannot listen on 127.0.0.1: " << std::strerror(errno);
  }
}

int ForwardProxy::Impl::Dial(Connection* conn, const std::string& host, const std::string& port) {
  std::string address = host;
  {
    // Held for the table alone: resolving and connecting can block, and would stall the other
    // connections and the destructor.
    std::lock_guard lock(mu_);
    if (auto it = aliases_.find(host); it != aliases_.end()) address = it->second;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(address.c_str(), port.c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd >= 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  if (fd < 0) return -1;
  // Checking the flag and publishing the socket must be one step. Either the destructor has
  // already set the flag and the socket is closed here, or `origin` is set in time for the
  // destructor to shut it down.
  std::scoped_lock lock(mu_, conn->mu);
  if (stopping_) {
    ::close(fd);
    return -1;
  }
  conn->origin = fd;
  return fd;
}

void ForwardProxy::Impl::CloseOrigin(Connection* conn) {
  std::lock_guard lock(conn->mu);
  if (conn->origin >= 0) ::close(conn->origin);
  conn->origin = -1;
}

bool ForwardProxy::Impl::Forward(Connection* conn, Stream& client, const MessageHead& request) {
  const int client_fd = conn->client;
  // "METHOD absolute-URL VERSION"
  const size_t sp1 = request.start_line.find(' ');
  const size_t sp2 = request.start_line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) {
    SendAll(client_fd, kBadRequest);
    return false;
  }
  const std::string method = request.start_line.substr(0, sp1);
  const std::string version = request.start_line.substr(sp2 + 1);
  auto url = util::ParseUrl(request.start_line.substr(sp1 + 1, sp2 - sp1 - 1));
  if (!url.has_value() || url->scheme != "http") {
    SendAll(client_fd, kBadRequest);
    return false;
  }

  const std::string port = url->Port().empty() ? "80" : std::string(url->Port());
  const int origin_fd = Dial(conn, std::string(url->Hostname()), port);
  if (origin_fd < 0) {
    SendAll(client_fd, kBadGateway);
    return false;
  }

  std::string head = method + " " + (url->path.empty() ? "/" : url->path);
  if (!url->query.empty()) head += "?" + url->query;
  head += " " + version + "\r\n";
  for (const auto& [name, value] : request.headers) {
    // These two are meant for the proxy itself, so the origin does not get them; they stay visible
    // in the recorded request.
    if (util::EqualsIgnoreCase(name, "Proxy-Connection") ||
        util::EqualsIgnoreCase(name, "Proxy-Authorization"))
      continue;
    head += name + ": " + value + "\r\n";
  }
  head += "\r\n";
  const auto request_framing = FramingOf(request.headers, false);
  if (!request_framing || !SendAll(origin_fd, head) ||
      !RelayBody(client, origin_fd, *request_framing)) {
    CloseOrigin(conn);
    return false;
  }

  Stream origin(origin_fd);
  bool keep_open = true;
  for (;;) {
    std::string text;
    if (!origin.TakeThrough(kHeadEnd, text)) {
      // The origin closed without an answer; pass the silence on as a close.
      CloseOrigin(conn);
      return false;
    }
    if (!SendAll(client_fd, text)) {
      CloseOrigin(conn);
      return false;
    }
    const auto parsed = ParseMessageHead(text);
    if (!parsed) {
      CloseOrigin(conn);
      return false;
    }
    const MessageHead& answer = *parsed;
    // In "HTTP/1.1 200" the code starts at offset 9 and ends at 12. A shorter line gives 0, which
    // is handled as a final answer.
    const int status =
        answer.start_line.size() >= 12 ? std::atoi(answer.start_line.c_str() + 9) : 0;
    if (status >= 100 && status < 200) continue;  // interim answers precede the final one

    // These answers end with their head even when a Content-Length is present; waiting for that
    // many bytes would hang.
    const bool no_body = util::EqualsIgnoreCase(method, "HEAD") || status == 204 || status == 304;
    const auto framing =
        no_body ? std::optional<BodyFraming>(BodyFraming{}) : FramingOf(answer.headers, true);
    const bool relayed = framing && RelayBody(origin, client_fd, *framing);
    const std::string* connection = FindIn(answer.headers, "Connection");
    const std::string* client_connection = FindIn(request.headers, "Connection");
    // `relayed` is tested first because `framing` may be empty. A body that runs to the close has
    // no other end mark, so the client must see its connection close too.
    keep_open = relayed && framing->kind != Kind::kToClose &&
                !(connection != nullptr && ContainsIgnoreCase(*connection, "close")) &&
                !(client_connection != nullptr && ContainsIgnoreCase(*client_connection, "close"));
    break;
  }
  CloseOrigin(conn);
  return keep_open;
}

void ForwardProxy::Impl::Serve(Connection* conn) {
  const int client_fd = conn->client;
  Stream client(client_fd);
  for (;;) {
    std::string text;
    if (!client.TakeThrough(kHeadEnd, text)) break;
    auto parsed = ParseMessageHead(text);
    if (!parsed) break;
    MessageHead request = std::move(*parsed);
    {
      std::lock_guard lock(mu_);
      // Recorded before forwarding, so a request whose origin cannot be reached is listed as well.
      requests_.push_back({request.start_line, request.headers});
    }
    if (!request.start_line.starts_with("CONNECT ")) {
      if (!Forward(conn, client, request)) break;
      continue;
    }

    // "CONNECT host:port VERSION"; an IPv6 host comes in brackets.
    std::string authority = request.start_line.substr(8);
    authority = authority.substr(0, authority.find(' '));
    // The last colon is the one before the port, since an IPv6 host has its own: "[::1]:443" gives
    // host "::1" and port "443".
    const size_t colon = authority.rfind(':');
    std::string host = authority.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    const int origin_fd =
        colon == std::string::npos ? -1 : Dial(conn, host, authority.substr(colon + 1));
    if (origin_fd < 0) {
      SendAll(client_fd, kBadGateway);
      break;
    }
    // The client may have sent tunnel bytes right behind its CONNECT head. They are already in the
    // buffer, where Tunnel would not see them, so they go to the origin first.
    if (SendAll(client_fd, kEstablished) && SendAll(origin_fd, client.TakePending())) {
      Tunnel(client_fd, origin_fd);
    }
    CloseOrigin(conn);
    break;
  }
  std::lock_guard lock(conn->mu);
  ::shutdown(conn->client, SHUT_RDWR);
  ::close(conn->client);
  conn->client = -1;
}

// The flag comes first so that a Dial in progress gives up, then the listener stops so that the
// list no longer grows. The shutdowns wake threads blocked on a socket. The joins need a loop of
// their own, with no lock held, because Serve takes `conn->mu` on its way out.
ForwardProxy::Impl::~Impl() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  listener_.Stop();
  for (auto& conn : connections_) {
    std::lock_guard lock(conn->mu);
    if (conn->client >= 0) ::shutdown(conn->client, SHUT_RDWR);
    if (conn->origin >= 0) ::shutdown(conn->origin, SHUT_RDWR);
  }
  for (auto& conn : connections_) {
    if (conn->thread.joinable()) conn->thread.join();
  }
}

ForwardProxy::ForwardProxy() : impl_(std::make_unique<Impl>()) { impl_->Start(); }

// Defined here because unique_ptr needs the complete Impl to delete it.
ForwardProxy::~ForwardProxy() = default;

int ForwardProxy::port() const { return impl_->listener_.port(); }

std::string ForwardProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

// A second call for the same host replaces the first. The port of the request is kept.
void ForwardProxy::Alias(std::string host, std::string address) {
  std::lock_guard lock(impl_->mu_);
  impl_->aliases_[std::move(host)] = std::move(address);
}

std::vector<std::string> ForwardProxy::RequestLines() const {
  std::lock_guard lock(impl_->mu_);
  std::vector<std::string> lines;
  for (const ProxiedRequest& request : impl_->requests_) lines.push_back(request.request_line);
  return lines;
}

// Returns a copy made under the lock, so the caller can go through it while other connections add
// requests.
std::vector<ProxiedRequest> ForwardProxy::Requests() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->requests_;
}

}  // namespace s3timer::test_support
