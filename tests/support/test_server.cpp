/*
 * Answers HTTP/1.1 requests on a loopback port, plain or over TLS, with one thread for each
 * accepted connection. A serving thread reads a request through its Channel, takes the next
 * scripted reply or asks the handler, writes the answer and repeats until one side ends the
 * connection. The script, the handler, the recorded requests and the connection list are shared
 * with the test's thread under mu_, while changed_ announces a new request or the stop.
 * Destruction stops the listener, then shuts the sockets down and joins the threads before the
 * shared state goes.
 */
#include "test_server.h"

#include "support/http_text.h"
#include "support/loopback.h"
#include "support/read_ahead.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace s3timer::test_support {
namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kNoScriptedReply = "no scripted reply";

std::string_view DefaultReason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Unknown";
  }
}

// The status line and headers of a scripted answer; the body goes after it.
std::string ReplyHead(const Reply& reply) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " ";
  out += reply.reason.empty() ? std::string(DefaultReason(reply.status)) : reply.reason;
  out += kCrlf;
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  // These statuses carry no body, so no length is added for them. Otherwise the length comes from
  // the body, "abc" giving 3, unless the reply brings its own framing header; a test can thus
  // announce a length that differs from what is sent.
  const bool bodiless_status =
      (reply.status >= 100 && reply.status < 200) || reply.status == 204 || reply.status == 304;
  if (!bodiless_status && FindIn(reply.headers, "Content-Length") == nullptr &&
      FindIn(reply.headers, "Transfer-Encoding") == nullptr) {
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  out += kCrlf;
  return out;
}

// A socket BIO that writes with MSG_NOSIGNAL: the stock one uses write(2), and a client that has
// gone away would then kill the test process with SIGPIPE.
int NoSignalWrite(BIO* bio, const char* data, size_t len, size_t* written) {
  // The descriptor travels in the BIO's data pointer, where Serve() puts it. The BIO does not own
  // it, and freeing the BIO leaves it open.
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = ::send(fd, data, len, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // With the retry flags cleared, OpenSSL takes this as a final failure and not as a request to
  // try again.
  if (n < 0) return 0;
  *written = static_cast<size_t>(n);
  return 1;
}

int NoSignalRead(BIO* bio, char* data, size_t len, size_t* read) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = ::recv(fd, data, len, 0);
  } while (n < 0 && errno == EINTR);
  // An orderly close by the client (0 bytes) is reported like an error, which ends the TLS read.
  if (n <= 0) return 0;
  *read = static_cast<size_t>(n);
  return 1;
}

// A flush must report success, because OpenSSL flushes during the handshake and gives up if that
// fails. There is nothing to flush, as each write goes straight to the socket.
long NoSignalCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int NoSignalCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO until it is marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* NoSignalSocketMethod() {
  // Serving threads may ask for this at the same time; a function-local static is built once even
  // then. It is not freed, so it outlasts every BIO that uses it.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "test server socket");
    BIO_meth_set_write_ex(m, NoSignalWrite);
    BIO_meth_set_read_ex(m, NoSignalRead);
    BIO_meth_set_ctrl(m, NoSignalCtrl);
    BIO_meth_set_create(m, NoSignalCreate);
    return m;
  }();
  return method;
}

// Empties the calling thread's OpenSSL error queue, oldest error first, and joins the entries with
// "; ".
std::string OpenSslErrors() {
  std::string out;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown OpenSSL error" : out;
}

}  // namespace

const std::string* RecordedRequest::Header(std::string_view name) const {
  return FindIn(headers, name);
}

// The state behind TestServer. mu_ guards the members from stopping_ down; each Connection has a
// mutex of its own for its descriptor, so closing one does not hold up the others.
class TestServer::Impl {
 public:
  // One accepted connection. The serving thread owns its SSL object; the fd is shared with the
  // destructor, which only shuts it down, so the thread closes it under `mu` and leaves -1.
  struct Connection {
    int index = 0;
    std::mutex mu;
    int fd = -1;
    std::thread thread;
  };

  explicit Impl(Options options) : options_(std::move(options)) {}
  ~Impl();

