// The HTTP client against answers a careless or hostile server sends: folded header lines, lying
// or doubled lengths, broken chunks, codings it does not read, endless trailers, bodiless answers
// that claim a body, bytes nobody asked for, connections closed under a request,
// broken or enormous gzip, cookie floods, stalled and endless bodies, and the binary meeting some
// of them in its listing. None may crash the client, hang it, make it grow without bound or let
// a broken connection carry the next request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "objectstore/request.h"
#include "support/http_request.h"
#include "support/run_binary.h"
#include "support/test_server.h"
#include "transport/http_client.h"

namespace s3timer::test_support {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::StartsWith;
using transport::HttpClient;
using transport::Request;
using transport::TransportSettings;

constexpr std::string_view kMalformed = "malformed HTTP response: ";
constexpr std::string_view kTooLarge = "answer body is larger than 67108864 bytes";
constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's shadow memory and quarantine of freed blocks are counted in the process's
// resident size, which then no longer tells what the client holds.
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

long PeakResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The peak only rises, so a test run in one process with the others would otherwise measure
// against whatever an earlier test (a gzip bomb) reached. Linux brings the peak down to the
// present size on "5" written to clear_refs; ru_maxrss follows it. The heap's free pages go back
// first, or memory an earlier test freed would take in growth without a rise.
long PeakResidentKibFromNow() {
  if (kMeasuresMemory) {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    EXPECT_TRUE(clear) << "the peak resident size could not be reset";
  }
  return PeakResidentKib();
}

void ExpectPeakGrowthBelow(long before_kib, long mib, const char* what) {
  if (!kMeasuresMemory) return;
  EXPECT_LT(PeakResidentKib() - before_kib, mib * 1024) << what;
}

// Aborts the test binary when a step that must end has not within `limit`: a hung read would
// otherwise hold the whole suite with no word of which case it was.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what)
      : thread_([this, limit, what = std::move(what)] {
          std::unique_lock lock(mu_);
          if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "%s: still running after %llds\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;  // last: it uses the members above
};

// The server's next answer is fine; it must come on a connection of its own, since whatever
// went before left the last one unfit to carry it.
void ExpectNextRequestOnANewConnection(HttpClient& http, TestServer& server, const std::string& url,
                                       int connections_before) {
  server.Push(Reply{.status = 200, .body = "fine"});
  auto answer = http.Send(GetRequest(url));
  ASSERT_TRUE(answer) << answer.error().text();
  std::string body;
  ASSERT_TRUE(answer->ReadAll(body));
  EXPECT_EQ(body, "fine");
  EXPECT_EQ(server.ConnectionsAccepted(), connections_before + 1);
}

// A GET whose answer's head is sound and whose body cannot be read whole: the read fails with
// a cause that `cause` matches.
void ExpectWholeReadFails(HttpClient& http, const std::string& url,
                          const ::testing::Matcher<const std::string&>& cause) {
  auto answer = http.Send(GetRequest(url));
  ASSERT_TRUE(answer) << answer.error().text();
  std::string body;
  auto read = answer->ReadAll(body);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().text(), cause);
}

// gzip of `piece` repeated `times`, compressed as it is fed so that a large input is never held.
std::string Gzip(std::string_view piece, size_t times = 1) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  char buf[65536];
  for (size_t i = 0; i < times; ++i) {
    const int flush = i + 1 == times ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  }
  deflateEnd(&z);
  return out;
}

constexpr size_t kBombBytes = size_t{256} << 20;

// 256 MiB of zeros, compressed: a few hundred KiB on the wire.
const std::string& GzipBomb() {
  static const std::string bomb = Gzip(std::string(1 << 20, '\0'), kBombBytes >> 20);
  return bomb;
}

Reply GzipReply(std::string body) {
  return Reply{.status = 200, .headers = {{"Content-Encoding", "gzip"}}, .body = std::move(body)};
}

