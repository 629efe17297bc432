#include "transport/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "util/quote.h"
#include "util/text.h"

namespace s3timer::transport {

TransportSettings TransportSettings::Default() { return TransportSettings{}; }

TransportSettings TransportSettings::VerificationOff() {
  TransportSettings s;
  s.verify_certificates = false;
  s.connect_timeout = std::chrono::milliseconds{0};
  s.tls_handshake_timeout = std::chrono::milliseconds{0};
  s.keepalive_idle = std::chrono::seconds{15};
  s.keepalive_interval = std::chrono::seconds{15};
  s.response_header_timeout = std::chrono::milliseconds{0};
  s.idle_connection_timeout = std::chrono::seconds{0};
  s.max_idle_connections = 0;
  s.accept_gzip = true;
  return s;
}

std::string DisplayMethod(std::string_view method) {
  std::string out = util::ToLowerAscii(method);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kSystemCaDirectory = "/etc/ssl/certs";
// Bodies up to this size are sent from memory together with the request's header.
constexpr int64_t kInlineBodyLimit = 64 * 1024;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The certificates of a PEM file, read once. Blocks of other types, blocks with headers and
// certificates that do not parse are skipped; an unreadable file gives none.
std::vector<X509*> ReadCertificates(const std::string& file) {
  std::vector<X509*> certificates;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return certificates;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    const long at = std::ftell(f);
    if (PEM_read(f, &name, &header, &data, &len) != 1) {
      // A block that does not decode is passed over like any other bad block; only the end of
      // the file (no further start line), or a read that made no progress, ends the search.
      const unsigned long error = ERR_peek_last_error();
      ERR_clear_error();
      const bool no_more =
          ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
      if (no_more || std::feof(f) || std::ftell(f) == at) break;
      continue;
    }
    if (std::strcmp(name, "CERTIFICATE") == 0 && header[0] == '\0') {
      const unsigned char* p = data;
      if (X509* cert = d2i_X509(nullptr, &p, len)) certificates.push_back(cert);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  std::fclose(f);
  return certificates;
}

// SSL_CERT_FILE's certificates, read when the first TLS connection needs them, so that a run
// that never speaks TLS never reads the file.
struct ExtraRoots {
  std::string file;
  bool read = false;
  std::vector<X509*> certificates;

  ~ExtraRoots() {
    for (X509* cert : certificates) X509_free(cert);
  }
};

// Adds the extra roots to the verification store of each new TLS context.
CURLcode AddExtraRoots(CURL*, void* ssl_ctx, void* user) {
  auto& roots = *static_cast<ExtraRoots*>(user);
  if (!roots.read) {
    roots.certificates = ReadCertificates(roots.file);
    roots.read = true;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* cert : roots.certificates) X509_STORE_add_cert(store, cert);
  return CURLE_OK;
}

}  // namespace

// The transfer state of the one easy handle. A transfer is "active" from Send() until its body
// has been read to the end (or abandoned); only then may the next request start.
struct HttpClient::Channel {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // The header lines of the current request, in curl's list form. The list's nodes and texts are
  // ours and kept from one request to the next, so that handing curl the headers allocates
  // nothing once the lines have been seen.
  class HeaderLines {
   public:
    void BeginRequest() { used_ = 0; }
    std::string& Add() {
      if (used_ == lines_.size()) lines_.emplace_back();
      return lines_[used_++];
    }
    curl_slist* List() {
      nodes_.resize(used_);
      for (size_t i = 0; i < used_; ++i) {
        nodes_[i].data = lines_[i].data();
        nodes_[i].next = i + 1 < used_ ? &nodes_[i + 1] : nullptr;
      }
      return used_ == 0 ? nullptr : nodes_.data();
    }

   private:
    std::vector<std::string> lines_;  // [0, used_) belong to the current request
    size_t used_ = 0;
    std::vector<curl_slist> nodes_;
  };
  HeaderLines header_lines;
  ExtraRoots extra_roots;
  char error_buffer[CURL_ERROR_SIZE] = {};

  uint64_t transfer = 0;  // counts Send() calls
  bool active = false;
  bool headers_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool strip_encoding_headers = false;

  int status = 0;
  std::string status_text;
  Headers headers;

  // Where the write callback puts body bytes while a Read() is waiting for them.
  char* target = nullptr;
  size_t target_capacity = 0;
  size_t target_filled = 0;
  // curl's write callback must take every byte it is offered, but the caller may have asked for
  // fewer (or, while the header is awaited, for none): the excess waits here for the next Read().
  std::string spill;
  size_t spill_pos = 0;

  // The body of the current request when it is sent from memory (kept to avoid reallocation).
  std::string inline_body;
  BodyReader* upload = nullptr;
  // Bytes of the streamed body that curl has yet to take; the upload is over at 0 or below.
  int64_t upload_remaining = 0;
  std::string upload_error;
  bool tls = false;
  // The sockets curl has opened for this transfer and not yet closed (none when a connection is
  // reused; more than one while curl tries several addresses), and when one of them stood, which
  // ends the connect's clock and starts the TLS handshake's. curl's own connect time is no help:
  // it is only recorded once TLS is set up too.
  std::vector<curl_socket_t> opened_sockets;
  SteadyClock::time_point started_at;
  std::optional<SteadyClock::time_point> connected_at;
  bool request_sent = false;
  // When the request, body included, had been handed to the connection; the wait for the
  // answer's header counts from there, not from before the connect.
  std::optional<SteadyClock::time_point> request_written_at;

  static size_t OnWrite(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Channel*>(self_ptr);
    const size_t total = size * count;
    size_t taken = 0;
    if (self->target != nullptr) {
      taken = std::min(total, self->target_capacity - self->target_filled);
      std::memcpy(self->target + self->target_filled, data, taken);
      self->target_filled += taken;
    }
    if (taken < total) self->spill.append(data + taken, total - taken);
    return total;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Channel*>(self_ptr);
    const size_t total = size * count;
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim answer (100 Continue) is replaced by the final one. curl
      // takes more than one space after the version, and so do we.
      self->headers.clear();
      self->headers.reserve(16);
      self->headers_done = false;
      const size_t space = line.find(' ');
      const size_t code = line.find_first_not_of(' ', space);
      self->status_text =
          code == std::string_view::npos ? std::string() : std::string(line.substr(code));
      self->status = 0;
      for (char c : std::string_view(self->status_text).substr(0, 3)) {
        if (c < '0' || c > '9') break;
        self->status = self->status * 10 + (c - '0');
      }
    } else if (line.empty()) {
      if (self->status >= 200 || self->status == 101) {
        self->headers_done = true;
        // gzip was asked for, and only gzip is decoded: curl would decode (or refuse) any
        // encoding it knows of, so the body of any other comes as it was sent.
        if (self->strip_encoding_headers) {
          const std::string* encoding = FindHeader(self->headers, "Content-Encoding");
          if (encoding != nullptr && !util::EqualsIgnoreCase(*encoding, "gzip")) {
            curl_easy_setopt(self->easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
          }
        }
      }
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      self->headers.push_back({std::string(util::TrimAsciiSpace(line.substr(0, colon))),
                               std::string(util::TrimAsciiSpace(line.substr(colon + 1)))});
    }
    return total;
  }

  static size_t OnRead(char* buffer, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Channel*>(self_ptr);
    if (self->upload == nullptr) return 0;
    auto n = self->upload->Read(std::span<char>(buffer, size * count));
    if (!n) {
      self->upload_error = std::move(n.error());
      return CURL_READFUNC_ABORT;
    }
    // curl asks for no more once it has the declared length, so the end is counted, not read.
    self->upload_remaining = *n == 0 ? 0 : self->upload_remaining - static_cast<int64_t>(*n);
    return *n;
  }

  static curl_socket_t OnOpenSocket(void* self_ptr, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<Channel*>(self_ptr);
    const curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
    if (fd != CURL_SOCKET_BAD) self->opened_sockets.push_back(fd);
    return fd;
  }

  static int OnCloseSocket(void* self_ptr, curl_socket_t fd) {
    auto* self = static_cast<Channel*>(self_ptr);
    std::erase(self->opened_sockets, fd);
    return close(fd);
  }

  // Whether a time limit counted from `since` has run out; if not, the next wait is shortened to
  // end when the limit does.
  static bool LimitReached(SteadyClock::time_point since, std::chrono::milliseconds limit,
                           int& wait_ms) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since);
    if (elapsed >= limit) return true;
    wait_ms = static_cast<int>(std::min<int64_t>(wait_ms, (limit - elapsed).count() + 1));
    return false;
  }