  // Records a test failure when it cannot load the certificate or listen; port() is 0 then.
  void Start();
  void Serve(Connection* conn);
  // Waits out `time`, ended early when the server stops; true when it stops.
  bool SleepUnlessStopping(std::chrono::milliseconds time);

  const Options options_;
  SSL_CTX* ssl_ctx_ = nullptr;  // set before the accept thread starts, read-only afterwards
  LoopbackListener listener_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;  // a request was recorded, or the server stops
  bool stopping_ = false;
  // Taken from the front, one for each request on whichever connection it arrives. The handler is
  // asked only when this is empty.
  std::deque<Reply> script_;
  std::function<Reply(const RecordedRequest&)> handler_;
  std::vector<RecordedRequest> requests_;
  // Held by pointer, since each serving thread keeps the address of its Connection while the
  // vector grows. Entries stay after their connection ends, so the size is the number accepted so
  // far.
  std::vector<std::unique_ptr<Connection>> connections_;
};

namespace {

// Reads and writes one connection, plain or TLS, and keeps the bytes received beyond the
// current request for the next one.
class Channel final : public ReadAhead {
 public:
  // Owns neither the descriptor nor the SSL object; Serve() releases both after its loop.
  Channel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  bool ReadMore() override {
    if (ssl_ == nullptr) return Receive(fd_);
    char buf[16384];
    size_t n = 0;
    if (SSL_read_ex(ssl_, buf, sizeof buf, &n) != 1) return false;
    pending_.append(buf, n);
    return true;
  }

  // Repeats until all of the data is out, as one send may take only a part. False means that the
  // connection can no longer be written to.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      if (ssl_ != nullptr) {
        size_t n = 0;
        if (SSL_write_ex(ssl_, data.data(), data.size(), &n) != 1) return false;
        data.remove_prefix(n);
        continue;
      }
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Reads one request's head. False when the client closed (or broke the framing) before it was
// complete.
bool ReadRequestHead(Channel& channel, RecordedRequest& out, BodyFraming& framing) {
  std::string head;
  if (!channel.TakeThrough(kHeadEnd, head)) return false;
  out.raw = head;
  auto parsed = ParseMessageHead(head);
  if (!parsed) return false;
  const std::string_view line = parsed->start_line;
  // Splits at the first and the last space, so a target containing spaces survives: "GET /a b
  // HTTP/1.1" gives "/a b". A line with a single space has no version and is refused.
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  out.method = std::string(line.substr(0, sp1));
  out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  out.headers = std::move(parsed->headers);
  auto body = FramingOf(out.headers, false);
  if (!body) return false;
  framing = *body;
  return true;
}

// Reads the body that follows a head. `send_continue` answers an Expect: 100-continue first.
bool ReadRequestBody(Channel& channel, bool send_continue, const BodyFraming& framing,
                     RecordedRequest& out) {
  const std::string* expect = out.Header("Expect");
  // A client that expects a 100 holds its body back, so this has to go out before the body is
  // read. A request without a body gets none.
  if (send_continue && expect != nullptr && util::EqualsIgnoreCase(*expect, "100-continue") &&
      framing.kind != BodyFraming::Kind::kNone) {
    if (!channel.Write(kContinue)) return false;
  }

  if (framing.kind != BodyFraming::Kind::kChunked) {
    if (!channel.TakeExactly(framing.length, out.body)) return false;
    out.raw += out.body;
    return true;
  }
  // raw keeps the size lines and line ends, body only the data. For "5\r\nhello\r\n" the size line
  // gives 5, seven bytes are taken and the first five go to body.
  for (;;) {
    std::string size_line;
    if (!channel.TakeThrough(kCrlf, size_line)) return false;
    out.raw += size_line;
    char* end = nullptr;
    errno = 0;
    // Parsing stops at the first character that is not a hex digit, so a chunk extension after the
    // size is ignored; a line that does not start with a number is refused.
    const unsigned long long size = std::strtoull(size_line.c_str(), &end, 16);
    if (errno != 0 || end == size_line.c_str()) return false;
    if (size == 0) break;
    std::string data;
    if (!channel.TakeExactly(static_cast<size_t>(size) + kCrlf.size(), data)) return false;
    out.raw += data;
    out.body.append(data, 0, static_cast<size_t>(size));
  }
  for (;;) {  // trailer fields, up to the empty line
    std::string trailer;
    if (!channel.TakeThrough(kCrlf, trailer)) return false;
    out.raw += trailer;
    if (trailer == kCrlf) return true;
  }
}

}  // namespace

