// The two candidate HTTP/1.1 response parsers, llhttp and Boost.Beast, on the answers an S3
// server gives the benchmark: what one whole answer costs each as the client would use it
// (status and headers collected, the body copied into the caller's buffer, the parser made
// anew for each answer), and which malformed answers each lets through.
//
//   response_parsers [--benchmark_...]   timings, one Google Benchmark case per parser and answer
//   response_parsers --strictness        accept/reject table for malformed answers
//   response_parsers --count PARSER ANSWER whole|split N
//                                        N parses only, for instruction counts:
//     valgrind --tool=callgrind --toggle-collect='*CountedParses*'
//       --callgrind-out-file=/dev/null response_parsers --count llhttp list_objects whole 1000
//
// Timings: pinned to one CPU, median and least of repetitions,
//   taskset -c 2 response_parsers --benchmark_repetitions=9 --benchmark_min_time=0.5
//     --benchmark_report_aggregates_only=true
// Every parser's result on every answer, whole and split, is checked against what was sent
// before anything is timed, so a figure never belongs to a parser that got the answer wrong.
//
// Parsers:
//   llhttp      callbacks; headers into a vector of pairs; llhttp_init per answer.
//   beast       response_parser<buffer_body>; headers stay in its own fields container, which
//               is how a client on Beast would read them; a new parser per answer, as Beast
//               parsers are single-use.
//   beast_raw   basic_parser subclass filling the same vector as llhttp: the parser's own cost
//               without the fields container, the like-for-like figure against llhttp.
#include <benchmark/benchmark.h>
#include <llhttp.h>

#include <algorithm>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace http = boost::beast::http;
namespace net = boost::asio;
using boost::beast::error_code;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Larger than any head an S3 server sends, far below what would let a hostile server make the
// client hold a lot of memory.
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// The caller's buffer bounds the body, not Beast's 8 MB default. Not boost::none: Boost 1.74
// compares a Content-Length with the empty optional as greater and fails every answer that has
// a body framed by length.
constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();
// One Ethernet segment's payload: how answers arrive from a remote server.
constexpr size_t kSegment = 1460;

// --- the answers -------------------------------------------------------------------------------

// One answer as the server sends it, and what a correct parse of it yields.
struct Canned {
  std::string name;
  std::string wire;
  int status = 0;
  std::string reason;
  HeaderList headers;
  std::string body;
  // The same bytes as a slow server or a proxy may hand them over: the first read ends halfway
  // through the head (mid-line), the rest comes one segment at a time, so that header lines,
  // the end of the head, chunk-size lines and body pieces all straddle reads somewhere.
  std::vector<std::string_view> split;
};

enum class Framing { kLength, kChunked, kNone };

