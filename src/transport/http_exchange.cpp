/*
 * Carries one request and its answer over a lent connection, then pools or closes that connection.
 * Run writes the request and reads the head, TakeHeaders next decides whether the body goes
 * through the gzip decoder, and the reads pull the body. A null connection_ tells them that the
 * socket has no more to give, after a finished body and after an error alike. The home holds one
 * spare exchange and a raw pointer to the open one, which the exchange clears when it closes or is
 * destroyed.
 */
#include "transport/http_exchange.h"

#include <algorithm>
#include <utility>

#include "transport/header_names.h"
#include "transport/request_writer.h"
#include "util/text.h"

namespace s3timer::transport {

namespace {

// What is left of an answer nobody reads further is drained up to this much, so that its
// connection can carry the next request; beyond it a new connection costs less than the rest.
constexpr size_t kMaxDrainBytes = 1 << 20;
constexpr size_t kCompressedPiece = 16 * 1024;

bool IsHeader(const Header& h, std::string_view name) {
  return util::EqualsIgnoreCase(h.name, name);
}

}  // namespace

ExchangeHome::ExchangeHome(const TransportSettings& settings)
    : settings_(settings),
      pool_(settings.max_idle_per_target, settings.max_idle_connections,
            settings.idle_connection_timeout, settings.idle_clock) {}

// The spare goes first, while the home it points into is whole.
ExchangeHome::~ExchangeHome() { spare_.reset(); }

std::unique_ptr<HttpExchange> ExchangeHome::Lend() {
  // The closed exchange still belongs to its holder, so it does not become the spare here.
  if (open_ != nullptr) open_->Close();
  std::unique_ptr<HttpExchange> exchange =
      spare_ ? std::move(spare_) : std::make_unique<HttpExchange>(*this);
  open_ = exchange.get();
  return exchange;
}

void ExchangeHome::TakeBack(std::unique_ptr<HttpExchange> exchange) {
  if (!spare_) spare_ = std::move(exchange);
}

HttpExchange::HttpExchange(ExchangeHome& home) : home_(home) {}

HttpExchange::~HttpExchange() { Ended(); }

std::expected<void, Failure> HttpExchange::Run(std::unique_ptr<Connection> connection,
                                               const Request& request, RequestFraming framing) {
  connection_ = std::move(connection);
  failed_before_answer_ = false;
  framing.absolute_form = connection_->absolute_form();
  framing.proxy_authorization = connection_->proxy_authorization();
  request_bytes_.clear();
  if (auto head = WriteRequestHead(request, framing, request_bytes_); !head) {
    Drop();
    return std::unexpected(Failure{FailureKind::kProtocol, head.error().text()});
  }

  reader_.Begin(request.method == "HEAD");
  if (auto written = WriteRequest(request, request_bytes_, *connection_); !written) {
    failed_before_answer_ = true;
    Drop();
    return written;
  }
  // The wait for the head starts once the request, its body included, is out.
  std::optional<Connection::Clock::time_point> deadline;
  if (home_.settings_.response_header_timeout.count() > 0) {
    deadline = Connection::Clock::now() + home_.settings_.response_header_timeout;
  }
  if (auto head = reader_.ReadHead(*connection_, deadline); !head) {
    // Must be asked before the error is moved out below.
    failed_before_answer_ = reader_.EndedBeforeAnswer(head.error());
    Drop();
    return std::unexpected(std::move(head.error()));
  }
  // An answer without a body is already done here, so its connection is pooled before anyone
  // reads.
  if (reader_.done()) Release();
  return {};
}

Headers HttpExchange::TakeHeaders(bool asked_gzip) {
  Headers headers = std::move(reader_.headers());
  if (!asked_gzip) return headers;
  const std::string* encoding = FindHeader(headers, kContentEncodingHeader);
  if (encoding != nullptr && util::EqualsIgnoreCase(*encoding, "gzip")) {
    // Decoded before the caller sees it: the encoding and the length no longer describe it.
    std::erase_if(headers, [](const Header& h) {
      return IsHeader(h, kContentEncodingHeader) || IsHeader(h, kContentLengthHeader);
    });
    gzip_.emplace();
    // A reused exchange may still hold bounds from an earlier body, and its old bytes must not
    // reach the new decoder.
    zbegin_ = zend_ = 0;
  }
  return headers;
}

void HttpExchange::Release() {
  if (connection_ && reader_.reusable()) {
    home_.pool_.Put(std::move(connection_));
  } else {
    connection_.reset();
  }
}

Result<size_t> HttpExchange::Read(std::span<char> out) {
  if (out.empty()) return 0;
  // Tested before connection_: the last compressed bytes may still wait for decoding after the
  // connection has been released.
  if (gzip_) return ReadDecoded(out);
  if (!connection_) return 0;
  auto n = reader_.ReadBody(*connection_, out, home_.settings_.body_read_timeout);
  if (!n) {
    Drop();
    return n;
  }
  if (reader_.done()) Release();
  return n;
}

Result<std::optional<size_t>> HttpExchange::TakeBufferedBody(std::string& out) {
  // No value means nothing was taken and the caller has to use Read; gzip bodies go that way
  // because the buffer holds coded bytes.
  if (gzip_ || !connection_) return std::nullopt;
  auto taken = reader_.TakeBufferedBody(out);
  if (!taken) {
    Drop();
    return taken;
  }
  if (reader_.done()) Release();
  return taken;
}

Result<size_t> HttpExchange::ReadDecoded(std::span<char> out) {
  for (;;) {
    auto step =
        gzip_->Decode(std::span<const char>(compressed_.data() + zbegin_, zend_ - zbegin_), out);
    if (!step) {
      Drop();
      return std::unexpected(std::move(step.error()));
    }
    zbegin_ += step->consumed;
    // Returning 0 would mean the end of the body, so input that yields no output, such as a gzip
    // header, only moves zbegin_ on and loops.
    if (step->produced > 0) return step->produced;
    if (step->consumed > 0) continue;
    // Read has ruled out an empty `out`, so a decoder that neither consumes nor produces with
    // input left is stuck; without this exit, the refill below would overwrite those bytes.
    if (zbegin_ < zend_) {
      Drop();
      return Fail("gzip: invalid compressed data");
    }
    if (reader_.done()) {
      // The raw body's end need not be the gzip stream's end, so the decoder has the last word
      // before 0 is returned.
      if (auto finished = gzip_->Finish(); !finished) return std::unexpected(finished.error());
      return 0;
    }
    if (!connection_) return 0;  // an earlier failure has been reported
    compressed_.resize(kCompressedPiece);
    auto n = reader_.ReadBody(*connection_, compressed_, home_.settings_.body_read_timeout);
    if (!n) {
      Drop();
      return n;
    }
    zbegin_ = 0;
    zend_ = *n;
    if (reader_.done()) Release();
  }
}

void HttpExchange::Close() {
  // The raw body is drained: what is left of it is never decoded.
  char scratch[16384];
  size_t drained = 0;
  while (connection_ && !reader_.done()) {
    // Checked before each read, so the bound can be passed by one buffer: 64 full reads of 16384
    // make exactly 1048576, which still allows a 65th.
    if (drained > kMaxDrainBytes) {
      Drop();
      break;
    }
    auto n = reader_.ReadBody(*connection_, scratch, home_.settings_.body_read_timeout);
    if (!n) {
      Drop();
      break;
    }
    drained += *n;
  }
  // Does nothing after a Drop above.
  Release();
  gzip_.reset();
  Ended();
}

void HttpExchange::Abandon() {
  Drop();
  gzip_.reset();
  Ended();
}

void HttpExchange::Ended() {
  // An exchange closed earlier may be destroyed while a newer one is open, and must leave that
  // one's pointer alone.
  if (home_.open_ == this) home_.open_ = nullptr;
}

void HttpExchange::Retire(std::unique_ptr<HttpExchange> exchange, Headers&& headers) {
  exchange->Close();
  exchange->reader_.RecycleHeaders(std::move(headers));
  ExchangeHome& home = exchange->home_;
  home.TakeBack(std::move(exchange));
}

}  // namespace s3timer::transport