// Answers whose head the client must refuse: Send fails with the cause.
struct HeadCase {
  const char* name;
  std::string raw;
  std::string cause;
  bool cause_is_prefix = false;  // llhttp's own words follow; only our part is fixed
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class RefusedHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(RefusedHead, SendFailsWithTheCauseAndTheNextRequestGetsAFreshConnection) {
  const HeadCase& c = GetParam();
  TestServer server;
  server.Push(Reply{.raw = c.raw});
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/";
  auto answer = http.Send(GetRequest(url));
  ASSERT_FALSE(answer);
  const std::string expected = "Get \"" + url + "\": " + c.cause;
  if (c.cause_is_prefix) {
    EXPECT_THAT(answer.error().text(), StartsWith(expected));
  } else {
    EXPECT_EQ(answer.error().text(), expected);
  }
  ExpectNextRequestOnANewConnection(http, server, url, 1);
}

// A head of just over `bytes`, ended and followed by a short body.
std::string HeadOf(size_t bytes) {
  std::string raw = "HTTP/1.1 200 OK\r\n";
  const std::string line = "X-Fill: " + std::string(1000, 'f') + "\r\n";
  while (raw.size() <= bytes) raw += line;
  return raw + "Content-Length: 2\r\n\r\nok";
}

const std::string kFolded = std::string(kMalformed) + "obsolete line folding in header";

std::string Unsupported(std::string_view codings) {
  return std::string(kMalformed) + "unsupported Transfer-Encoding \"" + std::string(codings) + "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Framing, RefusedHead,
    ::testing::Values(
        HeadCase{"FoldedFirstLine", "HTTP/1.1 200 OK\r\n\tX: y\r\nContent-Length: 2\r\n\r\nok",
                 kFolded},
        HeadCase{"FoldedMiddleLineTab",
                 "HTTP/1.1 200 OK\r\nX: a\r\n\tb\r\nContent-Length: 2\r\n\r\nok", kFolded},
        HeadCase{"FoldedMiddleLineSpace",
                 "HTTP/1.1 200 OK\r\nX: a\r\n b\r\nContent-Length: 2\r\n\r\nok", kFolded},
        HeadCase{"ContentLengthOverflow",
                 "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nok",
                 std::string(kMalformed) + "Content-Length overflow"},
        HeadCase{"ContentLengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nok",
                 std::string(kMalformed), true},
        HeadCase{"ContentLengthNegative", "HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\nok",
                 std::string(kMalformed), true},
        HeadCase{"DifferingContentLengths",
                 "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\nhello",
                 "answer has differing Content-Length headers \"5\" and \"10\""},
        HeadCase{"EqualContentLengths",
                 "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok",
                 "answer has more than one Content-Length header"},
        HeadCase{"Http2StatusLine", "HTTP/2.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
                 std::string(kMalformed) + "not HTTP/1.x but HTTP/2.0"},
        HeadCase{"NotHttpAtAll", "ICY 200 OK\r\nContent-Length: 2\r\n\r\nok",
                 std::string(kMalformed), true},
        HeadCase{"HeadJustOverTheLimit", HeadOf(transport::kMaxResponseHeadBytes),
                 "response header is larger than 1048576 bytes"},
        HeadCase{"HeadFarOverTheLimit", HeadOf(4 * transport::kMaxResponseHeadBytes),
                 "response header is larger than 1048576 bytes"},
        // Read as chunked, the object would keep its chunk framing; read as the coding says, it
        // would be the compressed bytes, or whatever an unknown name stands for.
        HeadCase{"ChunkedThenIdentity",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\n\r\n"
                 "2\r\nok\r\n0\r\n\r\n",
                 Unsupported("chunked, identity")},
        HeadCase{"GzipThenChunked",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                 "2\r\nok\r\n0\r\n\r\n",
                 Unsupported("gzip, chunked")},
        HeadCase{"CodingsInTwoFields",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"
                 "\r\n2\r\nok\r\n0\r\n\r\n",
                 Unsupported("gzip, chunked")},
        HeadCase{"UnknownCoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: x-odd\r\n\r\nok",
                 Unsupported("x-odd")}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

// Answers whose head is sound and whose chunked body is not: the read fails.
struct BodyCase {
  const char* name;
  std::string chunks;  // what follows the head
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class BrokenChunks : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BrokenChunks, TheReadFailsAndTheConnectionIsNotReused) {
  TestServer server;
  server.Push(
      Reply{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + GetParam().chunks});
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/";
  ASSERT_NO_FATAL_FAILURE(ExpectWholeReadFails(http, url, StartsWith(kMalformed)));
  ExpectNextRequestOnANewConnection(http, server, url, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Framing, BrokenChunks,
    ::testing::Values(BodyCase{"BadChunkSize", "zz\r\n"},
                      BodyCase{"ChunkSizeOverflow", "fffffffffffffffffffff\r\n"},
                      BodyCase{"ChunkWithoutItsLineEnd", "2\r\nokXX\r\n0\r\n\r\n"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// Chunked answers whose trailer section outgrows the head's bound: the read fails there, holding
// no more than about the bound.
class OversizedTrailers : public ::testing::TestWithParam<BodyCase> {};

TEST_P(OversizedTrailers, TheReadFailsAtTheBoundAndTheConnectionIsNotReused) {
  TestServer server;
  server.Push(Reply{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n" +
                           GetParam().chunks});
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/";
  const long before = PeakResidentKibFromNow();
  {
    Watchdog watchdog(std::chrono::seconds(60), "trailers past the bound");
    ASSERT_NO_FATAL_FAILURE(
        ExpectWholeReadFails(http, url, Eq("response trailers are larger than 1048576 bytes")));
  }
  ExpectPeakGrowthBelow(before, 32, "trailers past the bound");
  ExpectNextRequestOnANewConnection(http, server, url, 1);
}

std::string ManyTrailerFields(size_t bytes) {
  std::string fields;
  for (int i = 0; fields.size() < bytes; ++i) fields += "X-T" + std::to_string(i) + ": v\r\n";
  return fields + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Framing, OversizedTrailers,
    ::testing::Values(
        BodyCase{"ManyFields", ManyTrailerFields(8 * transport::kMaxResponseHeadBytes)},
        BodyCase{"OneEndlessField",
                 "X-T: " + std::string(8 * transport::kMaxResponseHeadBytes, 'v')},
        BodyCase{"JustOverTheBound", ManyTrailerFields(transport::kMaxResponseHeadBytes)}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(Trailers, UnderTheBoundTheyAreReadAndTheConnectionKept) {
  TestServer server;
  std::string fields = ManyTrailerFields(transport::kMaxResponseHeadBytes - 4096);
  server.Push(Reply{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n" +
                           fields});
  server.Push(Reply{.status = 200, .body = "fine"});
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/";
  for (const char* expected : {"ok", "fine"}) {
    auto answer = http.Send(GetRequest(url));
    ASSERT_TRUE(answer) << answer.error().text();
    std::string body;
    const Status read = answer->ReadAll(body);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(body, expected);
  }
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
}

// Answers that never have a body, whatever their headers say: each stands at once, with no body,
// and its connection is kept unless bytes came after it.
struct BodilessCase {
  const char* name;
  std::string raw;
  int status;
  std::string body;
  bool reused;
};

void PrintTo(const BodilessCase& c, std::ostream* os) { *os << c.name; }

class BodilessAnswer : public ::testing::TestWithParam<BodilessCase> {};

TEST_P(BodilessAnswer, StandsWithoutABody) {
  const BodilessCase& c = GetParam();
  TestServer server;
  server.Push(Reply{.raw = c.raw});
  server.Push(Reply{.status = 200, .body = "fine"});
  // A read that waited for the body the head claims would fail here, not after a minute.
  TransportSettings settings = TransportSettings::Default();
  settings.body_read_timeout = std::chrono::seconds(5);
  HttpClient http(settings);
  const std::string url = "http://" + server.endpoint() + "/";
  {
    auto answer = http.Send(GetRequest(url));
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status(), c.status);
    std::string body;
    const Status read = answer->ReadAll(body);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(body, c.body);
  }
  auto next = http.Send(GetRequest(url));
  ASSERT_TRUE(next) << next.error().text();
  std::string body;
  ASSERT_TRUE(next->ReadAll(body));
  EXPECT_EQ(body, "fine");
  EXPECT_EQ(server.ConnectionsAccepted(), c.reused ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Framing, BodilessAnswer,
    ::testing::Values(
        BodilessCase{"NoContentWithALength", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n",
                     204, "", true},
        BodilessCase{"NotModifiedWithALength",
                     "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", 304, "", true},
        BodilessCase{"NoContentChunked",
                     "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n", 204, "",
                     true},
        BodilessCase{"NoContentFollowedByBytes",
                     "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", 204, "", false},
        BodilessCase{"InterimWithALength",
                     "HTTP/1.1 103 Early Hints\r\nContent-Length: 5\r\n\r\n"
                     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                     200, "ok", true}),
    [](const ::testing::TestParamInfo<BodilessCase>& info) {
      return std::string(info.param.name);
    });

// Answers read whole and fine, after which the connection must not be trusted with another
// request.
struct UnfitCase {
  const char* name;
  Reply reply;
};

void PrintTo(const UnfitCase& c, std::ostream* os) { *os << c.name; }

class UnfitConnection : public ::testing::TestWithParam<UnfitCase> {};

TEST_P(UnfitConnection, TheNextRequestGoesOnANewConnection) {
  TestServer server;
  server.Push(GetParam().reply);
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/";
  {
    auto answer = http.Send(GetRequest(url));
    ASSERT_TRUE(answer) << answer.error().text();
    std::string body;
    ASSERT_TRUE(answer->ReadAll(body));
    EXPECT_EQ(body, "ok");
  }
  // Time for bytes the server sends late to reach the idle connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ExpectNextRequestOnANewConnection(http, server, url, 1);
  EXPECT_EQ(server.Requests().back().connection, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Framing, UnfitConnection,
    ::testing::Values(UnfitCase{"BytesAfterTheAnswer", Reply{.raw = std::string(kOk) + "GARBAGE"}},
                      UnfitCase{"BytesWhileIdle", Reply{.cut_after = kOk.size(),
                                                        .pause = std::chrono::milliseconds(100),
                                                        .raw = std::string(kOk) + "GARBAGE"}},
                      // The chunks frame the body and the length is ignored, but a server that
                      // sends both may be read otherwise by something between us.
                      UnfitCase{
                          "ChunkedWithAContentLength",
                          Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: "
                                       "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"}}),
    [](const ::testing::TestParamInfo<UnfitCase>& info) { return std::string(info.param.name); });

TEST(FramingRetry, AGetOnAConnectionTheServerClosedGoesOutOnceMoreOnANewOne) {
  TestServer server;
  // Closed while idle, and closed just as the next request arrived: the client cannot tell the
  // second apart from a close it missed by a moment.
  server.Push(Reply{.status = 200, .body = "one", .close = true});
  server.Push(Reply{.status = 200, .body = "two"});
  server.Push(Reply{.no_answer = true});
  server.Push(Reply{.status = 200, .body = "three"});
  HttpClient http(TransportSettings::Default());
  const std::string base = "http://" + server.endpoint();
  for (const char* path : {"/one", "/two", "/three"}) {
    auto answer = http.Send(GetRequest(base + path));
    ASSERT_TRUE(answer) << path << ": " << answer.error().text();
    std::string body;
    ASSERT_TRUE(answer->ReadAll(body));
    EXPECT_EQ("/" + body, path);
  }
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].target, "/one");
  EXPECT_EQ(r[1].target, "/two");
  EXPECT_EQ(r[1].connection, 1);
  EXPECT_EQ(r[2].target, "/three");
  EXPECT_EQ(r[2].connection, 1);
  EXPECT_EQ(r[3].target, "/three");
  EXPECT_EQ(r[3].connection, 2);
}

TEST(FramingRetry, AnUploadIsNotSentTwice) {
  TestServer server;
  server.Push(Reply{.status = 200});
  server.Push(Reply{.no_answer = true});
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/bucket/element0";
  ASSERT_TRUE(http.Send(GetRequest(url)));
  Request put = GetRequest(url);
  put.method = "PUT";
  objectstore::MemoryBody body("0 hello world 0");
  put.body = &body;
  put.content_length = 15;
  auto answer = http.Send(put);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), StartsWith("Put \"" + url + "\": "));
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].method, "PUT");
  EXPECT_EQ(r[1].body, "0 hello world 0");
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
}

std::string Text() {
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) text += "line " + std::to_string(i) + " of text\n";
  return text;
}

struct GzipCase {
  const char* name;
  std::function<void(std::string&)> spoil;
  std::string cause;
};

void PrintTo(const GzipCase& c, std::ostream* os) { *os << c.name; }

class SpoiledGzip : public ::testing::TestWithParam<GzipCase> {};

TEST_P(SpoiledGzip, ABrokenStreamInSoundFramingFailsTheRead) {
  std::string gz = Gzip(Text());
  GetParam().spoil(gz);
  TestServer server;
  server.Push(GzipReply(gz));
  HttpClient http(TransportSettings::VerificationOff());
  ExpectWholeReadFails(http, "http://" + server.endpoint() + "/", Eq(GetParam().cause));
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, SpoiledGzip,
    ::testing::Values(GzipCase{"TrailerCut", [](std::string& gz) { gz.resize(gz.size() - 4); },
                               "gzip: unexpected EOF"},
                      GzipCase{"CutMidStream", [](std::string& gz) { gz.resize(gz.size() / 2); },
                               "gzip: unexpected EOF"},
                      GzipCase{"WrongChecksum", [](std::string& gz) { gz[gz.size() - 8] ^= 1; },
                               "gzip: checksum mismatch"},
                      GzipCase{"WrongLength", [](std::string& gz) { gz[gz.size() - 4] ^= 1; },
                               "gzip: length mismatch"}),
    [](const ::testing::TestParamInfo<GzipCase>& info) { return std::string(info.param.name); });

TEST(HostileGzipBomb, ReadInPiecesItDecodesWhole) {
  TestServer server;
  server.Push(GzipReply(GzipBomb()));
  HttpClient http(TransportSettings::VerificationOff());
  const long before = PeakResidentKibFromNow();
  auto answer = http.Send(GetRequest("http://" + server.endpoint() + "/"));
  ASSERT_TRUE(answer) << answer.error().text();
  char buf[16384];
  size_t total = 0;
  bool all_zero = true;
  for (;;) {
    auto n = answer->Read(buf);
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    for (size_t i = 0; i < *n; ++i) all_zero &= buf[i] == '\0';
    total += *n;
  }
  EXPECT_EQ(total, kBombBytes);
  EXPECT_TRUE(all_zero);
  ExpectPeakGrowthBelow(before, 32, "reading a gzip bomb in 16 KiB pieces");
}

TEST(HostileGzipBomb, ReadWholeItFailsAtTheBound) {
  TestServer server;
  server.Push(GzipReply(GzipBomb()));
  HttpClient http(TransportSettings::VerificationOff());
  const long before = PeakResidentKibFromNow();
  ASSERT_NO_FATAL_FAILURE(
      ExpectWholeReadFails(http, "http://" + server.endpoint() + "/", Eq(std::string(kTooLarge))));
  ExpectPeakGrowthBelow(before, 200, "reading a gzip bomb whole");
}

// The Cookie value's cookies, in order.
std::vector<std::string> Cookies(const RecordedRequest& r) {
  std::vector<std::string> out;
  const std::string* value = r.Header("Cookie");
  if (value == nullptr) return out;
  std::string_view rest = *value;
  for (;;) {
    const size_t end = rest.find("; ");
    out.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) return out;
    rest.remove_prefix(end + 2);
  }
}

TEST(HostileCookies, AFloodInOneAnswerKeepsTheNewestFifty) {
  Reply flood{.status = 200};
  size_t head = 0;
  for (int i = 0; i < 20000; ++i) {
    flood.headers.emplace_back("Set-Cookie", "c" + std::to_string(i) + "=v; Path=/");
    head += flood.headers.back().first.size() + flood.headers.back().second.size() + 4;
  }
  ASSERT_LT(head, transport::kMaxResponseHeadBytes);  // a flood the client must take, not refuse
  TestServer server;
  server.Push(std::move(flood));
  server.Push(Reply{.status = 200});
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/";
  const long before = PeakResidentKibFromNow();
  auto flooded = http.Send(GetRequest(url));
  ASSERT_TRUE(flooded) << flooded.error().text();
  ASSERT_TRUE(http.Send(GetRequest(url)));
  ExpectPeakGrowthBelow(before, 64, "a flood of 20000 cookies");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  std::vector<std::string> newest;
  for (int i = 19950; i < 20000; ++i) newest.push_back("c" + std::to_string(i) + "=v");
  EXPECT_EQ(Cookies(r[1]), newest);
}

TEST(HostileCookies, AFloodAcrossAnswersNeverSendsMoreThanFifty) {
  TestServer server;
  std::atomic<int> answers = 0;
  server.SetHandler([&answers](const RecordedRequest&) {
    const std::string n = std::to_string(answers++);
    Reply reply{.status = 200};
    for (int i = 0; i < 500; ++i) {
      reply.headers.emplace_back("Set-Cookie", "a" + n + "_" + std::to_string(i) + "=v; Path=/");
    }
    return reply;
  });
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/";
  const long before = PeakResidentKibFromNow();
  for (int i = 0; i <= 200; ++i) ASSERT_TRUE(http.Send(GetRequest(url))) << i;
  ExpectPeakGrowthBelow(before, 64, "200 answers of 500 cookies");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 201u);
  for (const RecordedRequest& request : r) EXPECT_LE(Cookies(request).size(), 50u);
  const auto last = Cookies(r.back());
  ASSERT_EQ(last.size(), 50u);
  EXPECT_EQ(last.front(), "a199_450=v");
  EXPECT_EQ(last.back(), "a199_499=v");
}

