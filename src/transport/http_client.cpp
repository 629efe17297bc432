/*
 * Sends requests over pooled or new connections, follows redirects and hands back answers whose
 * bodies are pulled on demand. Send runs Exchange once per hop; Exchange closes the answer before,
 * picks the proxy, and has Transmit write the request and read the answer's head. The connection
 * then waits in connection_ while Response calls back for body bytes, and ReleaseConnection pools
 * or closes it when the body is done. Each Response carries its exchange number, and a body call
 * with an outdated number leaves the current answer alone.
 */
#include "transport/http_client.h"

#include <algorithm>
#include <cstring>

#include "transport/header_names.h"
#include "transport/redirects.h"
#include "util/text.h"

namespace s3timer::transport {

std::string DisplayMethod(std::string_view method) {
  std::string out = util::ToLowerAscii(method);
  // Subtracting 32 turns an ASCII small letter into its capital: "DELETE" becomes "delete", then
  // "Delete".
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

namespace {

// Bodies up to this size go out in the same write as the request's head.
constexpr int64_t kInlineBodyLimit = 64 * 1024;
// Larger ones are pulled from their reader in pieces of this size.
constexpr size_t kUploadPiece = 64 * 1024;
// What is left of an answer nobody reads further is drained up to this much, so that its
// connection can carry the next request; beyond it a new connection costs less than the rest.
constexpr size_t kMaxDrainBytes = 1 << 20;
// How much of a gzip body is asked for at a time, before decoding.
constexpr size_t kCompressedPiece = 16 * 1024;

bool IsHeader(const Header& h, std::string_view name) {
  return util::EqualsIgnoreCase(h.name, name);
}

}  // namespace

// The pool is built from settings_, not from the moved-from parameter. That works because
// settings_ is declared before pool_, and members are initialised in declaration order.
HttpClient::HttpClient(TransportSettings settings)
    : settings_(std::move(settings)),
      pool_(settings_.max_idle_per_target, settings_.max_idle_connections,
            settings_.idle_connection_timeout, settings_.idle_clock) {
  // Without certificate verification extra_roots_ stays null, and Connection::Open is handed that
  // null.
  if (settings_.verify_certificates && !settings_.extra_ca_file.empty()) {
    extra_roots_ = std::make_unique<ExtraRoots>(settings_.extra_ca_file);
  }
}

HttpClient::~HttpClient() = default;

// Expects the head in request_bytes_ and extends or overwrites that buffer, so the head must be
// rebuilt before another attempt. The failure kind tells a broken socket from a body reader that
// failed or ended early.
std::expected<void, Failure> HttpClient::Write(const Request& request, Connection& connection) {
  const auto send = [&connection](std::string_view bytes) -> std::expected<void, Failure> {
    if (auto sent = connection.SendAll(bytes); !sent) {
      return std::unexpected(Failure{FailureKind::kSocket, sent.error().text()});
    }
    return {};
  };
  const auto body_failure = [](std::string cause) {
    return std::unexpected(Failure{FailureKind::kBody, std::move(cause)});
  };
  if (!request.has_body()) return send(request_bytes_);
  const auto short_body = [&request, &body_failure](int64_t filled) {
    return body_failure(ShortBodyText(request.content_length, filled));
  };
  if (request.content_length <= kInlineBodyLimit) {
    // A small body goes out in the same write as the head.
    const size_t head = request_bytes_.size();
    const size_t length = static_cast<size_t>(request.content_length);
    request_bytes_.resize(head + length);
    // Read may place fewer bytes than asked, hence the loop. Nothing has been sent yet, so a small
    // body that fails or falls short leaves the connection without a single byte of the request.
    for (size_t filled = 0; filled < length;) {
      auto n = request.body->Read(
          std::span<char>(request_bytes_.data() + head + filled, length - filled));
      if (!n) return body_failure(n.error().text());
      if (*n == 0) return short_body(static_cast<int64_t>(filled));
      filled += *n;
    }
    return send(request_bytes_);
  }
  if (auto sent = send(request_bytes_); !sent) return sent;
  // The head is out: its buffer carries the pieces, uninitialised, as each is read over it.
  request_bytes_.resize_and_overwrite(kUploadPiece, [](char*, size_t size) { return size; });
  // The pointer holds for the whole loop because the buffer is not resized again.
  char* const piece = request_bytes_.data();
  for (int64_t remaining = request.content_length; remaining > 0;) {
    // Never asks for more than is still owed, so the bytes sent cannot exceed the declared length.
    // With full reads, 150000 bytes go out as 65536, 65536 and 18928.
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kUploadPiece));
    auto n = request.body->Read(std::span<char>(piece, want));
    if (!n) return body_failure(n.error().text());
    if (*n == 0) return short_body(request.content_length - remaining);
    if (auto sent = send(std::string_view(piece, *n)); !sent) return sent;
    remaining -= static_cast<int64_t>(*n);
  }
  return {};
}