std::string Chunked(std::string_view body, size_t chunk) {
  std::string out;
  char size_line[32];
  for (size_t at = 0; at < body.size(); at += chunk) {
    const std::string_view piece = body.substr(at, chunk);
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    out += size_line;
    out += piece;
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

// The header sets are a local RADOS Gateway's answers as captured (names, order, value shapes),
// plus the x-amz-id-2 and Server headers that the AWS endpoint adds: each answer carries the
// larger set either server would send.
Canned Make(std::string name, int status, std::string reason, Framing framing, HeaderList headers,
            std::string body) {
  Canned c;
  c.name = std::move(name);
  c.status = status;
  c.reason = std::move(reason);
  c.body = std::move(body);
  if (framing == Framing::kLength) {
    headers.insert(headers.begin(), {"Content-Length", std::to_string(c.body.size())});
  } else if (framing == Framing::kChunked) {
    headers.insert(headers.begin(), {"Transfer-Encoding", "chunked"});
  }
  c.headers = std::move(headers);
  c.wire = "HTTP/1.1 " + std::to_string(c.status) + " " + c.reason + "\r\n";
  for (const auto& [key, value] : c.headers) c.wire += key + ": " + value + "\r\n";
  c.wire += "\r\n";
  const size_t head = c.wire.size();
  // A 4 KiB chunk is what a server writing its XML through a fixed buffer sends.
  c.wire += framing == Framing::kChunked ? Chunked(c.body, 4096) : c.body;

  const std::string_view all = c.wire;
  size_t at = head / 2;
  c.split.push_back(all.substr(0, at));
  for (; at < all.size(); at += kSegment) c.split.push_back(all.substr(at, kSegment));
  return c;
}

// A stable stand-in for an MD5 in hex, so that ETags look like a store's without a digest.
std::string FakeDigest(unsigned seed, size_t hex_digits) {
  std::uint64_t x = 0x9e3779b97f4a7c15ULL * (seed + 1);
  std::string out;
  while (out.size() < hex_digits) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 29;
    out += "0123456789abcdef"[x & 15];
  }
  return out;
}

std::vector<Canned> MakeAnswers() {
  const std::string date = "Tue, 14 May 2024 09:21:37 GMT";
  const std::string host_id = "LriYPLdmOdAiIfgSm/F1YsViT1LW94/xUQxMsF7xiEb1a0wiIOIxl+zbwZ163pt7";
  auto request_id = [](unsigned n) {
    return "tx00000" + FakeDigest(n, 16) + "-0066432e31-100f-default";
  };
  const std::string owner = FakeDigest(99, 64);
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

  std::string buckets = xml +
                        "<ListAllMyBucketsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                        "<Owner><ID>" +
                        owner + "</ID><DisplayName>bench</DisplayName></Owner><Buckets>";
  for (unsigned i = 0; i < 6; ++i) {
    const std::string id = FakeDigest(i, 32);
    buckets += "<Bucket><Name>" + id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) +
               "-" + id.substr(16, 4) + "-" + id.substr(20, 12) +
               "</Name><CreationDate>2024-05-14T09:2" + std::to_string(i) +
               ":37.512Z</CreationDate></Bucket>";
  }
  buckets += "</Buckets></ListAllMyBucketsResult>";

  std::string objects = xml +
                        "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                        "<Name>0b5cbd1c-3c83-4b8a-9f1e-6a1f0f1d2e3a</Name><Prefix></Prefix>"
                        "<KeyCount>100</KeyCount><MaxKeys>1000</MaxKeys><Delimiter></Delimiter>"
                        "<EncodingType>url</EncodingType><IsTruncated>false</IsTruncated>";
  for (unsigned i = 0; i < 100; ++i) {
    char modified[32];
    std::snprintf(modified, sizeof modified, "2024-05-14T09:21:%02u.%03uZ", i % 60, i * 7 % 1000);
    objects += "<Contents><Key>element" + std::to_string(i) + "</Key><LastModified>" + modified +
               "</LastModified><ETag>&quot;" + FakeDigest(i + 1000, 32) + "&quot;</ETag><Size>" +
               std::to_string(i < 10 ? 15 : 17) + "</Size><Owner><ID>" + owner +
               "</ID><DisplayName>bench</DisplayName></Owner><StorageClass>STANDARD"
               "</StorageClass><Type>Normal</Type></Contents>";
  }
  objects += "</ListBucketResult>";

  std::vector<Canned> all;
  all.push_back(Make("put_object", 200, "OK", Framing::kLength,
                     {{"ETag", "\"2a06a1279940213951ff51f4fd686b8e\""},
                      {"Accept-Ranges", "bytes"},
                      {"x-amz-request-id", request_id(1)},
                      {"x-amz-id-2", host_id},
                      {"Date", date},
                      {"Server", "AmazonS3"},
                      {"Connection", "Keep-Alive"}},
                     ""));
  all.push_back(Make("get_object", 200, "OK", Framing::kLength,
                     {{"Accept-Ranges", "bytes"},
                      {"Last-Modified", "Tue, 14 May 2024 09:21:37 GMT"},
                      {"x-rgw-object-type", "Normal"},
                      {"ETag", "\"2a06a1279940213951ff51f4fd686b8e\""},
                      {"x-amz-request-id", request_id(2)},
                      {"x-amz-id-2", host_id},
                      {"Content-Type", "binary/octet-stream"},
                      {"Date", date},
                      {"Server", "AmazonS3"},
                      {"Connection", "Keep-Alive"}},
                     "42 hello world 42"));
  all.push_back(Make("delete_object", 204, "No Content", Framing::kNone,
                     {{"x-amz-request-id", request_id(3)},
                      {"x-amz-id-2", host_id},
                      {"Date", date},
                      {"Server", "AmazonS3"},
                      {"Connection", "Keep-Alive"}},
                     ""));
  const HeaderList xml_headers = {{"x-amz-request-id", request_id(4)},
                                  {"x-amz-id-2", host_id},
                                  {"Content-Type", "application/xml"},
                                  {"Date", date},
                                  {"Server", "AmazonS3"},
                                  {"Connection", "Keep-Alive"}};
  all.push_back(Make("list_buckets", 200, "OK", Framing::kLength, xml_headers, buckets));
  all.push_back(Make("list_objects", 200, "OK", Framing::kLength, xml_headers, objects));
  all.push_back(Make("list_objects_chunked", 200, "OK", Framing::kChunked, xml_headers, objects));
  return all;
}

