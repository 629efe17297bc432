// One HTTP/1.1 exchange on a connection: the request written out, the answer read back.
//
// The request goes out in one write where it fits (head and a small body together). The answer
// is parsed by llhttp, and framed strictly: an invalid or overflowing Content-Length, differing
// lengths, an obsolete folded header line, a bad chunk, a transfer coding other than a lone
// "chunked" or a status line that is not HTTP/1.x is a failure with a clear cause. Interim (1xx),
// 204 and 304 answers never have a body, whatever their headers say. Body bytes are read from the
// connection only when the caller asks for them, into the caller's buffer where the framing
// allows, and a chunked body's trailer section has a bound like the head's, so nothing grows
// without bound.
//
// Thread-safety: a reader serves one exchange at a time on one thread.
#pragma once

#include <llhttp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/connection.h"
#include "transport/http.h"

namespace s3timer::transport {

// What the connection adds to a request besides its own headers.
struct RequestFraming {
  bool absolute_form = false;            // "GET http://host/path HTTP/1.1", to an HTTP proxy
  std::string_view proxy_authorization;  // sent with absolute-form requests when non-empty
  std::string_view cookie;               // the cookie store's Cookie value, "" for none
  bool ask_gzip = false;                 // add "Accept-Encoding: gzip"
};

// Appends the request line and header block of `request` to `out`: Host, the framing's fields,
// the request's own headers in their order, and Content-Length for a body or a PUT. A field with
// CR, LF or NUL in its name or value is refused: it would end the field early and start one of
// the text's choosing (some values come from answers, such as a region in Authorization).
Status WriteRequestHead(const Request& request, const RequestFraming& framing, std::string& out);

// The most bytes an answer's head may have: far above any real answer, and a bound on what a
// server can make the client hold.
inline constexpr size_t kMaxResponseHeadBytes = 1 << 20;
// The most bytes the trailer section of a chunked body may have (its fields and the blank line
// that ends them): the head's bound, for the same reason. Trailer fields are read and dropped.
inline constexpr size_t kMaxResponseTrailerBytes = kMaxResponseHeadBytes;

namespace test_support {
class ResponseReaderTestPeer;
}  // namespace test_support

class ResponseReader {
 public:
  // `max_trailer_bytes` is the trailers' bound; tests and the fuzz target set a small one to reach
  // it with small inputs.
  explicit ResponseReader(size_t max_trailer_bytes = kMaxResponseTrailerBytes);
  ResponseReader(const ResponseReader&) = delete;
  ResponseReader& operator=(const ResponseReader&) = delete;

  // Starts on the answer to a new request; a HEAD request's answer has no body.
  void Begin(bool head_request);

  // Reads until the answer's head is complete; `deadline` bounds the wait (none when unset). A
  // failure is kTimeout, kProtocol, kSocket, or one of the two closes.
  std::expected<void, Failure> ReadHead(Connection& connection,
                                        std::optional<Connection::Clock::time_point> deadline);

  // Takes back the headers of an answer that is done with them: their strings' room is reused
  // by the answers that follow, so that reading a head allocates nothing once the first few have
  // been read.
  void RecycleHeaders(Headers&& used);

  int status() const { return status_; }
  // The status code and reason phrase, e.g. "503 Service Unavailable".
  const std::string& status_text() const { return status_text_; }
  Headers& headers() { return headers_; }

  // Places body bytes at the front of `out` and returns their count; 0 once the body has ended.
  // `silence` limits the wait for each byte (zero: without limit).
  Result<size_t> ReadBody(Connection& connection, std::span<char> out,
                          std::chrono::milliseconds silence);
  // Whether the connection ended (closed, reset or refused the write) before any byte of the
  // answer came, as `failure` of ReadHead tells: on a reused connection that is the server having
  // closed it while it lay idle.
  bool EndedBeforeAnswer(const Failure& failure) const {
    return !received_any_ && (failure.kind == FailureKind::kClosedBeforeAnswer ||
                              failure.kind == FailureKind::kSocket);
  }
  // When the rest of a body framed by Content-Length has all arrived and lies in the receive
  // buffer with nothing after it, and fills enough of the buffer to be worth its room: reads it
  // where it lies and swaps the buffer into `out`, whose own allocation becomes the next buffer.
  // Returns where in `out` the body starts (`out` ends with it); nullopt, with nothing read and
  // `out` untouched, otherwise.
  Result<std::optional<size_t>> TakeBufferedBody(std::string& out);

  // Whether the whole answer has been read.
  bool done() const { return state_ == State::kDone; }
  // Whether the connection may carry another request once the answer is done: both sides keep
  // it alive, the framing was sound, and nothing came after the answer.
  bool reusable() const;

