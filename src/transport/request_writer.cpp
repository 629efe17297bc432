#include "transport/request_writer.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace s3timer::transport {

namespace {

// Bodies up to this size go out in the same write as the request's head.
constexpr int64_t kInlineBodyLimit = 64 * 1024;
// Larger ones are pulled from their reader in pieces of this size.
constexpr size_t kUploadPiece = 64 * 1024;

std::expected<void, Failure> Send(Connection& connection, std::string_view bytes) {
  if (auto sent = connection.SendAll(bytes); !sent) {
    return std::unexpected(Failure{FailureKind::kSocket, sent.error().text()});
  }
  return {};
}

std::unexpected<Failure> BodyFailure(std::string cause) {
  return std::unexpected(Failure{FailureKind::kBody, std::move(cause)});
}

// Fills `out` whole from the body's reader.
std::expected<void, Failure> ReadFull(const Request& request, std::span<char> out, int64_t before) {
  for (size_t filled = 0; filled < out.size();) {
    auto n = request.body->Read(out.subspan(filled));
    if (!n) return BodyFailure(n.error().text());
    if (*n == 0) {
      return BodyFailure(
          ShortBodyText(request.content_length, before + static_cast<int64_t>(filled)));
    }
    filled += *n;
  }
  return {};
}

// The head and a small body in one write.
std::expected<void, Failure> WriteInline(const Request& request, std::string& bytes,
                                         Connection& connection) {
  const size_t head = bytes.size();
  const size_t length = static_cast<size_t>(request.content_length);
  bytes.resize(head + length);
  if (auto read = ReadFull(request, std::span<char>(bytes).subspan(head), 0); !read) return read;
  return Send(connection, bytes);
}

// The head, then the body piece by piece, each sent as soon as it is read.
std::expected<void, Failure> WriteStreamed(const Request& request, std::string& bytes,
                                           Connection& connection) {
  if (auto sent = Send(connection, bytes); !sent) return sent;
  // The head is out: its buffer carries the pieces, uninitialised, as each is read over it.
  bytes.resize_and_overwrite(kUploadPiece, [](char*, size_t size) { return size; });
  char* const piece = bytes.data();
  for (int64_t remaining = request.content_length; remaining > 0;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kUploadPiece));
    auto n = request.body->Read(std::span<char>(piece, want));
    if (!n) return BodyFailure(n.error().text());
    if (*n == 0)
      return BodyFailure(ShortBodyText(request.content_length, request.content_length - remaining));
    if (auto sent = Send(connection, std::string_view(piece, *n)); !sent) return sent;
    remaining -= static_cast<int64_t>(*n);
  }
  return {};
}

}  // namespace

std::expected<void, Failure> WriteRequest(const Request& request, std::string& bytes,
                                          Connection& connection) {
  if (!request.has_body()) return Send(connection, bytes);
  if (request.content_length <= kInlineBodyLimit) return WriteInline(request, bytes, connection);
  return WriteStreamed(request, bytes, connection);
}

}  // namespace s3timer::transport