// --- what the client keeps of an answer ---------------------------------------------------------

struct Received {
  explicit Received(size_t capacity) : storage(capacity) {}

  void Clear() {
    status = 0;
    reason.clear();
    headers.clear();
    body_size = 0;
  }
  // False when the caller's buffer is full: the client would fail the call, not grow it.
  bool Append(const char* data, size_t n) {
    if (n > storage.size() - body_size) return false;
    std::memcpy(storage.data() + body_size, data, n);
    body_size += n;
    return true;
  }
  std::string_view body() const { return {storage.data(), body_size}; }

  int status = 0;
  std::string reason;
  HeaderList headers;
  std::vector<char> storage;
  size_t body_size = 0;
};

// --- llhttp -------------------------------------------------------------------------------------

class LlhttpReader {
 public:
  LlhttpReader() {
    llhttp_settings_init(&settings_);
    settings_.on_status = [](llhttp_t* p, const char* at, size_t n) {
      Self(p).out_->reason.append(at, n);
      return 0;
    };
    // A name or value may come in several pieces when it straddles reads; a name's end is
    // signalled separately, so an empty value needs no special case.
    settings_.on_header_field = [](llhttp_t* p, const char* at, size_t n) {
      LlhttpReader& self = Self(p);
      if (!self.in_name_) {
        self.out_->headers.emplace_back();
        self.in_name_ = true;
      }
      self.out_->headers.back().first.append(at, n);
      return 0;
    };
    settings_.on_header_field_complete = [](llhttp_t* p) {
      Self(p).in_name_ = false;
      return 0;
    };
    settings_.on_header_value = [](llhttp_t* p, const char* at, size_t n) {
      Self(p).out_->headers.back().second.append(at, n);
      return 0;
    };
    settings_.on_headers_complete = [](llhttp_t* p) {
      Self(p).out_->status = llhttp_get_status_code(p);
      return 0;
    };
    settings_.on_body = [](llhttp_t* p, const char* at, size_t n) {
      return Self(p).out_->Append(at, n) ? 0 : -1;
    };
    // Pausing stops the parser at the end of this answer: bytes after it belong to the next
    // answer on the connection and must not be taken as part of this one.
    settings_.on_message_complete = [](llhttp_t* p) {
      Self(p).complete_ = true;
      return static_cast<int>(HPE_PAUSED);
    };
  }
  LlhttpReader(const LlhttpReader&) = delete;
  LlhttpReader& operator=(const LlhttpReader&) = delete;

  bool Read(std::span<const std::string_view> segments, Received& out) {
    Start(out);
    if (segments.size() == 1) {  // whole answer already in one read: parsed where it lies
      error_ = llhttp_execute(&parser_, segments[0].data(), segments[0].size());
      return error_ == HPE_PAUSED && complete_;
    }
    for (const std::string_view s : segments) {
      // Each read lands in the reader's buffer, as from a socket; llhttp keeps nothing of it.
      inbox_.assign(s);
      error_ = llhttp_execute(&parser_, inbox_.data(), inbox_.size());
      if (error_ == HPE_PAUSED) return complete_;
      if (error_ != HPE_OK) return false;
    }
    return complete_;
  }

  // For the strictness table: an answer without framing ends with the connection.
  bool FinishAtClose(Received&) {
    error_ = llhttp_finish(&parser_);
    return error_ == HPE_OK && complete_;
  }
  // All bytes taken without error, but the answer has not ended.
  bool Unfinished() const { return error_ == HPE_OK && !complete_; }
  std::string Error() const {
    return std::string(llhttp_errno_name(error_)) + " (" + llhttp_get_error_reason(&parser_) + ")";
  }