  // Ends the transfer as timed out, with `cause` as its failure; always true.
  bool TimedOut(std::string_view cause) {
    done = true;
    result = CURLE_OPERATION_TIMEDOUT;
    std::snprintf(error_buffer, sizeof error_buffer, "%.*s", static_cast<int>(cause.size()),
                  cause.data());
    return true;
  }

  // The limits that apply until the answer's header has come; zero for none.
  struct HeaderLimits {
    std::chrono::milliseconds connect{0}, handshake{0}, header{0};
  };

  // Whether one of the limits has ended the transfer; otherwise `wait_ms` is shortened to the
  // next one. Each is ours rather than curl's: curl's connect limit would take in the TLS
  // handshake, and it has no limit on the wait for an answer.
  bool CheckHeaderLimits(const HeaderLimits& limits, int& wait_ms) {
    if (!request_sent) {
      // curl counts the request's bytes once it has sent them.
      long sent = 0;
      curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
      request_sent = sent > 0;
    }
    // A new connection stands once one of its sockets has a peer; a reused one sends at once.
    for (size_t i = 0; !connected_at && i < opened_sockets.size(); ++i) {
      sockaddr_storage peer;
      socklen_t length = sizeof peer;
      if (getpeername(opened_sockets[i], reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        connected_at = SteadyClock::now();
      }
    }
    if (limits.connect.count() > 0 && !connected_at && !request_sent &&
        LimitReached(started_at, limits.connect, wait_ms)) {
      return TimedOut("Connection timed out after " + util::Decimal(limits.connect.count()) +
                      " milliseconds");
    }
    if (limits.handshake.count() > 0 && tls && connected_at && !request_sent) {
      curl_off_t secured_us = 0;
      curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &secured_us);
      if (secured_us == 0 && LimitReached(*connected_at, limits.handshake, wait_ms)) {
        return TimedOut("TLS handshake timeout");
      }
    }
    if (limits.header.count() > 0 && upload_remaining <= 0 && request_sent && !request_written_at) {
      request_written_at = SteadyClock::now();
    }
    if (limits.header.count() > 0 && request_written_at &&
        LimitReached(*request_written_at, limits.header, wait_ms)) {
      return TimedOut("timeout awaiting response headers");
    }
    return false;
  }

