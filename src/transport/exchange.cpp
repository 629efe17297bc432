#include "transport/exchange.h"

#include <algorithm>
#include <cstring>

#include "transport/exchange_reads.h"
#include "transport/header_names.h"
#include "util/quote.h"
#include "util/text.h"

namespace s3timer::transport {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// The most recycled headers kept: room for any usual answer's fields.
constexpr size_t kMaxSpareHeaders = 64;
// A body handed over in the receive buffer keeps the whole buffer alive for as long as its
// reader keeps it; below this size a copy costs less than the memory held.
constexpr size_t kMinBufferedBodyBytes = kBufferBytes / 4;
constexpr std::string_view kMalformed = "malformed HTTP response: ";
constexpr std::string_view kFolded = "malformed HTTP response: obsolete line folding in header";

ResponseReader& Self(llhttp_t* p) { return *static_cast<ResponseReader*>(p->data); }

bool IsInterim(int status) { return status >= 100 && status < 200 && status != 101; }

// Answers that never have a body, whatever their headers say (101 hands the connection over).
bool IsBodiless(int status) { return IsInterim(status) || status == 204 || status == 304; }

// Whether the answer's transfer codings are a lone "chunked": one Transfer-Encoding field that
// says just that. (Checked without building the list, which every chunked answer passes.)
bool OnlyChunked(const Headers& headers) {
  int fields = 0;
  bool chunked = false;
  for (const Header& h : headers) {
    if (!util::EqualsIgnoreCase(h.name, kTransferEncodingHeader)) continue;
    ++fields;
    chunked = util::EqualsIgnoreCase(h.value, "chunked");
  }
  return fields == 1 && chunked;
}

// The answer's transfer codings, its Transfer-Encoding fields joined as one list, for the
// failure that names them.
std::string TransferCodings(const Headers& headers) {
  std::string codings;
  for (const Header& h : headers) {
    if (!util::EqualsIgnoreCase(h.name, kTransferEncodingHeader)) continue;
    if (!codings.empty()) codings += ", ";
    codings += h.value;
  }
  return codings;
}

// CR, LF or NUL anywhere in the text. A plain loop: std::string::find_first_of costs a call per
// character, and every byte of every header passes through here.
bool HasLineBreak(std::string_view text) {
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

// The failure for a second Content-Length field, naming both values when they differ; `rest`
// is the input from the second's value on, or empty when that is not at hand.
std::string DuplicateLengthFailure(const Headers& headers, std::string_view rest) {
  const std::string* first = FindHeader(headers, kContentLengthHeader);
  const std::string_view second = util::TrimAsciiSpace(rest.substr(0, rest.find_first_of("\r\n")));
  if (first != nullptr && !second.empty() && *first != second) {
    return "answer has differing Content-Length headers " + util::Quote(*first) + " and " +
           util::Quote(second);
  }
  return "answer has more than one Content-Length header";
}

// Appends "METHOD target HTTP/1.1": the path and query, after the scheme and host in absolute
// form.
void AppendRequestLine(const Request& request, const RequestFraming& framing, std::string& out) {
  const util::Url& url = request.url;
  out += request.method;
  out += ' ';
  if (framing.absolute_form) {
    out += url.scheme;
    out += "://";
    out += url.host;
  }
  if (url.path.empty()) {
    out += '/';
  } else {
    out += url.path;
  }
  if (!url.query.empty()) {
    out += '?';
    out += url.query;
  }
  out += " HTTP/1.1\r\n";
}

// Appends Host and the fields the connection adds: the proxy's credentials in absolute form,
// the gzip offer and the cookies.
void AppendFramingFields(const Request& request, const RequestFraming& framing, std::string& out) {
  AppendField(out, kHostHeader, request.url.host);
  if (framing.absolute_form && !framing.proxy_authorization.empty()) {
    AppendField(out, kProxyAuthorizationHeader, framing.proxy_authorization);
  }
  if (framing.ask_gzip) AppendField(out, kAcceptEncodingHeader, "gzip");
  if (!framing.cookie.empty()) AppendField(out, kCookieHeader, framing.cookie);
}

// Appends the request's own headers in their order; refuses a name that is empty or a name or
// value that would break its line.
Status AppendOwnFields(const Request& request, std::string& out) {
  for (const Header& h : request.headers) {
    if (h.name.empty() || HasLineBreak(h.name)) {
      return Fail("invalid header field name " + util::Quote(h.name));
    }
    if (HasLineBreak(h.value)) {
      return Fail("invalid header field value for " + util::Quote(h.name));
    }
    out += h.name;
    out += h.value.empty() ? ":" : ": ";
    out += h.value;
    out += "\r\n";
  }
  return {};
}

// Appends Content-Length for a body, and a zero one for a PUT without a body.
void AppendContentLength(const Request& request, std::string& out) {
  const bool has_body = request.has_body();
  if (!has_body && request.method != "PUT") return;
  out.append(kContentLengthHeader).append(": ");
  util::AppendDecimal(out, has_body ? request.content_length : 0);
  out += "\r\n";
}

}  // namespace

Status WriteRequestHead(const Request& request, const RequestFraming& framing, std::string& out) {
  AppendRequestLine(request, framing, out);
  AppendFramingFields(request, framing, out);
  if (auto own = AppendOwnFields(request, out); !own) return own;
  AppendContentLength(request, out);
  out += "\r\n";
  return {};
}

ResponseReader::ResponseReader(size_t max_trailer_bytes) : max_trailer_bytes_(max_trailer_bytes) {
  llhttp_settings_init(&settings_);
  settings_.on_message_begin = &OnMessageBegin;
  settings_.on_status = &OnStatus;
  settings_.on_header_field = &OnHeaderField;
  settings_.on_header_value = &OnHeaderValue;
  settings_.on_header_value_complete = &OnHeaderValueComplete;
  settings_.on_headers_complete = &OnHeadersComplete;
  settings_.on_chunk_header = &OnChunkHeader;
  settings_.on_body = &OnBody;
  settings_.on_message_complete = &OnMessageComplete;
  buffer_.resize(kBufferBytes);
}

void ResponseReader::Begin(bool head_request) {
  llhttp_init(&parser_, HTTP_RESPONSE, &settings_);
  parser_.data = this;
  // With Transfer-Encoding the chunks frame the body and a Content-Length is ignored (and taken
  // out of the headers), as HTTP/1.1 asks; such an answer does not get its connection reused.
  llhttp_set_lenient_chunked_length(&parser_, 1);
  state_ = State::kHead;
  head_request_ = head_request;
  keep_alive_ = false;
  sound_framing_ = true;
  status_ = 0;
  status_text_.clear();
  // The last answer's headers were moved out to its Response: room for a typical answer's.
  headers_.clear();
  headers_.reserve(16);
  field_.clear();
  value_.clear();
  callback_error_.clear();
  head_bytes_ = 0;
  in_trailers_ = false;
  trailer_bytes_ = 0;
  received_any_ = false;
  begin_ = end_ = 0;
  input_start_ = nullptr;
  byte_before_input_ = '\0';
  line_break_then_blanks_ = false;
  target_ = nullptr;
  target_capacity_ = filled_ = 0;
}

int ResponseReader::OnMessageBegin(llhttp_t* p) {
  ResponseReader& r = Self(p);
  r.status_ = 0;
  r.status_text_.clear();
  r.headers_.clear();
  return 0;
}

int ResponseReader::OnStatus(llhttp_t* p, const char* at, size_t length) {
  Self(p).status_text_.append(at, length);
  return 0;
}

int ResponseReader::OnHeaderField(llhttp_t* p, const char* at, size_t length) {
  Self(p).field_.append(at, length);
  return 0;
}

bool ResponseReader::FollowsLineBreak(const char* at) const {
  const char* q = at;
  while (q > input_start_ && IsBlank(q[-1])) --q;
  return q > input_start_ ? q[-1] == '\n' : line_break_then_blanks_;
}

int ResponseReader::OnHeaderValue(llhttp_t* p, const char* at, size_t length) {
  ResponseReader& r = Self(p);
  // llhttp drops the blanks that start a value, a line break among them too ("X:\r\n b" reads
  // as "b"), so the bytes before the span tell a fold. An empty value ("X:") ends only when
  // llhttp sees the next line, and its empty span lies there: that is no fold.
  if (length > 0 && r.FollowsLineBreak(at)) {
    r.callback_error_ = kFolded;
    return -1;
  }
  r.value_.append(at, length);
  return 0;
}

int ResponseReader::OnHeaderValueComplete(llhttp_t* p) {
  ResponseReader& r = Self(p);
  // llhttp 8 ends a status line at a CR and drops whatever byte follows it, so "OK\rX: 1" comes
  // through as a field without a name.
  if (r.field_.empty()) {
    r.callback_error_ = std::string(kMalformed) + "empty header name";
    return -1;
  }
  // Nothing here reads trailer fields, and the head's fields have gone to the answer by now.
  if (r.in_trailers_) {
    r.field_.clear();
    r.value_.clear();
    return 0;
  }
  Header h;
  if (!r.spare_headers_.empty()) {
    h = std::move(r.spare_headers_.back());
    r.spare_headers_.pop_back();
  }
  h.name.assign(r.field_);
  h.value.assign(util::TrimAsciiSpace(r.value_));
  r.headers_.push_back(std::move(h));
  r.field_.clear();
  r.value_.clear();
  return 0;
}

void ResponseReader::RecycleHeaders(Headers&& used) {
  // One answer's worth at most, and that answer's head had its bound: a flood of fields is not
  // kept for ever.
  if (spare_headers_.empty() && used.size() <= kMaxSpareHeaders) spare_headers_ = std::move(used);
}

bool ResponseReader::TakeStatusLine(const llhttp_t& p) {
  if (p.http_major != 1) {
    callback_error_ = std::string(kMalformed) + "not HTTP/1.x but HTTP/" +
                      util::Decimal(p.http_major) + "." + util::Decimal(p.http_minor);
    return false;
  }
  std::string reason = std::move(status_text_);
  int status = p.status_code;
  if (status == 0) {
    // More than one space after the version leaves the code at the front of the reason.
    const bool code_first = reason.size() >= 3 && (reason.size() == 3 || reason[3] == ' ') &&
                            util::AllAsciiDigits(std::string_view(reason).substr(0, 3));
    if (!code_first) {
      callback_error_ = std::string(kMalformed) + "invalid status code";
      return false;
    }
    status = (reason[0] - '0') * 100 + (reason[1] - '0') * 10 + (reason[2] - '0');
    status_text_ = std::move(reason);
  } else {
    status_text_ = util::Decimal(status);
    if (!reason.empty()) status_text_.append(" ").append(reason);
  }
  // llhttp takes a code of one or two digits ("HTTP/1.1 4 04"), and one read from the reason may
  // be "000"; HTTP's codes start at 100.
  if (status < 100) {
    callback_error_ = std::string(kMalformed) + "invalid status code";
    return false;
  }
  status_ = status;
  return true;
}

bool ResponseReader::TakeTransferCoding(bool bodiless) {
  // Only a lone "chunked" is decoded: with any other coding the bytes would reach the caller
  // still coded, and a list not ending in "chunked" would run the body to the close.
  if (!bodiless && !OnlyChunked(headers_)) {
    callback_error_ = std::string(kMalformed) + "unsupported Transfer-Encoding " +
                      util::Quote(TransferCodings(headers_));
    return false;
  }
  const size_t before = headers_.size();
  std::erase_if(headers_, [](const Header& h) {
    return util::EqualsIgnoreCase(h.name, kContentLengthHeader);
  });
  if (headers_.size() != before) sound_framing_ = false;
  return true;
}

int ResponseReader::OnHeadersComplete(llhttp_t* p) {
  ResponseReader& r = Self(p);
  if (!r.TakeStatusLine(*p)) return -1;
  // No body follows, whatever the head says (1: llhttp skips it); an interim answer's final
  // answer comes next, any other ends in this same call.
  if (IsInterim(r.status_)) return 1;
  const bool bodiless = r.head_request_ || IsBodiless(r.status_);
  if ((p->flags & F_TRANSFER_ENCODING) != 0 && !r.TakeTransferCoding(bodiless)) return -1;
  r.state_ = State::kBody;
  if (bodiless) return 1;
  // An answer without a body ends in this same call; any other waits for the caller's reads.
  return LengthFramed(*p) && p->content_length == 0 ? 0 : HPE_PAUSED;
}

int ResponseReader::OnChunkHeader(llhttp_t* p) {
  if (p->content_length != 0) return 0;
  // The last chunk: a pause here lets Parse count what follows against the trailers' bound.
  Self(p).in_trailers_ = true;
  return HPE_PAUSED;
}

int ResponseReader::OnBody(llhttp_t* p, const char* at, size_t length) {
  ResponseReader& r = Self(p);
  // Never more than the room: ReadBody hands the parser no more input than that.
  if (r.target_ == nullptr || length > r.target_capacity_ - r.filled_) {
    r.callback_error_ = "body bytes beyond the reader's room";
    return -1;
  }
  // A body read where it lies in the receive buffer is its own target.
  if (r.target_ + r.filled_ != at) std::memmove(r.target_ + r.filled_, at, length);
  r.filled_ += length;
  return 0;
}

int ResponseReader::OnMessageComplete(llhttp_t* p) {
  ResponseReader& r = Self(p);
  if (IsInterim(r.status_)) return 0;  // the final answer follows
  r.keep_alive_ = llhttp_should_keep_alive(p) != 0;
  r.state_ = State::kDone;
  // Whatever follows belongs to no request.
  return HPE_PAUSED;
}

bool ResponseReader::FoldStartsAt(const char* pos, const char* bytes) const {
  return IsBlank(*pos) && (pos == bytes ? byte_before_input_ : pos[-1]) == '\n';
}

std::string ResponseReader::ParseFailure(const char* bytes, size_t length, llhttp_errno_t code) {
  // A callback of ours stopped the parser (llhttp reports it under the callback's own code).
  if (!callback_error_.empty()) return callback_error_;
  const char* pos = llhttp_get_error_pos(&parser_);
  const char* reason = llhttp_get_error_reason(&parser_);
  const std::string_view why = reason != nullptr ? reason : llhttp_errno_name(code);
  // The input from where the parser stopped; empty when that is not within this input.
  const bool in_input = pos != nullptr && pos >= bytes && pos < bytes + length;
  const std::string_view rest =
      in_input ? std::string_view(pos, static_cast<size_t>(bytes + length - pos))
               : std::string_view();
  if (code == HPE_UNEXPECTED_CONTENT_LENGTH && why.starts_with("Duplicate")) {
    return DuplicateLengthFailure(headers_, rest);
  }
  if (code == HPE_INVALID_HEADER_TOKEN && in_input && FoldStartsAt(pos, bytes)) {
    return std::string(kFolded);
  }
  return std::string(kMalformed) + std::string(why);
}

Result<size_t> ResponseReader::Parse(const char* bytes, size_t length) {
  input_start_ = bytes;
  const bool trailers = in_trailers_;
  const llhttp_errno_t code = llhttp_execute(&parser_, bytes, length);
  size_t consumed = length;
  if (code == HPE_PAUSED) {
    consumed = static_cast<size_t>(llhttp_get_error_pos(&parser_) - bytes);
    llhttp_resume(&parser_);
  } else if (code != HPE_OK) {
    sound_framing_ = false;
    return Fail(ParseFailure(bytes, length, code));
  }
  if (consumed > 0) byte_before_input_ = bytes[consumed - 1];
  {
    const char* q = bytes + consumed;
    while (q > bytes && IsBlank(q[-1])) --q;
    // Input of blanks alone carries on the state before it.
    if (q > bytes) line_break_then_blanks_ = q[-1] == '\n';
  }
  if (trailers) {
    trailer_bytes_ += consumed;
    if (trailer_bytes_ > max_trailer_bytes_) {
      sound_framing_ = false;
      return Fail("response trailers are larger than " + util::Decimal(max_trailer_bytes_) +
                  " bytes");
    }
  }
  return consumed;
}

Status ResponseReader::ParseBuffered() {
  // Body bytes never outnumber the input, so the input is cut to the room left.
  const size_t feed = std::min(end_ - begin_, target_capacity_ - filled_);
  auto consumed = Parse(buffer_.data() + begin_, feed);
  if (!consumed) return std::unexpected(std::move(consumed.error()));
  begin_ += *consumed;
  return {};
}

Status ResponseReader::EndAtClose() {
  if (llhttp_message_needs_eof(&parser_) == 0) return Fail("unexpected EOF");
  const llhttp_errno_t code = llhttp_finish(&parser_);
  if (code != HPE_OK && code != HPE_PAUSED) return Fail(ParseFailure(nullptr, 0, code));
  state_ = State::kDone;
  keep_alive_ = false;
  return {};
}

std::expected<void, Failure> ResponseReader::ReadHead(
    Connection& connection, std::optional<Connection::Clock::time_point> deadline) {
  return ReadHeadFrom(connection, deadline);
}

Result<size_t> ResponseReader::ReadBody(Connection& connection, std::span<char> out,
                                        std::chrono::milliseconds silence) {
  return ReadBodyFrom(connection, out, silence);
}

Result<std::optional<size_t>> ResponseReader::TakeBufferedBody(std::string& out) {
  const size_t buffered = end_ - begin_;
  if (state_ != State::kBody || !LengthFramed(parser_) || parser_.content_length != buffered ||
      buffered < kMinBufferedBodyBytes) {
    return std::nullopt;
  }
  const size_t offset = begin_;
  target_ = buffer_.data() + begin_;
  target_capacity_ = buffered;
  filled_ = 0;
  auto consumed = Parse(target_, buffered);
  target_ = nullptr;
  if (!consumed) return std::unexpected(std::move(consumed.error()));
  if (*consumed != buffered || filled_ != buffered || state_ != State::kDone) {
    sound_framing_ = false;
    return Fail("body bytes of the receive buffer were not all read");
  }
  out.swap(buffer_);
  out.resize(offset + buffered);
  begin_ = end_ = 0;
  // Its bytes are written by each receive before they are read.
  buffer_.resize_and_overwrite(kBufferBytes, [](char*, size_t size) { return size; });
  return offset;
}

bool ResponseReader::reusable() const {
  return state_ == State::kDone && keep_alive_ && sound_framing_ && begin_ == end_;
}

}  // namespace s3timer::transport