 private:
  static LlhttpReader& Self(llhttp_t* p) { return *static_cast<LlhttpReader*>(p->data); }

  void Start(Received& out) {
    llhttp_init(&parser_, HTTP_RESPONSE, &settings_);
    parser_.data = this;
    out_ = &out;
    out.Clear();
    in_name_ = false;
    complete_ = false;
    error_ = HPE_OK;
  }

  llhttp_settings_t settings_;
  llhttp_t parser_;
  Received* out_ = nullptr;
  bool in_name_ = false;
  bool complete_ = false;
  llhttp_errno_t error_ = HPE_OK;
  std::string inbox_;
};

// --- Beast --------------------------------------------------------------------------------------

// Feeds a Beast parser as a client reading from a socket into its own buffer would: Beast
// takes the head only once all of it is there, and leaves a partial chunk-size line, so the
// unconsumed bytes of one read are moved to the front before the next read is appended. The
// append stands for the read itself, which llhttp's reader pays as well.
template <class Parser>
bool PutAll(Parser& parser, std::span<const std::string_view> segments, std::string& pending,
            error_code& ec) {
  if (segments.size() == 1) {  // whole answer in one read: nothing to carry over
    const char* p = segments[0].data();
    size_t left = segments[0].size();
    while (!parser.is_done()) {
      if (left == 0) {
        ec = http::error::need_more;
        return false;
      }
      const size_t used = parser.put(net::const_buffer(p, left), ec);
      p += used;
      left -= used;
      if (ec) return false;
    }
    return true;
  }
  pending.clear();
  for (const std::string_view s : segments) {
    pending.append(s);
    size_t at = 0;
    // Beast reports nothing when handed no bytes in the midst of a body: an empty read is the
    // caller's to notice.
    while (!parser.is_done() && at < pending.size()) {
      at += parser.put(net::const_buffer(pending.data() + at, pending.size() - at), ec);
      if (ec == http::error::need_more) break;
      if (ec) return false;
    }
    if (parser.is_done()) return true;
    pending.erase(0, at);
  }
  ec = http::error::need_more;
  return false;
}

class BeastReader {
 public:
  using Parser = http::response_parser<http::buffer_body>;

  // The parser itself is the container of status and headers; `body` only receives the body.
  // A parser serves one answer: the previous one is destroyed here, inside the timed call.
  bool Read(std::span<const std::string_view> segments, Received& body) {
    body.Clear();
    Parser& parser = parser_.emplace();
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kNoBodyLimit);
    auto& b = parser.get().body();
    b.data = body.storage.data();
    b.size = body.storage.size();
    b.more = true;
    const bool ok = PutAll(parser, segments, pending_, ec_);
    body.body_size = body.storage.size() - b.size;
    return ok;
  }

  // For the checks: the same view of the answer the other readers give.
  void Collect(Received& out) const {
    const auto& m = parser_->get();
    out.status = static_cast<int>(m.result_int());
    out.reason = std::string(m.reason());
    for (const auto& f : m) out.headers.emplace_back(f.name_string(), f.value());
  }

  // For the strictness table: an answer without framing ends with the connection.
  bool FinishAtClose(Received& body) {
    parser_->put_eof(ec_);
    body.body_size = body.storage.size() - parser_->get().body().size;
    return !ec_ && parser_->is_done();
  }

  bool Unfinished() const { return ec_ == http::error::need_more; }
  std::string Error() const { return ec_.message(); }

 private:
  std::optional<Parser> parser_;
  std::string pending_;
  error_code ec_;
};

class BeastRawParser final : public http::basic_parser<false> {
 public:
  explicit BeastRawParser(Received& out) : out_(out) {}

