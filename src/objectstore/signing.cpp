#include "objectstore/signing.h"

#include <optional>

#include <algorithm>
#include <array>
#include <cstring>
#include <expected>
#include <span>
#include <utility>

#include "objectstore/encoding.h"
#include "util/text.h"

namespace s3timer::objectstore {

namespace {

using transport::FindHeader;
using transport::Header;
using transport::Headers;
using transport::SetHeader;

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kChunkAlgorithm = "AWS4-HMAC-SHA256-PAYLOAD";
constexpr std::string_view kChunkSignaturePrefix = ";chunk-signature=";
constexpr std::string_view kCrLf = "\r\n";
// ";chunk-signature=", 64 hexadecimal digits and two CR LF pairs around the chunk's data.
constexpr int64_t kChunkFraming = 17 + 64 + 4;
constexpr size_t kSignatureLength = 64;
// Enough for the few secrets, dates and regions a client meets in a run, and for the day
// boundary, without letting the cache grow.
constexpr size_t kMaxCachedKeys = 4;

struct UtcTime {
  int year, month, day, hour, minute, second;
  unsigned weekday;  // 0 = Sunday
};

UtcTime SplitUtc(Clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return {int(ymd.year()),          int(unsigned(ymd.month())), int(unsigned(ymd.day())),
          int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()),
          weekday{day}.c_encoding()};
}

char* PutDigits(char* p, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

bool IsAsciiSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Appends the value without leading and trailing white space, each inner run of white space
// (in the Unicode sense) written as one space. Runs of other characters are copied whole.
void AppendFoldedValue(std::string& out, std::string_view value) {
  bool seen_text = false;
  bool space_pending = false;
  size_t i = 0;
  while (i < value.size()) {
    size_t run = i;
    size_t length = 0;
    bool space = false;
    while (run < value.size()) {
      auto b = static_cast<unsigned char>(value[run]);
      if (b < 0x80) {
        length = 1;
        space = IsAsciiSpace(b);
      } else {
        util::Utf8Char u = util::DecodeUtf8(value.substr(run));
        length = u.length;
        space = u.code_point && util::IsUnicodeSpace(*u.code_point);
      }
      if (space) break;
      run += length;
    }
    if (run > i) {
      if (space_pending) out.push_back(' ');
      out.append(value.substr(i, run - i));
      seen_text = true;
      space_pending = false;
    }
    if (run < value.size()) {
      space_pending = seen_text;
      run += length;
    }
    i = run;
  }
}

void AppendLower(std::string& out, std::string_view text) {
  for (char c : text) {
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
}

// Byte order of the lower-cased names, without making lower-cased copies.
bool LessIgnoreCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         util::EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool LeftOutOfV4(std::string_view name, V4Form form) {
  return util::EqualsIgnoreCase(name, "authorization") ||
         util::EqualsIgnoreCase(name, "user-agent") || util::EqualsIgnoreCase(name, "host") ||
         (form == V4Form::kStreaming && util::EqualsIgnoreCase(name, "content-type"));
}

void AppendHexLength(std::string& out, uint64_t n) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[n & 0xF];
    n >>= 4;
  } while (n != 0);
  while (count > 0) out.push_back(digits[--count]);
}

int HexDigitCount(int64_t n) {
  int count = 1;
  while (n >= 16) {
    n >>= 4;
    ++count;
  }
  return count;
}

// What one Version 4 signature yields for the Authorization header.
struct V4Result {
  std::string timestamp;
  std::string scope;
  std::string signed_headers;
  std::string signature;
  std::optional<HmacSha256Key> key;
};

std::string AuthorizationV4(std::string_view access_key_id, const V4Result& v4,
                            std::string_view separator) {
  std::string out;
  out.reserve(kAlgorithm.size() + access_key_id.size() + v4.scope.size() +
              v4.signed_headers.size() + kSignatureLength + 48);
  out.append(kAlgorithm).append(" Credential=").append(access_key_id).push_back('/');
  out.append(v4.scope).append(separator).append("SignedHeaders=").append(v4.signed_headers);
  out.append(separator).append("Signature=").append(v4.signature);
  return out;
}

// Produces the chunk-signed stream over its source while it is read. It holds one chunk's
// data, the framing line of that chunk and the signature chain.
class ChunkSigningReader final : public transport::BodyReader {
 public:
  ChunkSigningReader(transport::BodyReader* source, int64_t length, const V4Result& v4)
      : source_(source),
        length_(length),
        key_(*v4.key),
        timestamp_(v4.timestamp),
        scope_(v4.scope),
        previous_(v4.signature) {
    head_.reserve(16 + kChunkSignaturePrefix.size() + kSignatureLength + kCrLf.size());
  }