  // Drives the transfer until `ready()` holds or the transfer ends, enforcing the limits.
  template <class Ready>
  void Pump(Ready ready, const HeaderLimits& limits) {
    while (!ready() && !done) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (ready() || done) break;
      int wait_ms = 1000;
      if (!headers_done && CheckHeaderLimits(limits, wait_ms)) break;
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }

  // Ends the transfer and hands the easy handle back for the next request. A transfer that did
  // not end by itself loses its connection, since the rest of its answer is unknown.
  void Detach() {
    if (!active) return;
    curl_multi_remove_handle(multi, easy);
    active = false;
    target = nullptr;
    upload = nullptr;
  }

  std::string Cause() const {
    switch (result) {
      case CURLE_GOT_NOTHING:
        // The server closed the connection without a byte of answer.
        return "EOF";
      case CURLE_PARTIAL_FILE:
        return "unexpected EOF";
      case CURLE_ABORTED_BY_CALLBACK:
        if (!upload_error.empty()) return upload_error;
        break;
      default:
        break;
    }
    if (error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(result);
  }
};

HttpClient::HttpClient(TransportSettings settings)
    : settings_(std::move(settings)), channel_(std::make_unique<Channel>()) {
  GlobalInit();
  Channel& ch = *channel_;
  ch.multi = curl_multi_init();
  ch.easy = curl_easy_init();
  CURL* e = ch.easy;
  curl_multi_setopt(ch.multi, CURLMOPT_MAXCONNECTS,
                    settings_.max_idle_connections > 0 ? settings_.max_idle_connections : 1024L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  // HTTP and HTTPS only: a redirect must never make the client read a file or speak another
  // protocol.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // The proxy is chosen by us, never by curl's own reading of the environment.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  // A proxy's answer to CONNECT is not the server's answer.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, ch.error_buffer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Channel::OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &ch);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Channel::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &ch);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &Channel::OnRead);
  curl_easy_setopt(e, CURLOPT_READDATA, &ch);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Channel::OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &ch);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Channel::OnCloseSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &ch);
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  // A listing page of a hundred entries arrives in one read.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings_.keepalive_idle.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL,
                   static_cast<long>(settings_.keepalive_interval.count()));
  // The connect limit is ours (it leaves out the TLS handshake, which curl's takes in); without
  // one the system's own connect time-out decides, so curl's default of five minutes is lifted.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 365L * 24 * 3600 * 1000);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                   settings_.idle_connection_timeout.count() > 0
                       ? static_cast<long>(settings_.idle_connection_timeout.count())
                       : 365L * 24 * 3600);
  // The cookie engine, in memory only: an empty file name turns it on without reading a file.
  curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(
      e, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  if (!settings_.verify_certificates) {
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    if (!settings_.ca_directories.empty()) {
      curl_easy_setopt(e, CURLOPT_CAPATH, settings_.ca_directories.c_str());
    }
    if (!settings_.extra_ca_file.empty()) {
      // The file stands in for the system's bundle; the certificate directories stay.
      curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
      if (settings_.ca_directories.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, kSystemCaDirectory);
      ch.extra_roots.file = settings_.extra_ca_file;
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &AddExtraRoots);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &ch.extra_roots);
    }
  }
}