 private:
  void on_request_impl(http::verb, boost::beast::string_view, boost::beast::string_view, int,
                       error_code&) override {}
  void on_response_impl(int code, boost::beast::string_view reason, int, error_code&) override {
    out_.status = code;
    out_.reason.assign(reason.data(), reason.size());
  }
  void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                     error_code&) override {
    out_.headers.emplace_back(std::piecewise_construct,
                              std::forward_as_tuple(name.data(), name.size()),
                              std::forward_as_tuple(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  size_t on_body_impl(boost::beast::string_view body, error_code& ec) override {
    if (!out_.Append(body.data(), body.size())) ec = http::error::buffer_overflow;
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                            error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  Received& out_;
};

class BeastRawReader {
 public:
  bool Read(std::span<const std::string_view> segments, Received& out) {
    out.Clear();
    BeastRawParser parser(out);
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kNoBodyLimit);
    return PutAll(parser, segments, pending_, ec_);
  }

  std::string Error() const { return ec_.message(); }

 private:
  std::string pending_;
  error_code ec_;
};

// --- checks -------------------------------------------------------------------------------------

constexpr size_t kBodyCapacity = 64 * 1024;

// Beast's reader keeps status and headers in its parser: they are copied out only here.
void Collect(const BeastReader& reader, Received& out) { reader.Collect(out); }
void Collect(const LlhttpReader&, Received&) {}
void Collect(const BeastRawReader&, Received&) {}

template <class Reader>
bool Check(const Canned& c, const char* who) {
  Reader reader;
  Received r(kBodyCapacity);
  const std::string_view whole[] = {c.wire};
  bool ok = true;
  for (const auto& [how, segments] :
       {std::pair{"whole", std::span<const std::string_view>(whole)},
        std::pair{"split", std::span<const std::string_view>(c.split)}}) {
    if (!reader.Read(segments, r)) {
      std::fprintf(stderr, "%s failed on %s (%s): %s\n", who, c.name.c_str(), how,
                   reader.Error().c_str());
      ok = false;
      continue;
    }
    Collect(reader, r);
    if (r.status != c.status || r.reason != c.reason || r.headers != c.headers ||
        r.body() != c.body) {
      std::fprintf(stderr, "%s got %s (%s) wrong: status %d, %zu headers, %zu body bytes\n", who,
                   c.name.c_str(), how, r.status, r.headers.size(), r.body_size);
      ok = false;
    }
  }
  return ok;
}

bool CheckAll(const std::vector<Canned>& answers) {
  bool ok = true;
  for (const Canned& c : answers) {
    ok &= Check<LlhttpReader>(c, "llhttp");
    ok &= Check<BeastReader>(c, "beast");
    ok &= Check<BeastRawReader>(c, "beast_raw");
  }
  return ok;
}

// --- timings ------------------------------------------------------------------------------------

// On a shared machine the median still moves with the neighbours' load; the least of the
// repetitions is the figure least disturbed by them.
double Least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

template <class Reader>
void Register(const std::string& name, std::vector<std::string_view> segments, int64_t bytes) {
  benchmark::RegisterBenchmark(name.c_str(), [segments, bytes](benchmark::State& state) {
    Reader reader;
    Received out(kBodyCapacity);
    for (auto _ : state) {
      if (!reader.Read(segments, out)) std::abort();
      benchmark::DoNotOptimize(reader);
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
  })->ComputeStatistics("min", Least);
}

void RegisterAll(const std::vector<Canned>& answers) {
  for (const Canned& c : answers) {
    for (const bool split : {false, true}) {
      const std::string suffix = "/" + c.name + (split ? "/split" : "/whole");
      const auto segments = split ? c.split : std::vector<std::string_view>{c.wire};
      const auto bytes = static_cast<int64_t>(c.wire.size());
      Register<LlhttpReader>("llhttp" + suffix, segments, bytes);
      Register<BeastReader>("beast" + suffix, segments, bytes);
      Register<BeastRawReader>("beast_raw" + suffix, segments, bytes);
    }
  }
}

// Kept out of line under a name callgrind can be told to count alone.
template <class Reader>
[[gnu::noinline]] long CountedParses(Reader& reader, std::span<const std::string_view> segments,
                                     Received& out, long n) {
  long failures = 0;
  for (long i = 0; i < n; ++i) failures += reader.Read(segments, out) ? 0 : 1;
  return failures;
}

template <class Reader>
int CountWith(std::span<const std::string_view> segments, long n) {
  Reader reader;
  Received out(kBodyCapacity);
  reader.Read(segments, out);  // first-use allocations stay out of the count
  return CountedParses(reader, segments, out, n) == 0 ? 0 : 1;
}

int Count(const std::vector<Canned>& answers, std::string_view parser, std::string_view name,
          std::string_view how, long n) {
  const auto c =
      std::find_if(answers.begin(), answers.end(), [&](const Canned& a) { return a.name == name; });
  if (c == answers.end() || (how != "whole" && how != "split") || n <= 0) return 2;
  const std::string_view whole[] = {c->wire};
  const std::span<const std::string_view> segments =
      how == "whole" ? std::span<const std::string_view>(whole) : c->split;
  if (parser == "llhttp") return CountWith<LlhttpReader>(segments, n);
  if (parser == "beast") return CountWith<BeastReader>(segments, n);
  if (parser == "beast_raw") return CountWith<BeastRawReader>(segments, n);
  return 2;
}

// --- strictness ---------------------------------------------------------------------------------

struct Hostile {
  const char* what;
  std::string wire;
};

std::vector<Hostile> HostileAnswers() {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  return {
      {"first header line folded", ok + "\tX: y\r\nContent-Length: 0\r\n\r\n"},
      {"folded line mid-block", ok + "X-A: a\r\n b\r\nContent-Length: 0\r\n\r\n"},
      {"Content-Length overflow", ok + "Content-Length: 99999999999999999999999\r\n\r\n"},
      {"duplicate equal Content-Length",
       ok + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello"},
      {"differing Content-Length", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"},
      {"Content-Length: 5, 5", ok + "Content-Length: 5, 5\r\n\r\nhello"},
      {"space before colon", ok + "Content-Length : 5\r\n\r\nhello"},
      {"chunked plus Content-Length",
       ok + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"bad chunk size", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n"},
      {"chunk size overflow",
       ok + "Transfer-Encoding: chunked\r\n\r\n10000000000000005\r\nhello\r\n0\r\n\r\n"},
      {"HTTP/2.0 200 OK", "HTTP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"HTTP/1.1  200 OK (two spaces)", "HTTP/1.1  200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"HTTP/1.1 200 (no reason, no space)", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n"},
      {"bare LF line endings", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello"},
      {"bare LF in chunked framing", ok + "Transfer-Encoding: chunked\r\n\r\n5\nhello\n0\n\n"},
  };
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else {
      out += ch;
    }
  }
  return out;
}

// What the client would have been handed: status, reason, the headers other than the framing,
// and the body's size.
std::string Accepted(const Received& r, bool at_close) {
  std::string s = "accept " + std::to_string(r.status) + " \"" + Escaped(r.reason) + "\"";
  for (const auto& [key, value] : r.headers) {
    if (key != "Content-Length" && key != "Transfer-Encoding") {
      s += " " + Escaped(key) + "=\"" + Escaped(value) + "\"";
    }
  }
  s += ", body " + std::to_string(r.body_size);
  if (at_close) s += " (at close)";
  return s;
}

// Accepted as a whole answer, or at the connection's close when the framing leaves it open.
template <class Reader>
std::string Verdict(const std::string& wire) {
  Reader reader;
  Received r(kBodyCapacity);
  const std::string_view whole[] = {wire};
  bool at_close = false;
  if (!reader.Read(whole, r)) {
    if (!reader.Unfinished() || !reader.FinishAtClose(r)) return "REJECT " + reader.Error();
    at_close = true;
  }
  Collect(reader, r);
  return Accepted(r, at_close);
}

int Strictness() {
  std::printf("%-36s | %-44s | %s\n", "answer", "llhttp", "beast");
  for (const Hostile& h : HostileAnswers()) {
    std::printf("%-36s | %-44s | %s\n", h.what, Verdict<LlhttpReader>(h.wire).c_str(),
                Verdict<BeastReader>(h.wire).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Canned> answers = MakeAnswers();
  if (!CheckAll(answers)) return 1;
  if (argc > 1 && std::string_view(argv[1]) == "--strictness") return Strictness();
  if (argc > 1 && std::string_view(argv[1]) == "--count") {
    if (argc != 6) {
      std::fprintf(stderr, "usage: %s --count llhttp|beast|beast_raw ANSWER whole|split N\n",
                   argv[0]);
      return 2;
    }
    return Count(answers, argv[2], argv[3], argv[4], std::atol(argv[5]));
  }
  for (const Canned& c : answers) {
    std::printf("# %-22s %6zu bytes on the wire, %2zu headers, body %5zu, %zu reads when split\n",
                c.name.c_str(), c.wire.size(), c.headers.size(), c.body.size(), c.split.size());
  }
  RegisterAll(answers);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