std::expected<void, Failure> HttpClient::Transmit(const Request& request, const ConnectionKey& key,
                                                  const RequestFraming& framing) {
  const bool has_body = request.has_body();
  // Runs twice at most: only attempt 0 asks the pool, so attempt 1 has `reused` false and returns
  // whatever happens.
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> connection = attempt == 0 ? pool_.Take(key) : nullptr;
    const bool reused = connection != nullptr;
    if (!connection) {
      auto opened = Connection::Open(key, settings_, extra_roots_.get());
      if (!opened) return std::unexpected(std::move(opened.error()));
      connection = std::move(*opened);
    }
    // Copied for each attempt, since the request form and the proxy login depend on the connection
    // in hand.
    RequestFraming on_this = framing;
    on_this.absolute_form = connection->absolute_form();
    on_this.proxy_authorization = connection->proxy_authorization();
    request_bytes_.clear();
    if (auto head = WriteRequestHead(request, on_this, request_bytes_); !head) {
      return std::unexpected(Failure{FailureKind::kProtocol, head.error().text()});
    }

    // The reader must know about HEAD: such an answer has no body, even when its headers declare a
    // length.
    reader_.Begin(request.method == "HEAD");
    if (auto written = Write(request, *connection); !written) {
      // A BodyReader cannot be rewound, so a request that has a body is not sent a second time.
      if (reused && !has_body) continue;
      return written;
    }
    std::optional<Connection::Clock::time_point> deadline;
    // A timeout of zero means no deadline. The time starts after the request is written, so a slow
    // upload does not use it up.
    if (settings_.response_header_timeout.count() > 0) {
      deadline = Connection::Clock::now() + settings_.response_header_timeout;
    }
    if (auto head = reader_.ReadHead(*connection, deadline); !head) {
      if (reused && !has_body && reader_.EndedBeforeAnswer(head.error())) continue;
      return std::unexpected(std::move(head.error()));
    }
    // Kept only on success; on the failure paths the local pointer closes the connection, which
    // therefore never reaches the pool.
    connection_ = std::move(connection);
    return {};
  }
}

std::expected<Response, Failure> HttpClient::Exchange(const Request& request) {
  // Must come before the increment, because CloseAnswer ignores any number but the current one.
  // The increment then makes the older Response read as ended.
  CloseAnswer(exchange_);
  ++exchange_;

  ConnectionKey key{request.url.scheme, request.url.host, {}};
  if (settings_.proxy_environment) {
    if (!proxies_) proxies_ = ProxyChoice::FromEnvironment(settings_.proxy_environment);
    // For a target that needs no proxy this is an empty string, the same value the key has when no
    // proxy environment is set.
    auto proxy = proxies_->ProxyFor(request.url);
    if (!proxy) return std::unexpected(Failure{FailureKind::kConnect, proxy.error().text()});
    key.proxy = std::move(*proxy);
  }
  const bool head = request.method == "HEAD";
  // A Cookie header set by the caller wins over the jar; the two are not merged.
  const std::string cookie = FindHeader(request.headers, kCookieHeader) != nullptr
                                 ? std::string()
                                 : cookies_.CookieHeader(request.url);
  RequestFraming framing;
  framing.cookie = cookie;
  // Only gzip that the client asked for itself is decoded below. A caller who sets Range or
  // Accept-Encoding gets the body as the server sent it.
  framing.ask_gzip = settings_.accept_gzip && !head &&
                     FindHeader(request.headers, kRangeHeader) == nullptr &&
                     FindHeader(request.headers, kAcceptEncodingHeader) == nullptr;
  if (auto sent = Transmit(request, key, framing); !sent) return std::unexpected(sent.error());

  Headers headers = std::move(reader_.headers());
  // Runs for redirect answers too, so a cookie set on one hop is in the jar before the next hop's
  // Cookie header is made.
  for (const Header& h : headers) {
    if (IsHeader(h, kSetCookieHeader)) cookies_.Store(request.url, h.value);
  }
  if (framing.ask_gzip) {
    const std::string* encoding = FindHeader(headers, kContentEncodingHeader);
    if (encoding != nullptr && util::EqualsIgnoreCase(*encoding, "gzip")) {
      // Decoded before the caller sees it: the encoding and the length no longer describe it.
      std::erase_if(headers, [](const Header& h) {
        return IsHeader(h, kContentEncodingHeader) || IsHeader(h, kContentLengthHeader);
      });
      gzip_.emplace();
      // Compressed bytes left from an earlier answer must not reach the new decoder.
      zbegin_ = zend_ = 0;
    }
  }
  // An answer without a body frees its connection here, before the caller has read anything.
  if (reader_.done()) ReleaseConnection();
  return Response(this, exchange_, reader_.status(), reader_.status_text(), std::move(headers));
}

