// Error values shared by every module.
//
// No exceptions cross a module boundary: every fallible operation returns Result<T>, either the
// value or an Error. An Error always carries the text the user reads; a transport failure, or a
// failure a module above util describes in a record of its own (the object store's error
// document), also carries that typed detail, which callers such as the retry loop inspect.
// Errors are plain values and safe to copy between threads: a detail is never changed once made.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace s3timer {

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
  // A failure described by a record of type T, which detail<T>() gives back.
  template <class T>
  static Error WithDetail(T record, std::string text) {
    return Error(std::move(text), Typed{&kTag<T>, std::make_shared<const T>(std::move(record))});
  }
  // The text is the method, a space, the quoted URL, ": " and the cause.
  static Error Transport(TransportFailure failure);

  const std::string& text() const { return text_; }
  // The record given to WithDetail when it was of type T; null otherwise.
  template <class T>
  const T* detail() const {
    const Typed* typed = std::get_if<Typed>(&detail_);
    if (typed == nullptr || typed->tag != &kTag<T>) return nullptr;
    return static_cast<const T*>(typed->record.get());
  }
  const TransportFailure* transport() const { return std::get_if<TransportFailure>(&detail_); }

 private:
  // One object per type, whose address names the type without run-time type information.
  template <class T>
  static constexpr char kTag = 0;
  struct Typed {
    const char* tag;
    std::shared_ptr<const void> record;
  };
  using Detail = std::variant<std::monostate, Typed, TransportFailure>;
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