 private:
  friend class test_support::ResponseReaderTestPeer;
  enum class State { kHead, kBody, kDone };

  static int OnMessageBegin(llhttp_t* p);
  static int OnStatus(llhttp_t* p, const char* at, size_t length);
  static int OnHeaderField(llhttp_t* p, const char* at, size_t length);
  static int OnHeaderValue(llhttp_t* p, const char* at, size_t length);
  static int OnHeaderValueComplete(llhttp_t* p);
  static int OnHeadersComplete(llhttp_t* p);
  static int OnChunkHeader(llhttp_t* p);
  static int OnBody(llhttp_t* p, const char* at, size_t length);
  static int OnMessageComplete(llhttp_t* p);

  // Runs the parser over `bytes`; the count it consumed, or the failure's cause.
  Result<size_t> Parse(const char* bytes, size_t length);
  // The cause of the parser's stop with `code` over `bytes`: a callback's own, or one that names
  // what was wrong.
  std::string ParseFailure(const char* bytes, size_t length, llhttp_errno_t code);
  // Whether the byte at `pos`, within the input that starts at `bytes`, is a blank that starts a
  // line: an obsolete folded header line.
  bool FoldStartsAt(const char* pos, const char* bytes) const;
  // Takes the status line's code and reason into status_ and status_text_; false, with the cause
  // in callback_error_, when it is not HTTP/1.x or has no code of 100 or more.
  bool TakeStatusLine(const llhttp_t& p);
  // For an answer with Transfer-Encoding: drops the Content-Length fields the chunks override;
  // false, with the cause in callback_error_, for a coding other than a lone "chunked" when a
  // body follows.
  bool TakeTransferCoding(bool bodiless);
  // Whether Content-Length frames the body (no chunked coding wins over it).
  static bool LengthFramed(const llhttp_t& p) {
    return (p.flags & F_CONTENT_LENGTH) != 0 && (p.flags & F_CHUNKED) == 0;
  }
  // The reads over any byte source with Connection's Receive, defined in exchange_reads.h: a
  // connection, or a test's scripted bytes.
  template <class Source>
  std::expected<void, Failure> ReadHeadFrom(Source& source,
                                            std::optional<Connection::Clock::time_point> deadline);
  template <class Source>
  Result<size_t> ReadBodyFrom(Source& source, std::span<char> out,
                              std::chrono::milliseconds silence);
  // Parses the buffered input, no more of it than the body's room left can take.
  Status ParseBuffered();
  // With nothing buffered: receives the body's next bytes, straight into the body's room where
  // Content-Length frames it and into the buffer otherwise, and ends the body at the peer's close.
  template <class Source>
  Status ReceiveBody(Source& source, std::chrono::milliseconds silence);
  // The peer closed: the end of a body that runs to the close, else a body cut short.
  Status EndAtClose();
  // Receives more bytes into the buffer; 0 when the peer closed.
  template <class Source>
  std::expected<size_t, Connection::ReceiveFailure> Fill(Source& source,
                                                         Connection::Clock::duration limit,
                                                         bool wait_first = false);

  llhttp_settings_t settings_;
  llhttp_t parser_;
  State state_ = State::kHead;
  bool head_request_ = false;
  bool keep_alive_ = false;
  bool sound_framing_ = true;  // false after an answer whose framing a reuse should not trust

  int status_ = 0;
  std::string status_text_;
  Headers headers_;
  Headers spare_headers_;       // recycled; their strings take the next answers' fields
  std::string field_, value_;   // the header being read; a span may arrive in pieces
  std::string callback_error_;  // set by a callback that stops the parser
  size_t head_bytes_ = 0;       // bytes of the head parsed so far, against the limit
  // The parser is past the last chunk's size line: what it parses now is the trailer section.
  // It pauses there, so each parse call's input is all head or body, or all trailers.
  bool in_trailers_ = false;
  size_t trailer_bytes_ = 0;   // bytes of the trailer section parsed so far
  size_t max_trailer_bytes_;   // constant after construction
  bool received_any_ = false;  // any byte of this answer has come

  // Bytes received and not yet parsed are buffer_[begin_, end_).
  std::string buffer_;
  size_t begin_ = 0, end_ = 0;
  // Where the parser's input of the current call starts, and the byte before it; and whether the
  // input before it ends with a line feed and blanks only. A header value that starts after a
  // line break and blanks is an obsolete folded line.
  const char* input_start_ = nullptr;
  char byte_before_input_ = '\0';
  bool line_break_then_blanks_ = false;
  bool FollowsLineBreak(const char* at) const;

  // Where body bytes go during ReadBody: target_[0, filled_) is placed, target_capacity_ the room.
  char* target_ = nullptr;
  size_t target_capacity_ = 0;
  size_t filled_ = 0;
};

}  // namespace s3timer::transport
