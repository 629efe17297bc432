// A scripted HTTP/1.1 server for wire tests, over plain TCP or TLS.
//
// It listens on an ephemeral port of 127.0.0.1 and serves each connection on a thread of its own,
// with keep-alive. Every complete request is recorded byte for byte, then answered by the next
// scripted Reply, or by the handler once the script has run out. A Reply can stall, cut its body
// short, close the connection or stay silent, so tests can stage the faults a client must survive.
//
// Thread-safety: every public method may be called from any thread while the server runs. The
// handler runs on connection threads, possibly on several at once, and must be safe for that.
// The destructor stops the server: it shuts the listening socket and every open connection and
// joins all threads, so it never waits on a client.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace s3timer::test_support {

struct RecordedRequest {
  std::string raw;  // request line, headers and body exactly as received (chunk framing kept)
  std::string method, target;                                // e.g. "PUT", "/bucket/element0?x=y"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  // The body as framed on the wire: the Content-Length bytes, or for Transfer-Encoding: chunked
  // the de-chunked bytes. A Content-Length framed aws-chunked upload is kept as sent.
  std::string body;
  int connection = 0;  // index of the TCP connection it came on, in order of acceptance

  // First value of the header, compared without regard to case; nullptr when absent.
  const std::string* Header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string reason{};  // empty: the usual phrase for the status ("OK", "No Content", ...)
  std::vector<std::pair<std::string, std::string>> headers{};
  // Sent after the headers (never for HEAD). Content-Length is added unless the headers carry
  // Content-Length or Transfer-Encoding, and never to 1xx, 204 and 304 answers.
  std::string body{};
  std::chrono::milliseconds delay{0};  // wait this long before answering
  // Send only this many body bytes (of `raw`, when that is set), then close.
  std::optional<size_t> cut_after{};
  // With cut_after: rather than closing, stay silent this long once those bytes are out, then
  // send the rest and go on as usual. Stages a body that stalls, or, with the cut at the end of
  // a complete answer in `raw`, bytes that reach a connection the client holds idle.
  std::chrono::milliseconds pause{0};
  // Once the head is out, send chunks (chunked framing, 16 KiB each) until the client goes away
  // or the server stops, then close. Put "Transfer-Encoding: chunked" in `headers`.
  bool endless_chunks = false;
  // Close the connection after the answer. No "Connection: close" header is added: put it in
  // `headers` to announce the close, leave it out to stage a silent one.
  bool close = false;
  bool no_answer = false;  // read the request, then close without answering
  std::string raw{};       // when non-empty, sent verbatim in place of the fields above
};

class TestServer {
 public:
  struct Options {
    bool tls = false;
    std::string cert_file{}, key_file{};  // PEM; the cert file may carry the chain after the leaf
    // Answer "Expect: 100-continue" with an interim 100 before reading the body. Turn off to
    // make the client wait out its own limit before it sends the body.
    bool answer_continue = true;
    // Answer each request as soon as its head has arrived, and only then read its body. The
    // request is recorded, and the handler sees it, without its body.
    bool answer_before_body = false;
    // With tls: wait this long on each new connection before the handshake.
    std::chrono::milliseconds handshake_delay{0};
  };

  TestServer();
  explicit TestServer(Options options);
  ~TestServer();  // stops and joins
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // False (and a test failure is recorded) when the server could not listen or load its
  // certificate; port() is then 0.
  bool ok() const;
  int port() const;
  std::string endpoint() const;  // "127.0.0.1:PORT"

  // Replies are used in order, one per request, across all connections; when the queue is empty
  // the handler (if set) answers, else 500 "no scripted reply".
  void Push(Reply reply);
  void SetHandler(std::function<Reply(const RecordedRequest&)> handler);

  std::vector<RecordedRequest> Requests() const;  // copies, in order of arrival
  int ConnectionsAccepted() const;
  // Waits until at least n requests have been recorded; false when the timeout ran out first.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace s3timer::test_support