Result<Response> HttpClient::Send(const Request& request) {
  // The texts of a failure are made only when there is one: an answer that ends the chain at
  // once, as nearly every one does, costs no formatting.
  auto fail = [&request](std::string failed_url, Failure failure) {
    // Shows the method the caller used, even if a later hop uses another.
    return std::unexpected(Error::Transport({DisplayMethod(request.method), std::move(failed_url),
                                             std::move(failure.cause), failure.kind}));
  };
  auto answer = Exchange(request);
  if (!answer) return fail(request.url.ToString(), std::move(answer.error()));
  if (!IsRedirect(answer->status())) return std::move(*answer);

  std::string url = request.url.ToString();
  // `via` holds every request made so far, the first one first.
  std::vector<Request> via;
  via.push_back(request);
  Response response = std::move(*answer);
  for (;;) {
    const int status = response.status();
    if (!IsRedirect(status)) return response;
    const std::string* location = FindHeader(response.headers(), kLocationHeader);
    RedirectStep step = NextRedirect(status, location, via.front(), via.back(), url);
    if (step.kind == RedirectStep::Kind::kAnswer) return response;
    if (step.kind == RedirectStep::Kind::kFail) {
      return fail(url, {FailureKind::kRedirect, std::move(step.failure)});
    }
    const std::string location_text = *location;
    // Drains the redirect's body now, so that its connection can be back in the pool before the
    // next hop looks for one, and also when the check refuses.
    response.Close();

    if (redirect_check_ != nullptr) {
      if (auto allowed = redirect_check_->CheckRedirect(step.next, via); !allowed) {
        // Names the Location as the server wrote it, which may be relative.
        return fail(location_text, {FailureKind::kRedirect, allowed.error().text()});
      }
    }
    // Taken after the check, which may have changed the request.
    url = step.next.url.ToString();
    auto followed = Exchange(step.next);
    if (!followed) return fail(url, std::move(followed.error()));
    response = std::move(*followed);
    // Added only after its exchange, so the check sees in `via` just the requests already made.
    via.push_back(std::move(step.next));
  }
}

void HttpClient::ReleaseConnection() {
  // Putting the connection away leaves connection_ null, so a repeated call does nothing.
  if (connection_ && reader_.reusable()) {
    pool_.Put(std::move(connection_));
  } else {
    connection_.reset();
  }
}

Result<size_t> HttpClient::ReadBody(uint64_t exchange, std::span<char> out) {
  // An empty `out` also yields 0, which then does not mean that the body has ended.
  if (exchange != exchange_ || out.empty()) return 0;
  // Comes before the connection test: the raw body may be fully read and its connection released
  // while decoded bytes are still to come.
  if (gzip_) return ReadDecoded(out);
  if (!connection_) return 0;
  auto n = reader_.ReadBody(*connection_, out, settings_.body_read_timeout);
  if (!n) {
    // A connection that failed in mid-body cannot be reused. The error is reported once; later
    // reads find no connection and return 0.
    connection_.reset();
    return n;
  }
  if (reader_.done()) ReleaseConnection();
  return n;
}

