#include "transport/http_client.h"

#include <algorithm>
#include <utility>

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

HttpClient::HttpClient(TransportSettings settings)
    : settings_(std::move(settings)), home_(settings_) {
  if (settings_.verify_certificates && !settings_.extra_ca_file.empty()) {
    extra_roots_ = std::make_unique<ExtraRoots>(settings_.extra_ca_file);
  }
}

HttpClient::~HttpClient() = default;

std::expected<void, Failure> HttpClient::Transmit(HttpExchange& exchange, const Request& request,
                                                  const ConnectionKey& key,
                                                  const RequestFraming& framing) {
  const bool has_body = request.has_body();
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> connection = attempt == 0 ? home_.pool().Take(key) : nullptr;
    const bool reused = connection != nullptr;
    if (!connection) {
      auto opened = Connection::Open(key, settings_, extra_roots_.get());
      if (!opened) return std::unexpected(std::move(opened.error()));
      connection = std::move(*opened);
    }
    auto ran = exchange.Run(std::move(connection), request, framing);
    if (ran) return {};
    if (reused && !has_body && exchange.failed_before_answer()) continue;
    return ran;
  }
}

std::expected<ConnectionKey, Failure> HttpClient::KeyFor(const Request& request) {
  ConnectionKey key{request.url.scheme, request.url.host, {}};
  if (settings_.proxy_environment) {
    if (!proxies_) proxies_ = ProxyChoice::FromEnvironment(settings_.proxy_environment);
    auto proxy = proxies_->ProxyFor(request.url);
    if (!proxy) return std::unexpected(Failure{FailureKind::kConnect, proxy.error().text()});
    key.proxy = std::move(*proxy);
  }
  return key;
}

RequestFraming HttpClient::FramingFor(const Request& request, std::string& cookie) {
  cookie = FindHeader(request.headers, kCookieHeader) != nullptr
               ? std::string()
               : cookies_.CookieHeader(request.url);
  RequestFraming framing;
  framing.cookie = cookie;
  framing.ask_gzip = settings_.accept_gzip && request.method != "HEAD" &&
                     FindHeader(request.headers, kRangeHeader) == nullptr &&
                     FindHeader(request.headers, kAcceptEncodingHeader) == nullptr;
  return framing;
}

std::expected<Response, Failure> HttpClient::Exchange(const Request& request) {
  // The answer before this one ends here, if it has not: its connection may carry this request.
  std::unique_ptr<HttpExchange> exchange = home_.Lend();
  const auto fail = [&exchange](Failure failure) {
    HttpExchange::Retire(std::move(exchange), {});
    return std::unexpected(std::move(failure));
  };
  auto key = KeyFor(request);
  if (!key) return fail(std::move(key.error()));
  std::string cookie;
  const RequestFraming framing = FramingFor(request, cookie);
  if (auto sent = Transmit(*exchange, request, *key, framing); !sent) {
    return fail(std::move(sent.error()));
  }

  Headers headers = exchange->TakeHeaders(framing.ask_gzip);
  for (const Header& h : headers) {
    if (util::EqualsIgnoreCase(h.name, kSetCookieHeader)) cookies_.Store(request.url, h.value);
  }
  return Response(std::move(exchange), std::move(headers));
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

Response::Response(std::unique_ptr<HttpExchange> exchange, Headers headers)
    : exchange_(std::move(exchange)),
      status_(exchange_->status()),
      status_text_(exchange_->status_text()),
      headers_(std::move(headers)) {}

Response::Response(Response&& other) noexcept = default;

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    if (exchange_) HttpExchange::Retire(std::move(exchange_), std::move(headers_));
    exchange_ = std::move(other.exchange_);
    status_ = other.status_;
    status_text_ = std::move(other.status_text_);
    headers_ = std::move(other.headers_);
  }
  return *this;
}

Response::~Response() {
  if (exchange_) HttpExchange::Retire(std::move(exchange_), std::move(headers_));
}

Result<size_t> Response::Read(std::span<char> out) {
  if (!exchange_) return 0;
  return exchange_->Read(out);
}

namespace {

// ReadAll's own buffer, for the bytes it reads aside.
constexpr size_t kAsidePiece = 16384;

// The room ReadAll gives `out` before its first read: a declared length sizes it once (within
// reason: the length is the server's word, not yet its bytes), and without one a piece.
size_t Reservation(const Headers& headers, size_t keep) {
  constexpr size_t kMaxReservation = 8 << 20;
  size_t reservation = std::min(kAsidePiece, keep);
  if (const std::string* length = FindHeader(headers, kContentLengthHeader)) {
    if (auto n = util::ParseInt64(*length); n && *n >= 0) {
      reservation = std::min({static_cast<size_t>(*n), keep, kMaxReservation});
    }
  }
  return reservation;
}

}  // namespace

Status Response::ReadAll(std::string& out, size_t limit) {
  // Without a limit the body is kept whole, up to the bound; past it the answer is given up.
  const bool whole = limit == SIZE_MAX;
  const size_t keep = whole ? kMaxWholeBodyBytes + 1 : limit;
  // Bytes go straight into `out`, sized once where the answer declares its length.
  out.reserve(out.size() + Reservation(headers_, keep));
  while (out.size() < keep) {
    auto n = ReadMore(out, keep);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return {};
  }
  return DropRest(whole);
}

Result<size_t> Response::ReadMore(std::string& out, size_t keep) {
  const size_t kept = out.size();
  const size_t room = std::min(keep - kept, out.capacity() - kept);
  if (room == 0) {
    // `out` is full, mostly because the body has just ended at its declared length: a read
    // aside learns whether more comes before `out` grows, and is copied only when it does.
    char aside[kAsidePiece];
    auto n = Read(std::span<char>(aside, std::min(sizeof aside, keep - kept)));
    if (n && *n > 0) out.append(aside, *n);
    return n;
  }
  Result<size_t> n = 0;
  out.resize_and_overwrite(kept + room, [&](char* data, size_t) {
    n = Read(std::span<char>(data + kept, room));
    return kept + (n ? *n : 0);
  });
  return n;
}

Status Response::DropRest(bool whole) {
  char scratch[kAsidePiece];
  for (size_t dropped = 0; !whole && dropped <= kMaxWholeBodyBytes;) {
    auto n = Read(scratch);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return {};
    dropped += *n;
  }
  // Draining the rest could take for ever: the connection goes instead.
  if (exchange_) exchange_->Abandon();
  if (!whole) return {};
  return Fail("answer body is larger than " +
              util::Decimal(static_cast<int64_t>(kMaxWholeBodyBytes)) + " bytes");
}

Result<size_t> Response::ReadAllInPlace(std::string& out) {
  if (exchange_) {
    auto taken = exchange_->TakeBufferedBody(out);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken) return **taken;
  }
  out.clear();
  if (auto read = ReadAll(out); !read) return std::unexpected(std::move(read.error()));
  return 0;
}

void Response::Close() {
  if (exchange_) exchange_->Close();
}

}  // namespace s3timer::transport