  std::expected<size_t, std::string> Read(std::span<char> out) override {
    size_t written = 0;
    while (written < out.size()) {
      if (piece_ == Piece::kNone) {
        if (!error_.empty() || finished_) break;
        if (auto next = NextChunk(); !next) {
          error_ = std::move(next.error());
          break;
        }
      }
      written += Copy(out.subspan(written));
    }
    if (written == 0 && !error_.empty()) return std::unexpected(error_);
    return written;
  }

 private:
  enum class Piece { kNone, kHead, kData, kTail };

  // Fills the buffer with the next chunk's data (or takes the final, empty chunk), signs it
  // and writes its framing line.
  std::expected<void, std::string> NextChunk() {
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
    AppendHexLength(head_, size);
    head_.append(kChunkSignaturePrefix).append(previous_).append(kCrLf);
    piece_ = Piece::kHead;
    offset_ = 0;
    return {};
  }

  std::unexpected<std::string> ShortBody(size_t got_in_chunk) const {
    std::string text = "http: ContentLength=";
    util::AppendDecimal(text, length_);
    text += " with Body length ";
    util::AppendDecimal(text, consumed_ + static_cast<int64_t>(got_in_chunk));
    return std::unexpected(std::move(text));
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
  std::string error_;  // once set, every later read fails with it
};

}  // namespace

// --- Free functions. ---

std::string AmzTimestamp(Clock::time_point t) {
  UtcTime u = SplitUtc(t);
  std::string out(16, '\0');
  char* p = out.data();
  p = PutDigits(p, u.year, 4);
  p = PutDigits(p, u.month, 2);
  p = PutDigits(p, u.day, 2);
  *p++ = 'T';
  p = PutDigits(p, u.hour, 2);
  p = PutDigits(p, u.minute, 2);
  p = PutDigits(p, u.second, 2);
  *p = 'Z';
  return out;
}

std::string HttpDate(Clock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  UtcTime u = SplitUtc(t);
  std::string out(29, '\0');  // "Tue, 27 Mar 2007 19:36:42 GMT"
  char* p = out.data();
  std::memcpy(p, kDays[u.weekday], 3);
  p += 3;
  *p++ = ',';
  *p++ = ' ';
  p = PutDigits(p, u.day, 2);
  *p++ = ' ';
  std::memcpy(p, kMonths[u.month - 1], 3);
  p += 3;
  *p++ = ' ';
  p = PutDigits(p, u.year, 4);
  *p++ = ' ';
  p = PutDigits(p, u.hour, 2);
  *p++ = ':';
  p = PutDigits(p, u.minute, 2);
  *p++ = ':';
  p = PutDigits(p, u.second, 2);
  std::memcpy(p, " GMT", 4);
  return out;
}

std::string SigningScope(std::string_view date, std::string_view region) {
  std::string out;
  out.reserve(date.size() + region.size() + 17);
  out.append(date).append("/").append(region).append("/s3/aws4_request");
  return out;
}

Sha256Digest DeriveSigningKey(std::string_view secret, std::string_view date,
                              std::string_view region) {
  std::string seed;
  seed.reserve(4 + secret.size());
  seed.append("AWS4").append(secret);
  Sha256Digest key = HmacSha256(seed, date);
  key = HmacSha256(key, region);
  key = HmacSha256(key, "s3");
  return HmacSha256(key, "aws4_request");
}

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Whether text is already a percent-encoded component as EncodeQueryComponent writes it.
bool IsCanonicalComponent(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (IsUnreserved(c)) continue;
    if (c != '%' || i + 2 >= text.size() || !IsUpperHex(text[i + 1]) || !IsUpperHex(text[i + 2])) {
      return false;
    }
    auto hex = [](char h) { return h <= '9' ? h - '0' : h - 'A' + 10; };
    if (IsUnreserved(static_cast<unsigned char>(hex(text[i + 1]) * 16 + hex(text[i + 2])))) {
      return false;
    }
    i += 2;
  }
  return true;
}

