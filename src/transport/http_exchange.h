// One request and its answer: the connection lent for it, the reader of the answer, and the
// gzip decoder with its buffer when the body comes compressed.
//
// An exchange owns all it reads with. The HTTP client lends it a connection, and the Response
// that carries the answer owns the exchange; the exchange gives its connection back to the pool
// once the answer is done with (read to its end, closed, or abandoned), and goes back itself,
// with the room its buffers have grown, to be lent again when the Response ends. What lives
// across exchanges is the home: the pool, the exchange kept for the next request, and which
// exchange's answer is still open.
//
// Thread-compatible, as the client that owns the home: one thread, one open answer at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "transport/connection.h"
#include "transport/connection_pool.h"
#include "transport/exchange.h"
#include "transport/gzip_decoder.h"
#include "transport/http.h"
#include "transport/transport_settings.h"
#include "util/error.h"

namespace s3timer::transport {

class HttpExchange;

class ExchangeHome {
 public:
  explicit ExchangeHome(const TransportSettings& settings);
  ~ExchangeHome();
  ExchangeHome(const ExchangeHome&) = delete;
  ExchangeHome& operator=(const ExchangeHome&) = delete;

  ConnectionPool& pool() { return pool_; }
  const ConnectionPool& pool() const { return pool_; }

  // An exchange for a new request. One answer is open at a time: the one still open is closed
  // first (what is left of it drained, its connection given back), and then reads as ended.
  std::unique_ptr<HttpExchange> Lend();
  // Takes back an exchange whose answer has ended; kept for the next request when none is.
  void TakeBack(std::unique_ptr<HttpExchange> exchange);

 private:
  friend class HttpExchange;
  const TransportSettings& settings_;
  ConnectionPool pool_;
  std::unique_ptr<HttpExchange> spare_;
  HttpExchange* open_ = nullptr;  // the exchange whose answer is still open; lent, not owned
};

class HttpExchange {
 public:
  explicit HttpExchange(ExchangeHome& home);
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Writes `request` on `connection`, which the exchange holds from now on, and reads the
  // answer's head within the settings' wait. On a failure the connection is closed.
  std::expected<void, Failure> Run(std::unique_ptr<Connection> connection, const Request& request,
                                   RequestFraming framing);
  // Whether the last Run failed before any byte of an answer came: on a reused connection, the
  // server having closed it while it lay idle.
  bool failed_before_answer() const { return failed_before_answer_; }

  int status() const { return reader_.status(); }
  const std::string& status_text() const { return reader_.status_text(); }
  // The answer's headers, moved out. When gzip was asked for and the answer is so encoded, the
  // body is decoded as it is read, and the fields that describe the coded bytes are left out.
  Headers TakeHeaders(bool asked_gzip);

  // The Response's reads; see there. Once the answer has ended they find the body ended.
  Result<size_t> Read(std::span<char> out);
  Result<std::optional<size_t>> TakeBufferedBody(std::string& out);
  // Ends the answer: what is left of the body is drained (up to a bound; beyond it the
  // connection is closed instead) and the connection goes back to the pool.
  void Close();
  // Ends the answer without draining it: the connection is closed.
  void Abandon();
  // Ends the answer, keeps the headers' room for the answers that follow, and goes home.
  static void Retire(std::unique_ptr<HttpExchange> exchange, Headers&& headers);

 private:
  // The connection goes back to the pool when it may carry another request, else it is closed.
  void Release();
  void Drop() { connection_.reset(); }
  Result<size_t> ReadDecoded(std::span<char> out);
  void Ended();

  ExchangeHome& home_;
  std::unique_ptr<Connection> connection_;
  ResponseReader reader_;
  bool failed_before_answer_ = false;
  std::optional<GzipDecoder> gzip_;
  std::string compressed_;  // body bytes read and not yet decoded are compressed_[zbegin_, zend_)
  size_t zbegin_ = 0, zend_ = 0;
  std::string request_bytes_;  // the request being written; kept to reuse its allocation
};

}  // namespace s3timer::transport