void TestServer::Impl::Start() {
  // The context has to be complete before the listener starts, because serving threads read it
  // without a lock. A failure returns without listening, which leaves the port at 0.
  if (options_.tls) {
    ssl_ctx_ = SSL_CTX_new(TLS_server_method());
    if (ssl_ctx_ == nullptr ||
        SSL_CTX_use_certificate_chain_file(ssl_ctx_, options_.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ssl_ctx_, options_.key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ssl_ctx_) != 1) {
      ADD_FAILURE() << "test server: cannot load " << options_.cert_file << " / "
                    << options_.key_file << ": " << OpenSslErrors();
      return;
    }
  }
  const bool listening = listener_.Start(64, [this](int fd) {
    std::lock_guard lock(mu_);
    auto conn = std::make_unique<Connection>();
    // Connections are numbered from 0 in the order they are accepted.
    conn->index = static_cast<int>(connections_.size());
    conn->fd = fd;
    Connection* raw = conn.get();
    connections_.push_back(std::move(conn));
    raw->thread = std::thread([this, raw] { Serve(raw); });
  });
  if (!listening) {
    ADD_FAILURE() << "test server: cannot listen on 127.0.0.1: " << std::strerror(errno);
  }
}

// Runs on the connection's own thread. Unless the answer goes before the body, a request is
// recorded before it is answered, so a client that has its response will find the request in
// Requests().
void TestServer::Impl::Serve(Connection* conn) {
  SSL* ssl = nullptr;
  bool open = true;
  bool handshake_done = false;
  if (ssl_ctx_ != nullptr) {
    ssl = SSL_new(ssl_ctx_);
    BIO* bio = BIO_new(NoSignalSocketMethod());
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(conn->fd)));
    // Passing the same BIO for both directions hands over its one reference, so SSL_free releases
    // it too.
    SSL_set_bio(ssl, bio, bio);
    if (options_.handshake_delay.count() > 0) std::this_thread::sleep_for(options_.handshake_delay);
    // A failed handshake is the client refusing our certificate, which tests stage on purpose.
    open = handshake_done = SSL_accept(ssl) == 1;
  }
  Channel channel(conn->fd, ssl);
  while (open) {
    RecordedRequest request;
    request.connection = conn->index;
    BodyFraming framing;
    if (!ReadRequestHead(channel, request, framing)) break;
    // In this mode the reply is chosen and sent from the head alone: a handler sees an empty body,
    // and the request is recorded only once its body has been read.
    const bool early = options_.answer_before_body;
    if (!early && !ReadRequestBody(channel, options_.answer_continue, framing, request)) break;
    const bool head = util::EqualsIgnoreCase(request.method, "HEAD");
    const std::string* connection_header = request.Header("Connection");
    const bool client_closes =
        connection_header != nullptr && ContainsIgnoreCase(*connection_header, "close");

    std::optional<Reply> reply;
    std::function<Reply(const RecordedRequest&)> handler;
    {
      std::lock_guard lock(mu_);
      if (!early) requests_.push_back(request);
      if (!script_.empty()) {
        reply = std::move(script_.front());
        script_.pop_front();
      } else {
        // Copied out and called after the lock is released, so that a handler may itself call
        // Push() or Requests(), which take the same mutex.
        handler = handler_;
      }
    }
    changed_.notify_all();
    if (!reply) {
      if (handler) {
        reply = handler(request);
      } else {
        reply = Reply{.status = 500, .body = std::string(kNoScriptedReply)};
      }
    }

    if (reply->delay.count() > 0 && SleepUnlessStopping(reply->delay)) break;
    if (reply->no_answer) break;
    // A raw answer replaces head and body together. head_size then stays 0, so cut_after counts
    // from its first byte, not from the start of the body.
    std::string bytes = reply->raw;
    size_t head_size = 0;
    if (bytes.empty()) {
      bytes = ReplyHead(*reply);  // for HEAD too: it tells the length it leaves out
      head_size = bytes.size();
      if (!head) bytes += reply->body;
    }
    if (reply->cut_after) {
      // With a head of 60 bytes, a body of 10 and cut_after 4, the first 64 bytes go out. Without
      // a pause the connection then ends; with one, the other 6 follow after it. A cut beyond the
      // end sends everything.
      const size_t first = std::min(bytes.size(), head_size + *reply->cut_after);
      if (reply->pause.count() == 0) {
        bytes.resize(first);
        channel.Write(bytes);
        break;
      }
      if (!channel.Write(std::string_view(bytes).substr(0, first))) break;
      if (SleepUnlessStopping(reply->pause)) break;
      bytes.erase(0, first);
    }
    const bool written = channel.Write(bytes);
    if (reply->endless_chunks) {
      // Ends when a write fails: the client closed, or the destructor shut the socket.
      const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
      while (written && channel.Write(chunk)) {
      }
      break;
    }
    if (early) {
      // No 100 Continue here, since the final answer has already gone out.
      if (!ReadRequestBody(channel, false, framing, request)) break;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      changed_.notify_all();
    }
    if (!written || reply->close || client_closes) break;
  }

  if (ssl != nullptr) {
    // OpenSSL treats a shutdown before the handshake is complete as an error.
    if (handshake_done)
      SSL_shutdown(ssl);  // close_notify, so a TLS client sees the same end as a TCP FIN
    SSL_free(ssl);
  }
  // Closing and setting -1 under one lock keeps the destructor from shutting down a descriptor
  // number that has since been given to something else.
  std::lock_guard lock(conn->mu);
  ::shutdown(conn->fd, SHUT_RDWR);
  ::close(conn->fd);
  conn->fd = -1;
}

