#include "objectstore/sign_v4_streaming.h"

#include <algorithm>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "transport/header_names.h"
#include "transport/http.h"
#include "util/text.h"

namespace s3timer::objectstore {

using namespace transport::header_names;

namespace {

using transport::SetHeader;

constexpr std::string_view kChunkAlgorithm = "AWS4-HMAC-SHA256-PAYLOAD";
constexpr std::string_view kChunkSignaturePrefix = ";chunk-signature=";
constexpr std::string_view kCrLf = "\r\n";
// What frames a chunk's data besides its size: the signature and the CR LF pairs around the data.
constexpr int64_t kChunkFraming =
    static_cast<int64_t>(kChunkSignaturePrefix.size() + kSignatureLength + 2 * kCrLf.size());
static_assert(kChunkFraming == 17 + 64 + 4);

int HexDigitCount(int64_t n) {
  int count = 1;
  while (n >= 16) {
    n >>= 4;
    ++count;
  }
  return count;
}

// Produces the chunk-signed stream over its source while it is read. It holds one chunk's
// data, the framing line of that chunk and the signature chain.
class ChunkSigningReader final : public transport::BodyReader {
 public:
  ChunkSigningReader(transport::BodyReader* source, int64_t length, const V4Signing& v4)
      : source_(source),
        length_(length),
        key_(v4.key),
        timestamp_(v4.timestamp),
        scope_(v4.scope),
        previous_(v4.signature) {
    head_.reserve(16 + kChunkSignaturePrefix.size() + kSignatureLength + kCrLf.size());
  }

  Result<size_t> Read(std::span<char> out) override {
    size_t written = 0;
    while (written < out.size()) {
      if (piece_ == Piece::kNone) {
        if (error_ || finished_) break;
        if (auto next = NextChunk(); !next) {
          error_ = std::move(next.error());
          break;
        }
      }
      written += Copy(out.subspan(written));
    }
    if (written == 0 && error_) return std::unexpected(*error_);
    return written;
  }

 private:
  enum class Piece { kNone, kHead, kData, kTail };

  // Fills the buffer with the next chunk's data (or takes the final, empty chunk), signs it
  // and writes its framing line.
  Status NextChunk() {
    size_t size = static_cast<size_t>(std::min(kStreamingChunkSize, length_ - consumed_));
    if (size > 0) {
      if (!buffer_) {
        // The first chunk is the largest, so one allocation serves them all, and a short body
        // does not cost a full chunk.
        buffer_ = std::make_unique_for_overwrite<char[]>(size);
      }
      size_t got = 0;
      while (got < size) {
        if (source_ == nullptr) return ShortBody(got);
        auto n = source_->Read(std::span<char>(buffer_.get() + got, size - got));
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return ShortBody(got);
        got += *n;
      }
      consumed_ += static_cast<int64_t>(got);
    } else {
      finished_ = true;
    }
    data_size_ = size;
    previous_ =
        ChunkSignature(key_, timestamp_, scope_, previous_, std::string_view(buffer_.get(), size));
    head_.clear();
    util::AppendHexNumber(head_, size);
    head_.append(kChunkSignaturePrefix).append(previous_).append(kCrLf);
    piece_ = Piece::kHead;
    offset_ = 0;
    return {};
  }

  std::unexpected<Error> ShortBody(size_t got_in_chunk) const {
    return Fail(transport::ShortBodyText(length_, consumed_ + static_cast<int64_t>(got_in_chunk)));
  }

  // Copies from the current piece; moves on to the next piece when this one is used up.
  size_t Copy(std::span<char> out) {
    std::string_view piece;
    switch (piece_) {
      case Piece::kHead:
        piece = head_;
        break;
      case Piece::kData:
        piece = std::string_view(buffer_.get(), data_size_);
        break;
      case Piece::kTail:
        piece = kCrLf;
        break;
      case Piece::kNone:
        return 0;
    }
    size_t n = std::min(out.size(), piece.size() - offset_);
    if (n > 0) std::memcpy(out.data(), piece.data() + offset_, n);
    offset_ += n;
    if (offset_ == piece.size()) {
      offset_ = 0;
      piece_ = piece_ == Piece::kHead   ? Piece::kData
               : piece_ == Piece::kData ? Piece::kTail
                                        : Piece::kNone;
    }
    return n;
  }

  transport::BodyReader* const source_;
  const int64_t length_;
  const HmacSha256Key key_;
  const std::string timestamp_;
  const std::string scope_;
  std::string previous_;  // signature of the chunk last signed; the seed before the first

  std::unique_ptr<char[]> buffer_;
  size_t data_size_ = 0;
  int64_t consumed_ = 0;  // bytes taken from the source
  std::string head_;      // framing line of the current chunk
  Piece piece_ = Piece::kNone;
  size_t offset_ = 0;  // within the current piece
  bool finished_ = false;
  std::optional<Error> error_;  // once set, every later read fails with it
};

}  // namespace

int64_t StreamingEncodedLength(int64_t body_length) {
  int64_t n = std::max<int64_t>(body_length, 0);
  int64_t full = n / kStreamingChunkSize;
  int64_t rest = n % kStreamingChunkSize;
  int64_t length =
      full * (kStreamingChunkSize + HexDigitCount(kStreamingChunkSize) + kChunkFraming);
  if (rest > 0) length += rest + HexDigitCount(rest) + kChunkFraming;
  return length + 1 + kChunkFraming;  // the final chunk: "0" and its framing
}

std::string ChunkSignature(const HmacSha256Key& signing_key, std::string_view timestamp,
                           std::string_view scope, std::string_view previous_signature,
                           std::string_view chunk) {
  std::string string_to_sign;
  string_to_sign.reserve(kChunkAlgorithm.size() + timestamp.size() + scope.size() +
                         previous_signature.size() + 2 * kSignatureLength + 5);
  string_to_sign.append(kChunkAlgorithm).push_back('\n');
  string_to_sign.append(timestamp).push_back('\n');
  string_to_sign.append(scope).push_back('\n');
  string_to_sign.append(previous_signature).push_back('\n');
  string_to_sign.append(kEmptyPayloadSha256).push_back('\n');
  AppendSha256Hex(string_to_sign, chunk);
  return util::HexLower(signing_key.Mac(string_to_sign));
}

std::unique_ptr<transport::BodyReader> SignStreamingForm(transport::Request& request,
                                                         const Credentials& creds,
                                                         int64_t body_length, V4Signing& v4) {
  SetHeader(request.headers, kAmzContentSha256Header, std::string(kStreamingPayload));
  if (!creds.session_token.empty()) {
    SetHeader(request.headers, kAmzSecurityTokenHeader, creds.session_token);
  }
  SetHeader(request.headers, kAmzDateHeader, v4.timestamp);
  request.content_length = StreamingEncodedLength(body_length);
  SetHeader(request.headers, kAmzDecodedContentLengthHeader, util::Decimal(body_length));

  SignCanonical(request, kStreamingPayload, V4Form::kStreaming, v4);
  SetHeader(request.headers, kAuthorizationHeader, AuthorizationV4(creds.access_key_id, v4, ","));

  auto reader =
      std::make_unique<ChunkSigningReader>(request.body, std::max<int64_t>(body_length, 0), v4);
  request.body = reader.get();
  return reader;
}

}  // namespace s3timer::objectstore