HttpClient::~HttpClient() {
  Channel& ch = *channel_;
  ch.Detach();
  curl_easy_cleanup(ch.easy);
  curl_multi_cleanup(ch.multi);
}

std::expected<Response, std::string> HttpClient::Exchange(const Request& request,
                                                          const std::string& url) {
  Channel& ch = *channel_;
  if (ch.active) FinishBody(ch.transfer);
  CURL* e = ch.easy;

  if (settings_.proxy_environment) {
    if (!proxies_) proxies_ = ProxyChoice::FromEnvironment(settings_.proxy_environment);
    auto proxy = proxies_->ProxyFor(request.url);
    if (!proxy) return std::unexpected(proxy.error().text());
    if (*proxy != current_proxy_) {
      current_proxy_ = std::move(*proxy);
      curl_easy_setopt(e, CURLOPT_PROXY, current_proxy_.c_str());
    }
  }
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());

  // Headers as formed, then the removal of curl's own defaults: nothing but what the request
  // names may go on the wire.
  ch.header_lines.BeginRequest();
  for (const Header& h : request.headers) {
    // A line break in a field would end it early and start a field of the text's choosing; the
    // texts come partly from answers (a region the service names goes into Authorization).
    constexpr std::string_view kBreaks("\r\n\0", 3);
    if (h.name.find_first_of(kBreaks) != std::string::npos) {
      return std::unexpected("invalid header field name " + util::Quote(h.name));
    }
    if (h.value.find_first_of(kBreaks) != std::string::npos) {
      return std::unexpected("invalid header field value for " + util::Quote(h.name));
    }
    std::string& line = ch.header_lines.Add();
    line.assign(h.name);
    if (h.value.empty()) {
      line += ';';  // curl's form for a header with an empty value
    } else {
      line += ": ";
      line += h.value;
    }
  }
  if (FindHeader(request.headers, "Accept") == nullptr) ch.header_lines.Add() = "Accept:";
  ch.header_lines.Add() = "Expect:";

  // A small body goes out in the same write as the header, as one buffer: read it whole first.
  // Larger ones are pulled from the reader while they are sent.
  const bool has_body = request.body != nullptr && request.content_length > 0;
  const bool inline_body =
      (request.method == "PUT" || has_body) && request.content_length <= kInlineBodyLimit;
  if (inline_body) {
    ch.inline_body.resize(has_body ? static_cast<size_t>(request.content_length) : 0);
    size_t filled = 0;
    while (filled < ch.inline_body.size()) {
      auto n = request.body->Read(
          std::span<char>(ch.inline_body.data() + filled, ch.inline_body.size() - filled));
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n == 0) {
        return std::unexpected("http: ContentLength=" + util::Decimal(request.content_length) +
                               " with Body length " + util::Decimal(filled));
      }
      filled += *n;
    }
    // Posted bytes would otherwise get curl's form content type.
    if (FindHeader(request.headers, "Content-Type") == nullptr) {
      ch.header_lines.Add() = "Content-Type:";
    }
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, ch.header_lines.List());

  const bool head = request.method == "HEAD";
  const bool gzip = settings_.accept_gzip && !head &&
                    FindHeader(request.headers, "Range") == nullptr &&
                    FindHeader(request.headers, "Accept-Encoding") == nullptr;
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, gzip ? "gzip" : nullptr);
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 1L);
  ch.strip_encoding_headers = gzip;

  curl_easy_setopt(e, CURLOPT_NOBODY, head ? 1L : 0L);
  if (inline_body) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(ch.inline_body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, ch.inline_body.data());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "PUT" || has_body) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(has_body ? request.content_length : 0));
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST,
                     request.method == "PUT" ? nullptr : request.method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_NOBODY, head ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST,
                     request.method == "GET" || head ? nullptr : request.method.c_str());
  }

  ++ch.transfer;
  ch.active = true;
  ch.headers_done = false;
  ch.done = false;
  ch.result = CURLE_OK;
  ch.status = 0;
  ch.status_text.clear();
  ch.headers.clear();
  ch.spill.clear();
  ch.spill_pos = 0;
  ch.target = nullptr;
  ch.error_buffer[0] = '\0';
  ch.upload = has_body && !inline_body ? request.body : nullptr;
  ch.upload_error.clear();
  ch.upload_remaining = ch.upload == nullptr ? 0 : request.content_length;
  ch.request_written_at.reset();
  ch.opened_sockets.clear();
  ch.started_at = SteadyClock::now();
  ch.connected_at.reset();
  ch.request_sent = false;
  ch.tls = request.url.scheme == "https";

  curl_multi_add_handle(ch.multi, e);
  ch.Pump([&ch] { return ch.headers_done; },
          {settings_.connect_timeout, settings_.tls_handshake_timeout,
           settings_.response_header_timeout});

  if (!ch.headers_done) {
    std::string cause = ch.Cause();
    ch.Detach();
    return std::unexpected(std::move(cause));
  }
  Headers headers = std::move(ch.headers);
  // The length that frames the body is the one the caller may rely on: a chunked body has none
  // (curl ignores the field then), and lengths that disagree frame nothing.
  auto is_length = [](const Header& h) { return util::EqualsIgnoreCase(h.name, "Content-Length"); };
  if (FindHeader(headers, "Transfer-Encoding") != nullptr) {
    std::erase_if(headers, is_length);
  } else if (const std::string* length = FindHeader(headers, "Content-Length")) {
    for (const Header& h : headers) {
      if (is_length(h) && h.value != *length) {
        std::string cause = "answer has differing Content-Length headers " + util::Quote(*length) +
                            " and " + util::Quote(h.value);
        ch.Detach();
        return std::unexpected(std::move(cause));
      }
    }
  }
  if (ch.strip_encoding_headers) {
    const std::string* encoding = FindHeader(headers, "Content-Encoding");
    if (encoding != nullptr && util::EqualsIgnoreCase(*encoding, "gzip")) {
      std::erase_if(headers, [&is_length](const Header& h) {
        return util::EqualsIgnoreCase(h.name, "Content-Encoding") || is_length(h);
      });
    }
  }
  return Response(this, ch.transfer, ch.status, std::move(ch.status_text), std::move(headers));
}

