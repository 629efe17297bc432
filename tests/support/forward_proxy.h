// A small forward HTTP proxy for tests, so they can show which requests went through a proxy.
//
// It listens on an ephemeral port of 127.0.0.1 and serves each client connection on a thread of
// its own. An absolute-form request ("GET http://host:port/p HTTP/1.1") is sent on to the origin
// in origin form over a fresh connection, with its headers (less the Proxy-* ones) and its body,
// and the answer is relayed back by its Content-Length, its chunks, or until the origin closes;
// the client connection is kept open for further requests when the answer's framing allows it.
// "CONNECT host:port" opens a tunnel: the proxy answers "HTTP/1.1 200 Connection established"
// and then relays bytes both ways until either side closes. A target that cannot be reached gets
// "502 Bad Gateway". Every request the proxy receives is recorded (request line and headers).
//
// Thread-safety: every public method may be called from any thread while the proxy runs. The
// destructor shuts every listening, client and origin socket and joins all threads, so it never
// waits on a client or an origin.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace s3timer::test_support {

struct ProxiedRequest {
  std::string request_line;  // e.g. "GET http://s3.test:9000/b HTTP/1.1", "CONNECT h:443 HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as received

  // First value of the header, compared without regard to case; nullptr when absent.
  const std::string* Header(std::string_view name) const;
};

class ForwardProxy {
 public:
  ForwardProxy();  // records a test failure when it cannot listen; port() is then 0
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  int port() const;
  std::string url() const;  // "http://127.0.0.1:PORT"

  // Connections to `host` (on whatever port the request names) are dialled at `address`, an IP
  // address, instead of resolving the name. Lets a test address a local server under a name
  // that is not a loopback address (which a client would reach without the proxy).
  void Alias(std::string host, std::string address);

  std::vector<std::string> RequestLines() const;  // in order of arrival
  std::vector<ProxiedRequest> Requests() const;   // copies, in order of arrival

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace s3timer::test_support