bool TestServer::Impl::SleepUnlessStopping(std::chrono::milliseconds time) {
  std::unique_lock lock(mu_);
  // A newly recorded request also wakes this wait, but the predicate sends it back for the rest of
  // the time. The result is the predicate's last value, so a plain timeout gives false.
  return changed_.wait_for(lock, time, [this] { return stopping_; });
}

TestServer::Impl::~Impl() {
  {
    // Set under the lock, so a thread about to sleep in SleepUnlessStopping() cannot miss the
    // notification.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Has to come before the loops below, which walk connections_ without mu_ and rely on it no
  // longer growing.
  listener_.Stop();
  // No new connections now; wake each serving thread out of its read.
  for (auto& conn : connections_) {
    std::lock_guard lock(conn->mu);
    if (conn->fd >= 0) ::shutdown(conn->fd, SHUT_RDWR);
  }
  // Joined without holding mu_, which a serving thread may still need to finish its round.
  for (auto& conn : connections_) {
    if (conn->thread.joinable()) conn->thread.join();
  }
  // Only after the joins, as the threads create their SSL objects from it. It is null for a plain
  // server, which SSL_CTX_free accepts.
  SSL_CTX_free(ssl_ctx_);
}

TestServer::TestServer() : TestServer(Options{}) {}

// A failed start does not throw: it is recorded as a test failure, and ok() is false afterwards.
TestServer::TestServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->Start();
}

TestServer::~TestServer() = default;

bool TestServer::ok() const { return port() != 0; }
int TestServer::port() const { return impl_->listener_.port(); }
std::string TestServer::endpoint() const { return "127.0.0.1:" + std::to_string(port()); }

// May be called while connections are being served; a request that has already picked its reply is
// not affected.
void TestServer::Push(Reply reply) {
  std::lock_guard lock(impl_->mu_);
  impl_->script_.push_back(std::move(reply));
}

void TestServer::SetHandler(std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mu_);
  impl_->handler_ = std::move(handler);
}

// Returns a copy, so the caller can look through it while the threads go on recording.
std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->requests_;
}

// Includes connections that have ended since, and those that never sent a request.
int TestServer::ConnectionsAccepted() const {
  std::lock_guard lock(impl_->mu_);
  return static_cast<int>(impl_->connections_.size());
}

bool TestServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu_);
  // The condition is tested before waiting, so requests recorded earlier count and n = 0 returns
  // true at once. False means the time ran out with fewer than n.
  return impl_->changed_.wait_for(lock, timeout, [&] { return impl_->requests_.size() >= n; });
}

}  // namespace s3timer::test_support