Result<std::optional<size_t>> HttpClient::TakeBufferedBody(uint64_t exchange, std::string& out) {
  // Bytes in the receive buffer are still compressed under gzip, so they cannot be taken as they
  // lie. The empty result sends ReadAllInPlace to its copying path.
  if (exchange != exchange_ || gzip_ || !connection_) return std::nullopt;
  auto taken = reader_.TakeBufferedBody(out);
  if (!taken) {
    connection_.reset();
    return taken;
  }
  if (reader_.done()) ReleaseConnection();
  return taken;
}

Result<size_t> HttpClient::ReadDecoded(std::span<char> out) {
  for (;;) {
    // The decoder is asked before more is read, so that any output it still holds comes out first.
    auto step =
        gzip_->Decode(std::span<const char>(compressed_.data() + zbegin_, zend_ - zbegin_), out);
    if (!step) {
      connection_.reset();
      return std::unexpected(std::move(step.error()));
    }
    zbegin_ += step->consumed;
    if (step->produced > 0) return step->produced;
    // Input such as a gzip header can be used up without yielding output; returning 0 here would
    // look like the end of the body.
    if (step->consumed > 0) continue;
    // `out` has room and input is waiting, yet nothing moved: going round again would loop for
    // ever.
    if (zbegin_ < zend_) {
      connection_.reset();
      return Fail("gzip: invalid compressed data");
    }
    // Must precede the connection test: after a regular end connection_ is null too, and only
    // done() tells that from an earlier failure.
    if (reader_.done()) {
      if (auto finished = gzip_->Finish(); !finished) return std::unexpected(finished.error());
      return 0;
    }
    if (!connection_) return 0;  // an earlier failure has been reported
    compressed_.resize(kCompressedPiece);
    auto n = reader_.ReadBody(*connection_, compressed_, settings_.body_read_timeout);
    if (!n) {
      connection_.reset();
      return n;
    }
    // The old input is used up by now, so the new piece replaces it from the start.
    zbegin_ = 0;
    zend_ = *n;
    if (reader_.done()) ReleaseConnection();
  }
}

void HttpClient::CloseAnswer(uint64_t exchange) {
  if (exchange != exchange_) return;
  // The raw body is drained: what is left of it is never decoded.
  char scratch[16384];
  size_t drained = 0;
  while (connection_ && !reader_.done()) {
    // Tested before each read, so the drain can pass the bound by one piece: at most 1048576 +
    // 16384 = 1064960 bytes.
    if (drained > kMaxDrainBytes) {
      connection_.reset();
      break;
    }
    auto n = reader_.ReadBody(*connection_, scratch, settings_.body_read_timeout);
    if (!n) {
      connection_.reset();
      break;
    }
    drained += *n;
  }
  ReleaseConnection();
  // Without this the next answer, even a plain one, would go through the old decoder, since
  // ReadBody looks only at gzip_.
  gzip_.reset();
}

void HttpClient::AbandonAnswer(uint64_t exchange) {
  // The decoder stays in place until the next exchange calls CloseAnswer.
  if (exchange == exchange_) connection_.reset();
}

Response::Response(HttpClient* client, uint64_t exchange, int status, std::string status_text,
                   Headers headers)
    : client_(client),
      exchange_(exchange),
      status_(status),
      status_text_(std::move(status_text)),
      headers_(std::move(headers)) {}

// The source is left with a null client, so its destructor neither closes the answer nor recycles
// headers.
Response::Response(Response&& other) noexcept
    : client_(std::exchange(other.client_, nullptr)),
      exchange_(other.exchange_),
      status_(other.status_),
      status_text_(std::move(other.status_text_)),
      headers_(std::move(other.headers_)) {}

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    // Ends the answer held so far. If a newer exchange has begun, its number no longer matches and
    // nothing is drained.
    Close();
    client_ = std::exchange(other.client_, nullptr);
    exchange_ = other.exchange_;
    status_ = other.status_;
    status_text_ = std::move(other.status_text_);
    headers_ = std::move(other.headers_);
  }
  return *this;
}

