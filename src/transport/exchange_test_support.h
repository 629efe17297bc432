// What the exchange's tests and fuzz targets reach beyond its header: a server's bytes handed to
// a ResponseReader as a connection would receive them, so that the framing can be driven
// without a socket, and the reader's count of trailer bytes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transport/connection.h"
#include "transport/exchange.h"
#include "transport/exchange_reads.h"
#include "util/error.h"

namespace s3timer::transport::test_support {

// Each receive hands out what is left of the next piece, cut to the room offered; an empty piece
// is a wait that timed out, a kReceiveFails piece a receive that failed (the connection reset),
// and after the last piece the peer has closed.
class ScriptedBytes {
 public:
  static constexpr std::string_view kReceiveFails = "\x01(the receive fails)";
  static constexpr std::string_view kReceiveCause = "connection reset by peer";

  explicit ScriptedBytes(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}

  std::expected<size_t, Connection::ReceiveFailure> Receive(std::span<char> out,
                                                            Connection::Clock::duration,
                                                            bool = false) {
    if (next_ == pieces_.size()) return 0;
    const std::string_view piece = pieces_[next_];
    if (piece.empty()) {
      ++next_;
      return std::unexpected(Connection::ReceiveFailure{true, "timed out"});
    }
    if (piece == kReceiveFails) {
      ++next_;
      return std::unexpected(Connection::ReceiveFailure{false, std::string(kReceiveCause)});
    }
    const size_t n = std::min(out.size(), piece.size() - offset_);
    std::memcpy(out.data(), piece.data() + offset_, n);
    offset_ += n;
    if (offset_ == piece.size()) {
      ++next_;
      offset_ = 0;
    }
    return n;
  }

 private:
  std::vector<std::string_view> pieces_;
  size_t next_ = 0;    // the piece being handed out
  size_t offset_ = 0;  // bytes of it already handed out
};

class ResponseReaderTestPeer {
 public:
  // ResponseReader's two reads from scripted bytes, without deadlines.
  static std::expected<void, Failure> ReadHead(ResponseReader& reader, ScriptedBytes& source) {
    return reader.ReadHeadFrom(source, std::nullopt);
  }
  static Result<size_t> ReadBody(ResponseReader& reader, ScriptedBytes& source,
                                 std::span<char> out) {
    return reader.ReadBodyFrom(source, out, std::chrono::milliseconds{0});
  }
  // The bytes of the current answer's trailer section parsed so far.
  static size_t trailer_bytes(const ResponseReader& reader) { return reader.trailer_bytes_; }
};

}  // namespace s3timer::transport::test_support