// Whether the query is already in canonical form, so that parsing and writing it again would
// give the same text. Only names without escapes are recognised; anything else takes the long
// way, which is always right.
bool IsCanonicalQuery(std::string_view query) {
  std::string_view previous_name;
  while (true) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string_view name = pair.substr(0, eq);
    for (char c : name) {
      if (!IsUnreserved(static_cast<unsigned char>(c))) return false;
    }
    if (name < previous_name || !IsCanonicalComponent(pair.substr(eq + 1))) return false;
    previous_name = name;
    if (amp == std::string_view::npos) return true;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string CanonicalQuery(std::string_view query) {
  if (query.empty()) return {};
  // The queries this client forms are canonical already; checking that is much cheaper than
  // parsing them into a map and writing them again.
  if (IsCanonicalQuery(query)) return std::string(query);
  return EncodeQuery(ParseQuery(query));
}

std::string CanonicalUri(std::string_view path) {
  if (path.empty()) return "/";
  // A path of unreserved characters and slashes decodes and encodes to itself.
  if (EncodeObjectName(path).size() == path.size() && path.find('%') == std::string_view::npos) {
    return std::string(path);
  }
  return EncodeObjectName(DecodePath(path));
}

CanonicalRequest BuildCanonicalRequest(std::string_view method, std::string_view canonical_uri,
                                       std::string_view canonical_query, std::string_view host,
                                       const Headers& headers, std::string_view payload_hash,
                                       V4Form form) {
  const std::string* host_header = FindHeader(headers, "Host");
  std::string_view host_value = host_header ? std::string_view(*host_header) : host;

  // Sorted by lower-cased name; a stable sort keeps the values of one name in their order.
  // The host line has no header of its own and is marked by the index headers.size().
  std::vector<size_t> order;
  order.reserve(headers.size() + 1);
  size_t size_estimate = method.size() + canonical_uri.size() + canonical_query.size() +
                         2 * host_value.size() + payload_hash.size() + 16;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (LeftOutOfV4(headers[i].name, form)) continue;
    order.push_back(i);
    size_estimate += 2 * headers[i].name.size() + headers[i].value.size() + 2;
  }
  order.push_back(headers.size());
  auto name_of = [&](size_t i) -> std::string_view {
    return i == headers.size() ? std::string_view("host") : std::string_view(headers[i].name);
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return LessIgnoreCase(name_of(a), name_of(b)); });

  CanonicalRequest out;
  out.text.reserve(size_estimate);
  out.signed_headers.reserve(size_estimate / 3);
  std::string& text = out.text;
  text.append(method).push_back('\n');
  text.append(canonical_uri).push_back('\n');
  text.append(canonical_query).push_back('\n');
  for (size_t k = 0; k < order.size(); ++k) {
    std::string_view name = name_of(order[k]);
    bool same_as_previous = k > 0 && util::EqualsIgnoreCase(name, name_of(order[k - 1]));
    if (same_as_previous) {
      text.push_back(',');
    } else {
      if (k > 0) text.push_back('\n');
      AppendLower(text, name);
      text.push_back(':');
      if (!out.signed_headers.empty()) out.signed_headers.push_back(';');
      AppendLower(out.signed_headers, name);
    }
    if (order[k] == headers.size()) {
      text.append(host_value);
    } else {
      AppendFoldedValue(text, headers[order[k]].value);
    }
  }
  text.append("\n\n");
  text.append(out.signed_headers).push_back('\n');
  text.append(payload_hash);
  return out;
}