namespace {

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string PortOrDefault(const util::Url& url) {
  const std::string_view port = url.Port();
  if (!port.empty()) return std::string(port);
  return url.scheme == "https" ? "443" : "80";
}

// Credentials and cookies go along only to the same host and port, or to a subdomain of it.
bool MayCarryCredentials(const util::Url& from, const util::Url& to) {
  if (PortOrDefault(from) != PortOrDefault(to)) return false;
  const std::string a = util::ToLowerAscii(from.Hostname());
  const std::string b = util::ToLowerAscii(to.Hostname());
  return a == b || (b.size() > a.size() && b.ends_with(a) && b[b.size() - a.size() - 1] == '.');
}

bool IsCredentialHeader(std::string_view name) {
  return util::EqualsIgnoreCase(name, "Authorization") ||
         util::EqualsIgnoreCase(name, "Www-Authenticate") ||
         util::EqualsIgnoreCase(name, "Cookie") || util::EqualsIgnoreCase(name, "Cookie2");
}

}  // namespace

Result<Response> HttpClient::Send(const Request& request) {
  std::string url = request.url.ToString();
  auto answer = Exchange(request, url);
  const std::string method = DisplayMethod(request.method);
  if (!answer) return std::unexpected(Error::Transport({method, url, std::move(answer.error())}));
  if (!IsRedirect(answer->status())) return std::move(*answer);

  // Following redirects: `via` holds every request made so far, the first one first.
  auto fail = [&method](std::string failed_url, std::string cause) {
    return std::unexpected(Error::Transport({method, std::move(failed_url), std::move(cause)}));
  };
  std::vector<Request> via;
  via.push_back(request);
  Response response = std::move(*answer);
  for (;;) {
    const int status = response.status();
    if (!IsRedirect(status)) return response;
    const Request& previous = via.back();
    const std::string* location = FindHeader(response.headers(), "Location");
    const bool keeps_method = status == 307 || status == 308;
    if (location == nullptr) {
      if (keeps_method) return response;
      return fail(url, util::Decimal(status) + " response missing Location header");
    }
    auto target = util::ResolveReference(previous.url, *location);
    if (!target) {
      return fail(url, "failed to parse Location header " + util::Quote(*location) + ": parse " +
                           util::Quote(*location) + ": " + target.error().text());
    }
    // A body cannot be produced a second time: such a request gets the redirect as its answer.
    if (keeps_method && previous.body != nullptr && previous.content_length > 0) return response;
    // Nor may an upload or a deletion turn into a GET: the GET's answer would pass for theirs.
    if (!keeps_method && previous.method != "GET" && previous.method != "HEAD") return response;

    Request next;
    next.method = previous.method;  // a GET or a HEAD, or kept by a 307 or 308
    next.url = std::move(*target);
    next.names_host = false;
    const bool carry_credentials = MayCarryCredentials(previous.url, next.url);
    for (const Header& h : via.front().headers) {
      if (!carry_credentials && IsCredentialHeader(h.name)) continue;
      next.headers.push_back(h);
    }
    if (!(previous.url.scheme == "https" && next.url.scheme == "http")) {
      SetHeader(next.headers, "Referer", url);
    }
    const std::string location_text = *location;
    response.DrainAndClose();

    if (redirect_check_ != nullptr) {
      if (auto allowed = redirect_check_->CheckRedirect(next, via); !allowed) {
        return fail(location_text, allowed.error().text());
      }
    }
    url = next.url.ToString();
    auto followed = Exchange(next, url);
    if (!followed) return fail(url, std::move(followed.error()));
    response = std::move(*followed);
    via.push_back(std::move(next));
  }
}