Response::~Response() {
  // Saved because Close sets client_ to null. An answer already closed or moved from has no client
  // here, and its headers are simply freed.
  HttpClient* client = client_;
  Close();
  if (client != nullptr) client->reader_.RecycleHeaders(std::move(headers_));
}

Result<size_t> Response::Read(std::span<char> out) {
  if (client_ == nullptr) return 0;
  return client_->ReadBody(exchange_, out);
}

Status Response::ReadAll(std::string& out, size_t limit) {
  // Without a limit the body is kept whole, up to the bound; past it the answer is given up.
  const bool whole = limit == SIZE_MAX;
  // One byte above the bound separates a full body from one too large: into an empty `out`,
  // 67108864 bytes pass, while the 67108865th reaches `keep` and fails.
  const size_t keep = whole ? kMaxWholeBodyBytes + 1 : limit;
  // Bytes go straight into `out`; a declared length sizes it once (within reason: the length is
  // the server's word, not yet its bytes), and without one it starts with room for a piece.
  constexpr size_t kMaxReservation = 8 << 20;
  char scratch[16384];
  size_t reservation = std::min(sizeof scratch, keep);
  if (const std::string* length = FindHeader(headers_, kContentLengthHeader)) {
    // A length that does not parse or is negative is ignored, and the default reservation stands.
    if (auto n = util::ParseInt64(*length); n && *n >= 0) {
      // Without a limit, a declared 3 MiB reserves 3 MiB, but a declared 1 GiB reserves only 8
      // MiB.
      reservation = std::min({static_cast<size_t>(*n), keep, kMaxReservation});
    }
  }
  out.reserve(out.size() + reservation);
  size_t dropped = 0;
  for (;;) {
    const size_t kept = out.size();
    if (kept >= keep) {
      // With a limit, the surplus is read and dropped so that the connection can be reused. Once
      // more than 64 MiB has been dropped the answer is abandoned, which still counts as success.
      if (whole || dropped > kMaxWholeBodyBytes) {
        // Draining the rest could take for ever: the connection goes instead.
        if (client_ != nullptr) client_->AbandonAnswer(exchange_);
        client_ = nullptr;
        if (!whole) return {};
        return Fail("answer body is larger than " +
                    util::Decimal(static_cast<int64_t>(kMaxWholeBodyBytes)) + " bytes");
      }
      auto n = Read(scratch);
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n == 0) return {};
      dropped += *n;
      continue;
    }
    // Limited to the spare capacity, so the resize below does not reallocate.
    const size_t room = std::min(keep - kept, out.capacity() - kept);
    Result<size_t> n = 0;
    if (room == 0) {
      // `out` is full, mostly because the body has just ended at its declared length: a read
      // aside learns whether more comes before `out` grows, and is copied only when it does.
      n = Read(std::span<char>(scratch, std::min(sizeof scratch, keep - kept)));
      if (n && *n > 0) out.append(scratch, *n);
    } else {
      // On failure the callback returns `kept`, so `out` holds exactly the bytes read before and
      // no unwritten ones.
      out.resize_and_overwrite(kept + room, [&](char* data, size_t) {
        n = Read(std::span<char>(data + kept, room));
        return kept + (n ? *n : 0);
      });
    }
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return {};
  }
}

Result<size_t> Response::ReadAllInPlace(std::string& out) {
  if (client_ != nullptr) {
    auto taken = client_->TakeBufferedBody(exchange_, out);
    if (!taken) return std::unexpected(std::move(taken.error()));
    // The value is an offset: a body lying behind a 200-byte head gives 200.
    if (*taken) return **taken;
  }
  // ReadAll appends, so `out` must be emptied for the body to start at 0. A closed answer comes
  // here too and gives an empty body.
  out.clear();
  if (auto read = ReadAll(out); !read) return std::unexpected(std::move(read.error()));
  return 0;
}

void Response::Close() {
  // Makes a second Close, and the one in the destructor, harmless.
  if (client_ == nullptr) return;
  client_->CloseAnswer(exchange_);
  client_ = nullptr;
}

}  // namespace s3timer::transport