Reply StallingReply(std::chrono::milliseconds pause) {
  return Reply{.status = 200, .body = std::string(65536, 'x'), .cut_after = 1000, .pause = pause};
}

TEST(HostileStall, ABodyThatGoesSilentFailsAtTheBodyLimit) {
  TestServer server;
  server.Push(StallingReply(std::chrono::seconds(60)));  // cut short when the server stops
  TransportSettings settings = TransportSettings::Default();
  settings.body_read_timeout = std::chrono::milliseconds(300);
  HttpClient http(settings);
  const std::string url = "http://" + server.endpoint() + "/";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(ExpectWholeReadFails(http, url, Eq("timeout awaiting response body")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ExpectNextRequestOnANewConnection(http, server, url, 1);
}

TEST(HostileStall, WithoutALimitTheReadWaitsForTheRest) {
  TestServer server;
  server.Push(StallingReply(std::chrono::milliseconds(2500)));
  HttpClient http(TransportSettings::VerificationOff());
  auto answer = http.Send(GetRequest("http://" + server.endpoint() + "/"));
  ASSERT_TRUE(answer) << answer.error().text();
  // A read that gave up during the stall would fail, or end with the first 1000 bytes alone.
  Watchdog watchdog(std::chrono::seconds(60), "a stalled read without a limit");
  std::string body;
  const Status read = answer->ReadAll(body);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(body, std::string(65536, 'x'));
}

TEST(HostileEndless, ReadWholeItFailsAtTheBoundAndLetsGo) {
  TestServer server;
  server.Push(
      Reply{.status = 200, .headers = {{"Transfer-Encoding", "chunked"}}, .endless_chunks = true});
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/";
  const long before = PeakResidentKibFromNow();
  {
    Watchdog watchdog(std::chrono::seconds(60), "an endless body read whole");
    ASSERT_NO_FATAL_FAILURE(ExpectWholeReadFails(http, url, Eq(std::string(kTooLarge))));
  }
  ExpectPeakGrowthBelow(before, 200, "an endless body read whole");
  ExpectNextRequestOnANewConnection(http, server, url, 1);
}

TEST(HostileEndless, AnAnswerDroppedPartWayIsClosedNotDrainedForEver) {
  TestServer server;
  server.Push(
      Reply{.status = 200, .headers = {{"Transfer-Encoding", "chunked"}}, .endless_chunks = true});
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/";
  {
    Watchdog watchdog(std::chrono::seconds(60), "dropping an endless body");
    auto answer = http.Send(GetRequest(url));
    ASSERT_TRUE(answer) << answer.error().text();
    char buf[16384];
    auto n = answer->Read(buf);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_GT(*n, 0u);
  }
  ExpectNextRequestOnANewConnection(http, server, url, 1);
}

// The binary meeting a hostile listing after a fine bucket creation.
struct RunCase {
  const char* name;
  bool insecure;  // SSL_INSECURE: the transport that asks for gzip
  std::function<Reply()> listing;
  std::string message_end;  // of the fatal line's message, after "failed listbucket: "
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ListingInARun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ListingInARun, TheRunStopsWithOneFatalLine) {
  const RunCase& c = GetParam();
  const Reply listing = c.listing();
  TestServer server;
  server.SetHandler([&listing](const RecordedRequest& r) {
    return r.method == "PUT" ? Reply{.status = 200} : listing;
  });
  RunOptions options;
  options.env = {{"ENDPOINT", server.endpoint()},
                 {"AWS_ACCESS_KEY_ID", "AKID"},
                 {"AWS_SECRET_ACCESS_KEY", "SECRET"},
                 {"TZ", "UTC"}};
  if (c.insecure) options.env["SSL_INSECURE"] = "";
  ExpectFailedRun(RunS3timer(options),
                  AllOf(StartsWith("failed listbucket: "), EndsWith(c.message_end)));
  const auto requests = server.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/");
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, ListingInARun,
    ::testing::Values(
        RunCase{"FoldedHeader", false,
                [] {
                  return Reply{.raw =
                                   "HTTP/1.1 200 OK\r\nX: a\r\n\tb\r\nContent-Length: 2\r\n\r\nok"};
                },
                "\": " + kFolded},
        RunCase{"GzipBomb", true, [] { return GzipReply(GzipBomb()); }, std::string(kTooLarge)}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace s3timer::test_support