std::expected<size_t, std::string> HttpClient::ReadBody(uint64_t transfer, std::span<char> out) {
  Channel& ch = *channel_;
  if (!ch.active || transfer != ch.transfer) return 0;
  if (out.empty()) return 0;
  if (ch.spill_pos < ch.spill.size()) {
    const size_t n = std::min(out.size(), ch.spill.size() - ch.spill_pos);
    std::memcpy(out.data(), ch.spill.data() + ch.spill_pos, n);
    ch.spill_pos += n;
    if (ch.spill_pos == ch.spill.size()) {
      ch.spill.clear();
      ch.spill_pos = 0;
    }
    return n;
  }
  if (!ch.done) {
    ch.target = out.data();
    ch.target_capacity = out.size();
    ch.target_filled = 0;
    ch.Pump([&ch] { return ch.target_filled > 0; }, {});
    ch.target = nullptr;
    if (ch.target_filled > 0) return ch.target_filled;
  }
  // The transfer has ended and everything it delivered has been handed out.
  const CURLcode result = ch.result;
  std::string cause = result == CURLE_OK ? std::string() : ch.Cause();
  ch.Detach();
  if (result != CURLE_OK) return std::unexpected(std::move(cause));
  return 0;
}

void HttpClient::TakeSpill(uint64_t transfer, std::string& out, size_t limit) {
  Channel& ch = *channel_;
  if (!ch.active || transfer != ch.transfer || ch.spill_pos != 0 || ch.spill.size() > limit) return;
  out.swap(ch.spill);
  ch.spill.clear();
}