std::string V4Signature(const HmacSha256Key& signing_key, std::string_view timestamp,
                        std::string_view scope, std::string_view canonical_request) {
  std::string string_to_sign;
  string_to_sign.reserve(kAlgorithm.size() + timestamp.size() + scope.size() + 67);
  string_to_sign.append(kAlgorithm).push_back('\n');
  string_to_sign.append(timestamp).push_back('\n');
  string_to_sign.append(scope).push_back('\n');
  AppendSha256Hex(string_to_sign, canonical_request);
  return util::HexLower(signing_key.Mac(string_to_sign));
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

int64_t StreamingEncodedLength(int64_t body_length) {
  int64_t n = std::max<int64_t>(body_length, 0);
  int64_t full = n / kStreamingChunkSize;
  int64_t rest = n % kStreamingChunkSize;
  int64_t length =
      full * (kStreamingChunkSize + HexDigitCount(kStreamingChunkSize) + kChunkFraming);
  if (rest > 0) length += rest + HexDigitCount(rest) + kChunkFraming;
  return length + 1 + kChunkFraming;  // the final chunk: "0" and its framing
}

std::string V2CanonicalResource(const util::Url& url, bool virtual_host_style) {
  static constexpr std::string_view kSubResources[] = {
      "acl",
      "delete",
      "lifecycle",
      "location",
      "logging",
      "notification",
      "partNumber",
      "policy",
      "replication",
      "requestPayment",
      "response-cache-control",
      "response-content-disposition",
      "response-content-encoding",
      "response-content-language",
      "response-content-type",
      "response-expires",
      "torrent",
      "uploadId",
      "uploads",
      "versionId",
      "versioning",
      "versions",
      "website",
  };
  std::string path;
  if (virtual_host_style) {
    std::string_view host = url.host;
    path.append("/").append(host.substr(0, host.find('.')));
  }
  path.append(DecodePath(url.path));
  std::string out = EncodeObjectName(path);
  if (url.query.empty()) return out;

  QueryParameters query = ParseQuery(url.query);
  char separator = '?';
  for (std::string_view name : kSubResources) {
    auto it = query.find(std::string(name));
    if (it == query.end() || it->second.empty()) continue;
    out.push_back(separator);
    separator = '&';
    out.append(name);
    if (!it->second.front().empty()) out.append("=").append(it->second.front());
  }
  return out;
}

std::string V2StringToSign(const transport::Request& request, bool virtual_host_style) {
  auto value_of = [&](std::string_view name) -> std::string_view {
    const std::string* v = FindHeader(request.headers, name);
    return v ? std::string_view(*v) : std::string_view();
  };
  std::string out;
  out.reserve(256);
  out.append(request.method).push_back('\n');
  out.append(value_of("Content-Md5")).push_back('\n');
  out.append(value_of("Content-Type")).push_back('\n');
  out.append(value_of("Date")).push_back('\n');

  std::vector<size_t> amz;
  for (size_t i = 0; i < request.headers.size(); ++i) {
    if (StartsWithIgnoreCase(request.headers[i].name, "x-amz")) amz.push_back(i);
  }
  std::stable_sort(amz.begin(), amz.end(), [&](size_t a, size_t b) {
    return LessIgnoreCase(request.headers[a].name, request.headers[b].name);
  });
  for (size_t k = 0; k < amz.size(); ++k) {
    const Header& h = request.headers[amz[k]];
    if (k > 0 && util::EqualsIgnoreCase(h.name, request.headers[amz[k - 1]].name)) {
      out.push_back(',');
    } else {
      if (k > 0) out.push_back('\n');
      AppendLower(out, h.name);
      out.push_back(':');
    }
    out.append(h.value);
  }
  if (!amz.empty()) out.push_back('\n');

  out.append(V2CanonicalResource(request.url, virtual_host_style));
  return out;
}

std::string V2Signature(std::string_view secret, std::string_view string_to_sign) {
  return Base64(HmacSha1(secret, string_to_sign));
}

// --- Signer. ---

namespace {

// Steps 3 to 7 of a Version 4 signature over the request as it stands: the query string is
// rewritten to its canonical form and the signature computed with the given key.
void SignCanonical(transport::Request& request, std::string_view payload_hash, V4Form form,
                   V4Result& v4) {
  request.url.query = CanonicalQuery(request.url.query);
  CanonicalRequest canonical =
      BuildCanonicalRequest(request.method, CanonicalUri(request.url.path), request.url.query,
                            request.url.host, request.headers, payload_hash, form);
  v4.signed_headers = std::move(canonical.signed_headers);
  v4.signature = V4Signature(*v4.key, v4.timestamp, v4.scope, canonical.text);
}

}  // namespace

HmacSha256Key Signer::SigningKey(std::string_view secret, std::string_view date,
                                 std::string_view region) {
  {
    std::lock_guard lock(mu_);
    for (const CachedKey& k : keys_) {
      if (k.date == date && k.region == region && k.secret == secret) return k.key;
    }
  }
  // Derived outside the lock: another thread deriving the same key at once only costs a
  // duplicate entry's worth of work, never a wrong key.
  const HmacSha256Key key(DeriveSigningKey(secret, date, region));
  std::lock_guard lock(mu_);
  if (keys_.size() >= kMaxCachedKeys) keys_.erase(keys_.begin());
  keys_.push_back({std::string(secret), std::string(date), std::string(region), key});
  return key;
}

void Signer::SignV4(transport::Request& request, const Credentials& creds, std::string_view region,
                    Clock::time_point now) {
  V4Result v4;
  v4.timestamp = AmzTimestamp(now);
  std::string_view date = std::string_view(v4.timestamp).substr(0, 8);
  v4.scope = SigningScope(date, region);
  v4.key = SigningKey(creds.secret_access_key, date, region);

  SetHeader(request.headers, "X-Amz-Date", v4.timestamp);
  if (!creds.session_token.empty()) {
    SetHeader(request.headers, "X-Amz-Security-Token", creds.session_token);
  }
  const std::string* hash = FindHeader(request.headers, "X-Amz-Content-Sha256");
  SignCanonical(request, hash ? std::string_view(*hash) : kUnsignedPayload, V4Form::kHeader, v4);
  SetHeader(request.headers, "Authorization", AuthorizationV4(creds.access_key_id, v4, ", "));
}

std::unique_ptr<transport::BodyReader> Signer::SignV4Streaming(transport::Request& request,
                                                               const Credentials& creds,
                                                               std::string_view region,
                                                               int64_t body_length,
                                                               Clock::time_point now) {
  V4Result v4;
  v4.timestamp = AmzTimestamp(now);
  std::string_view date = std::string_view(v4.timestamp).substr(0, 8);
  v4.scope = SigningScope(date, region);
  v4.key = SigningKey(creds.secret_access_key, date, region);

  SetHeader(request.headers, "X-Amz-Content-Sha256", std::string(kStreamingPayload));
  if (!creds.session_token.empty()) {
    SetHeader(request.headers, "X-Amz-Security-Token", creds.session_token);
  }
  SetHeader(request.headers, "X-Amz-Date", v4.timestamp);
  request.content_length = StreamingEncodedLength(body_length);
  SetHeader(request.headers, "X-Amz-Decoded-Content-Length", util::Decimal(body_length));

  SignCanonical(request, kStreamingPayload, V4Form::kStreaming, v4);
  SetHeader(request.headers, "Authorization", AuthorizationV4(creds.access_key_id, v4, ","));

  auto reader =
      std::make_unique<ChunkSigningReader>(request.body, std::max<int64_t>(body_length, 0), v4);
  request.body = reader.get();
  return reader;
}

void Signer::SignV2(transport::Request& request, const Credentials& creds, bool virtual_host_style,
                    Clock::time_point now) {
  if (FindHeader(request.headers, "Date") == nullptr) {
    SetHeader(request.headers, "Date", HttpDate(now));
  }
  std::string authorization = "AWS ";
  authorization.append(creds.access_key_id).push_back(':');
  authorization.append(
      V2Signature(creds.secret_access_key, V2StringToSign(request, virtual_host_style)));
  SetHeader(request.headers, "Authorization", std::move(authorization));
}

}  // namespace s3timer::objectstore
