// Error values shared by every module.
//
// No exceptions cross a module boundary: every fallible operation returns Result<T>, either the
// value or an Error. An Error always carries the text the user reads; a service error or a
// transport failure also carries its typed detail, which callers such as the retry loop inspect.
// Errors are plain values and safe to copy between threads.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <variant>

namespace s3timer {

// The record made from a refused answer, or a client-side failure reported in the same form.
struct ServiceErrorRecord {
  std::string code;
  std::string message;
  std::string bucket_name;
  std::string key;
  std::string request_id;
  std::string host_id;
  std::string region;
  std::string server;
  int status = 0;
};

// What kept a request from its answer. Rules read the kind; the cause's words are for people.
enum class TransportFailureKind {
  kConnect,             // no connection could be made: the name, the route, the proxy, TLS
  kTimeout,             // a limit ran out: the connect, the TLS handshake, the wait for the head
  kClosedBeforeAnswer,  // the peer closed the connection before any byte of the answer
  kClosedMidAnswer,     // the peer closed it part-way through the answer's head
  kSocket,              // a send or receive failed on the open connection (reset, TLS alert)
  kProtocol,            // the answer broke HTTP/1.1, or the request could not be written in it
  kRedirect,            // a redirect that cannot, or may not, be followed
  kBody,                // the request's body could not be read in full
};

// A request that did not produce an answer: the method as shown ("Get", "Put", ...), the URL as
// sent (shown quoted in the text), the cause in the network layer's words, and its kind.
struct TransportFailure {
  std::string method;
  std::string url;
  std::string cause;
  TransportFailureKind kind = TransportFailureKind::kConnect;
};

class Error {
 public:
  static Error Plain(std::string text) { return Error(std::move(text), std::monostate{}); }
  static Error Service(ServiceErrorRecord record, std::string text) {
    return Error(std::move(text), std::move(record));
  }
  // The text is the method, a space, the quoted URL, ": " and the cause.
  static Error Transport(TransportFailure failure);

  const std::string& text() const { return text_; }
  const ServiceErrorRecord* service() const { return std::get_if<ServiceErrorRecord>(&detail_); }
  const TransportFailure* transport() const { return std::get_if<TransportFailure>(&detail_); }

 private:
  using Detail = std::variant<std::monostate, ServiceErrorRecord, TransportFailure>;
  Error(std::string text, Detail detail) : text_(std::move(text)), detail_(std::move(detail)) {}

  std::string text_;
  Detail detail_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error::Plain(std::move(text)));
}

}  // namespace s3timer