void HttpClient::FinishBody(uint64_t transfer) {
  if (transfer != channel_->transfer) return;
  char scratch[16384];
  for (;;) {
    auto n = ReadBody(transfer, scratch);
    if (!n || *n == 0) break;
  }
  channel_->Detach();
}

Response::Response(HttpClient* client, uint64_t transfer, int status, std::string status_text,
                   Headers headers)
    : client_(client),
      transfer_(transfer),
      status_(status),
      status_text_(std::move(status_text)),
      headers_(std::move(headers)) {}

Response::Response(Response&& other) noexcept
    : client_(std::exchange(other.client_, nullptr)),
      transfer_(other.transfer_),
      status_(other.status_),
      status_text_(std::move(other.status_text_)),
      headers_(std::move(other.headers_)) {}

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    DrainAndClose();
    client_ = std::exchange(other.client_, nullptr);
    transfer_ = other.transfer_;
    status_ = other.status_;
    status_text_ = std::move(other.status_text_);
    headers_ = std::move(other.headers_);
  }
  return *this;
}

Response::~Response() { DrainAndClose(); }

std::expected<size_t, std::string> Response::Read(std::span<char> out) {
  if (client_ == nullptr) return 0;
  return client_->ReadBody(transfer_, out);
}

std::expected<void, std::string> Response::ReadAll(std::string& out, size_t limit) {
  // What arrived with the header is taken over whole rather than copied.
  if (client_ != nullptr && out.empty()) client_->TakeSpill(transfer_, out, limit);
  // Bytes go straight into `out`; a declared length sizes it once (within reason: the length is
  // the server's word, not yet its bytes).
  constexpr size_t kMaxReservation = 8 << 20;
  if (const std::string* length = FindHeader(headers_, "Content-Length")) {
    if (auto n = util::ParseInt64(*length); n && *n > 0) {
      out.reserve(out.size() + std::min({static_cast<size_t>(*n), limit, kMaxReservation}));
    }
  }
  char scratch[4096];
  for (;;) {
    const size_t kept = out.size();
    if (kept >= limit) {
      auto n = Read(scratch);
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n == 0) return {};
      continue;
    }
    const size_t room = std::min(limit - kept, std::max<size_t>(out.capacity() - kept, 16384));
    std::expected<size_t, std::string> n = 0;
    out.resize_and_overwrite(kept + room, [&](char* data, size_t) {
      n = Read(std::span<char>(data + kept, room));
      return kept + (n ? *n : 0);
    });
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return {};
  }
}

void Response::DrainAndClose() {
  if (client_ == nullptr) return;
  client_->FinishBody(transfer_);
  client_ = nullptr;
}

}  // namespace s3timer::transport
