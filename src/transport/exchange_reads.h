// ResponseReader's reads over any byte source that receives as Connection does. They are
// templates so that the product's one source, a connection, costs no indirect call per receive;
// exchange.cpp instantiates them for it, and a test's scripted bytes instantiate them where they
// are defined, so nothing of a test's source is compiled into the transport.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "transport/connection.h"
#include "transport/exchange.h"
#include "util/error.h"
#include "util/text.h"

namespace s3timer::transport {

template <class Source>
std::expected<size_t, Connection::ReceiveFailure> ResponseReader::Fill(
    Source& connection, Connection::Clock::duration limit, bool wait_first) {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (end_ == buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  auto n = connection.Receive(std::span<char>(buffer_.data() + end_, buffer_.size() - end_), limit,
                              wait_first);
  if (n && *n > 0) {
    received_any_ = true;
    end_ += *n;
  }
  return n;
}

template <class Source>
std::expected<void, Failure> ResponseReader::ReadHeadFrom(
    Source& connection, std::optional<Connection::Clock::time_point> deadline) {
  constexpr std::string_view kTimeout = "timeout awaiting response headers";
  for (;;) {
    if (begin_ < end_) {
      auto consumed = Parse(buffer_.data() + begin_, end_ - begin_);
      if (!consumed)
        return std::unexpected(Failure{FailureKind::kProtocol, consumed.error().text()});
      begin_ += *consumed;
      // The parser stops at the head's end when a body follows, and at the answer's end when
      // none does, so what it consumed is head.
      head_bytes_ += *consumed;
      if (head_bytes_ > kMaxResponseHeadBytes) {
        sound_framing_ = false;
        return std::unexpected(Failure{
            FailureKind::kProtocol,
            "response header is larger than " + util::Decimal(kMaxResponseHeadBytes) + " bytes"});
      }
      if (state_ != State::kHead) return {};
    }
    // What is left of the limit, to the clock's own precision: the wait ends by the deadline.
    Connection::Clock::duration limit{0};
    if (deadline) {
      limit = *deadline - Connection::Clock::now();
      if (limit <= Connection::Clock::duration::zero()) {
        return std::unexpected(Failure{FailureKind::kTimeout, std::string(kTimeout)});
      }
    }
    // Just after the request went out nothing can be there yet.
    auto n = Fill(connection, limit, !received_any_);
    if (!n) {
      sound_framing_ = false;
      if (n.error().timed_out) {
        return std::unexpected(Failure{FailureKind::kTimeout, std::string(kTimeout)});
      }
      return std::unexpected(Failure{FailureKind::kSocket, std::move(n.error().cause)});
    }
    if (*n == 0) {
      sound_framing_ = false;
      // The server closed the connection: before a byte of answer, or part-way through the head.
      if (!received_any_) return std::unexpected(Failure{FailureKind::kClosedBeforeAnswer, "EOF"});
      return std::unexpected(Failure{FailureKind::kClosedMidAnswer, "unexpected EOF"});
    }
  }
}

template <class Source>
Result<size_t> ResponseReader::ReadBodyFrom(Source& connection, std::span<char> out,
                                            std::chrono::milliseconds silence) {
  if (state_ == State::kDone || out.empty()) return 0;
  target_ = out.data();
  target_capacity_ = out.size();
  filled_ = 0;
  while (filled_ == 0 && state_ != State::kDone) {
    auto step = begin_ < end_ ? ParseBuffered() : ReceiveBody(connection, silence);
    if (!step) {
      target_ = nullptr;
      sound_framing_ = false;
      return std::unexpected(std::move(step.error()));
    }
  }
  target_ = nullptr;
  return filled_;
}

template <class Source>
Status ResponseReader::ReceiveBody(Source& connection, std::chrono::milliseconds silence) {
  std::expected<size_t, Connection::ReceiveFailure> n = 0;
  if (LengthFramed(parser_) && parser_.content_length > 0) {
    // Nothing buffered and the length known: the bytes go straight into the caller's buffer,
    // and no further than the body's end.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(target_capacity_, parser_.content_length));
    n = connection.Receive(std::span<char>(target_, want), silence);
    if (n && *n > 0) {
      auto consumed = Parse(target_, *n);
      if (!consumed) return std::unexpected(std::move(consumed.error()));
      return {};
    }
  } else {
    n = Fill(connection, silence);
  }
  if (!n) {
    return Fail(n.error().timed_out ? std::string("timeout awaiting response body")
                                    : std::move(n.error().cause));
  }
  if (*n == 0) return EndAtClose();
  return {};
}

}  // namespace s3timer::transport
