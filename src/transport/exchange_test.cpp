// The request writer: what goes on the wire for each kind of request; status lines the reader
// must refuse, which the answer's fuzz target found; answers that never have a body; and the
// trailers' bound, reached with a small one.
#include "transport/exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "transport/exchange_test_support.h"

namespace s3timer::transport {
namespace {

using test_support::ResponseReaderTestPeer;
using test_support::ScriptedBytes;

class FixedBody final : public BodyReader {
 public:
  Result<size_t> Read(std::span<char>) override { return 0; }
};

struct WriterCase {
  const char* name;
  const char* method;
  const char* url;
  int64_t body_length;  // > 0: the request has a body of this length
  RequestFraming framing;
  Headers headers;
  const char* expect;
};

class RequestWriter : public ::testing::TestWithParam<WriterCase> {};

TEST_P(RequestWriter, WritesTheHeadAsTheWireCarriesIt) {
  const WriterCase& c = GetParam();
  static FixedBody body;
  Request r;
  r.method = c.method;
  r.url = *util::ParseUrl(c.url);
  r.headers = c.headers;
  if (c.body_length > 0) {
    r.body = &body;
    r.content_length = c.body_length;
  }
  std::string out;
  ASSERT_TRUE(WriteRequestHead(r, c.framing, out));
  EXPECT_EQ(out, c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, RequestWriter,
    ::testing::Values(
        WriterCase{"BodilessGetNamesOnlyItsHost",
                   "GET",
                   "http://127.0.0.1:9000/",
                   0,
                   {},
                   {},
                   "GET / HTTP/1.1\r\nHost: 127.0.0.1:9000\r\n\r\n"},
        WriterCase{"QueryAndHeadersInTheirOrder",
                   "GET",
                   "http://h/b/?list-type=2&prefix=",
                   0,
                   {},
                   {{"X-Amz-Date", "d"}, {"Authorization", "a"}, {"Empty", ""}},
                   "GET /b/?list-type=2&prefix= HTTP/1.1\r\nHost: h\r\nX-Amz-Date: d\r\n"
                   "Authorization: a\r\nEmpty:\r\n\r\n"},
        WriterCase{"AnUploadCarriesItsLength",
                   "PUT",
                   "http://h/b/k",
                   17,
                   {},
                   {},
                   "PUT /b/k HTTP/1.1\r\nHost: h\r\nContent-Length: 17\r\n\r\n"},
        WriterCase{"APutWithoutBodySaysZero",
                   "PUT",
                   "http://h/b/",
                   0,
                   {},
                   {},
                   "PUT /b/ HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
        WriterCase{"ADeletionSaysNoLength",
                   "DELETE",
                   "http://h/b/k",
                   0,
                   {},
                   {},
                   "DELETE /b/k HTTP/1.1\r\nHost: h\r\n\r\n"},
        WriterCase{"ThroughAnHttpProxyInAbsoluteForm",
                   "GET",
                   "http://s3.test:9000/b/",
                   0,
                   {.absolute_form = true,
                    .proxy_authorization = "Basic dTpw",
                    .cookie = "",
                    .ask_gzip = false},
                   {},
                   "GET http://s3.test:9000/b/ HTTP/1.1\r\nHost: s3.test:9000\r\n"
                   "Proxy-Authorization: Basic dTpw\r\n\r\n"},
        WriterCase{
            "CookiesAndCompression",
            "GET",
            "http://h/",
            0,
            {.absolute_form = false,
             .proxy_authorization = "",
             .cookie = "a=1; b=2",
             .ask_gzip = true},
            {},
            "GET / HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip\r\nCookie: a=1; b=2\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestWriter, RefusesLineBreaksInAnyField) {
  for (const Header& bad : {Header{"X-Region", "us-east-1\r\nX-Injected: 1"},
                            Header{"X-Bad\nName", "v"}, Header{"X-Nul", std::string("a\0b", 3)}}) {
    Request r;
    r.method = "GET";
    r.url = *util::ParseUrl("http://h/");
    r.headers = {bad};
    std::string out;
    auto written = WriteRequestHead(r, {}, out);
    ASSERT_FALSE(written) << bad.name;
    EXPECT_TRUE(written.error().text().starts_with("invalid header field"))
        << written.error().text();
  }
}

// A status code is three digits from 100 on; the parser takes fewer, and a code such as 4, 99 or
// 000 would then pass on to the retry rules as a status.
TEST(ResponseReader, RefusesStatusCodesBelow100) {
  for (const std::string_view answer :
       {"HTTP/1.1 4 04Not Found\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 99 Odd\r\n\r\n",
        "HTTP/1.1 0 x\r\n\r\n", "HTTP/1.1  000 OK\r\n\r\n",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 20 OK\r\n\r\n"}) {
    ScriptedBytes source({answer});
    ResponseReader reader;
    reader.Begin(false);
    auto head = ResponseReaderTestPeer::ReadHead(reader, source);
    ASSERT_FALSE(head) << answer << " read as " << reader.status_text();
    EXPECT_EQ(head.error().cause, "malformed HTTP response: invalid status code") << answer;
  }
  ScriptedBytes source({"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"});
  ResponseReader reader;
  reader.Begin(false);
  ASSERT_TRUE(ResponseReaderTestPeer::ReadHead(reader, source));
  EXPECT_EQ(reader.status_text(), "200 OK");
}

TEST(ResponseReader, RecycledHeadersCarryOnlyTheNextAnswersFields) {
  // Each answer's fields as read, after the one before handed its headers back: fewer, more, and
  // shorter values than the strings they reuse held.
  const std::vector<std::pair<std::string, Headers>> answers = {
      {"HTTP/1.1 200 OK\r\nx-amz-request-id: 17C2B0E2A1F3D4E5\r\nLast-Modified: Tue, 14 May "
       "2024 09:21:37 GMT\r\nContent-Length: 0\r\n\r\n",
       {{"x-amz-request-id", "17C2B0E2A1F3D4E5"},
        {"Last-Modified", "Tue, 14 May 2024 09:21:37 GMT"},
        {"Content-Length", "0"}}},
      {"HTTP/1.1 204 No Content\r\nA: 1\r\n\r\n", {{"A", "1"}}},
      {"HTTP/1.1 200 OK\r\nB: two\r\nD:  four  \r\nContent-Length: 0\r\n\r\n",
       {{"B", "two"}, {"D", "four"}, {"Content-Length", "0"}}},
      // An interim answer's fields are its own, not the final answer's.
      {"HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 200 OK\r\nA: 1\r\n"
       "Content-Length: 0\r\n\r\n",
       {{"A", "1"}, {"Content-Length", "0"}}},
  };
  ResponseReader reader;
  for (const auto& [raw, want] : answers) {
    SCOPED_TRACE(raw);
    reader.Begin(false);
    ScriptedBytes source({raw});
    auto head = ResponseReaderTestPeer::ReadHead(reader, source);
    ASSERT_TRUE(head) << head.error().cause;
    Headers got = std::move(reader.headers());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name);
      EXPECT_EQ(got[i].value, want[i].value);
    }
    reader.RecycleHeaders(std::move(got));
  }
}

// How the wait for the head ends when no whole head comes: each way its own failure, never a head.
TEST(ResponseReader, AHeadThatNeverComesIsItsFailure) {
  const struct {
    std::vector<std::string_view> pieces;
    FailureKind kind;
    std::string_view cause;
  } cases[] = {
      {{}, FailureKind::kClosedBeforeAnswer, "EOF"},
      {{"HTTP/1.1 200 OK\r\n"}, FailureKind::kClosedMidAnswer, "unexpected EOF"},
      {{"HTTP/1.1 200 OK\r\n", ""}, FailureKind::kTimeout, "timeout awaiting response headers"},
      {{ScriptedBytes::kReceiveFails}, FailureKind::kSocket, ScriptedBytes::kReceiveCause},
      {{"HTTP/1.1 200 OK\r\nA: 1\r\n", ScriptedBytes::kReceiveFails},
       FailureKind::kSocket,
       ScriptedBytes::kReceiveCause},
  };
  for (const auto& c : cases) {
    ScriptedBytes source(c.pieces);
    ResponseReader reader;
    reader.Begin(false);
    auto head = ResponseReaderTestPeer::ReadHead(reader, source);
    ASSERT_FALSE(head) << c.cause << ": read as " << reader.status_text();
    EXPECT_EQ(head.error().kind, c.kind) << c.cause;
    EXPECT_EQ(head.error().cause, c.cause);
  }
}

TEST(ResponseReader, RefusesAHeaderWithoutAName) {
  for (const std::string_view answer :
       {"HTTP/1.1 200 OK\rh: 4\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 OK\r\n: 4\r\n\r\n"}) {
    ScriptedBytes source({answer});
    ResponseReader reader;
    reader.Begin(false);
    auto head = ResponseReaderTestPeer::ReadHead(reader, source);
    ASSERT_FALSE(head) << answer;
    EXPECT_THAT(head.error().cause, ::testing::StartsWith("malformed HTTP response: ")) << answer;
  }
}

// An empty value is a value ("x-amz-meta-note:"), and the line after it a field of its own; only
// a line that starts with white space continues the one before.
TEST(ResponseReader, AnEmptyValueIsNotAFold) {
  const std::string_view answer =
      "HTTP/1.1 200 OK\r\nC:\r\nD: x\r\nE: \r\nContent-Length: 0\r\n\r\n";
  for (const bool byte_by_byte : {false, true}) {
    std::vector<std::string_view> pieces = {answer};
    if (byte_by_byte) {
      pieces.clear();
      for (size_t i = 0; i < answer.size(); ++i) pieces.push_back(answer.substr(i, 1));
    }
    ScriptedBytes source(pieces);
    ResponseReader reader;
    reader.Begin(false);
    auto head = ResponseReaderTestPeer::ReadHead(reader, source);
    ASSERT_TRUE(head) << head.error().cause << (byte_by_byte ? " (byte by byte)" : "");
    const Headers& headers = reader.headers();
    ASSERT_NE(FindHeader(headers, "c"), nullptr);
    EXPECT_EQ(*FindHeader(headers, "c"), "");
    ASSERT_NE(FindHeader(headers, "d"), nullptr);
    EXPECT_EQ(*FindHeader(headers, "d"), "x");
    ASSERT_NE(FindHeader(headers, "e"), nullptr);
    EXPECT_EQ(*FindHeader(headers, "e"), "");
  }
  for (const std::string_view folded :
       {"HTTP/1.1 200 OK\r\nX:\r\n b\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX:\r\n\tb\r\nContent-Length: 0\r\n\r\n"}) {
    ScriptedBytes source({folded});
    ResponseReader reader;
    reader.Begin(false);
    auto head = ResponseReaderTestPeer::ReadHead(reader, source);
    ASSERT_FALSE(head) << folded;
    EXPECT_EQ(head.error().cause, "malformed HTTP response: obsolete line folding in header");
  }
}

// The answer read whole from `pieces`: its body, or the failure's cause.
struct ReadOutcome {
  int status = 0;
  std::string body;
  std::string failure;
  bool reusable = false;
};

ReadOutcome ReadWhole(ResponseReader& reader, std::vector<std::string_view> pieces) {
  ScriptedBytes source(std::move(pieces));
  ReadOutcome out;
  reader.Begin(false);
  auto head = ResponseReaderTestPeer::ReadHead(reader, source);
  if (!head) {
    out.failure = head.error().cause;
    return out;
  }
  out.status = reader.status();
  char buf[7];  // small, so that a body is read in several calls
  while (!reader.done()) {
    auto n = ResponseReaderTestPeer::ReadBody(reader, source, buf);
    if (!n) {
      out.failure = n.error().text();
      return out;
    }
    out.body.append(buf, *n);
  }
  out.reusable = reader.reusable();
  return out;
}

// Each byte a receive of its own: a count kept across calls must not lose or double any.
std::vector<std::string_view> ByteByByte(std::string_view stream) {
  std::vector<std::string_view> pieces;
  for (size_t i = 0; i < stream.size(); ++i) pieces.push_back(stream.substr(i, 1));
  return pieces;
}

struct BodilessCase {
  std::string_view answer;
  int status;
  std::string_view body;
  bool reusable;
};

// 1xx, 204 and 304 answers end with their head whatever their headers say; bytes after one belong
// to no request and leave the connection unfit, the answer itself standing.
TEST(ResponseReader, BodilessStatusesEndWithTheirHead) {
  for (const BodilessCase& c : {
           BodilessCase{"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", 204, "", true},
           BodilessCase{"HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", 304, "", true},
           BodilessCase{"HTTP/1.1 204 No Content\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 204,
                        "", true},
           BodilessCase{"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", 204, "",
                        false},
           BodilessCase{"HTTP/1.1 304 Not Modified\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 304, "", false},
           BodilessCase{"HTTP/1.1 103 Early Hints\r\nContent-Length: 5\r\n\r\n"
                        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                        200, "ok", true},
       }) {
    for (const bool bytewise : {false, true}) {
      ResponseReader reader;
      const ReadOutcome got =
          ReadWhole(reader, bytewise ? ByteByByte(c.answer) : std::vector{c.answer});
      EXPECT_EQ(got.failure, "") << c.answer;
      EXPECT_EQ(got.status, c.status) << c.answer;
      EXPECT_EQ(got.body, c.body) << c.answer;
      // Bytes in later receives are not yet seen when the answer ends.
      if (!bytewise) {
        EXPECT_EQ(got.reusable, c.reusable) << c.answer;
      }
    }
  }
}

constexpr std::string_view kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// The trailer section is its fields and the blank line that ends them.
TEST(ResponseReader, TrailersStayWithinTheirBound) {
  const std::string trailers = "X-Sum: 1\r\nX-Other: 2\r\n\r\n";
  const std::string answer = std::string(kChunked) + "5\r\nhello\r\n0\r\n" + trailers;
  const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::string too_large =
      "response trailers are larger than " + std::to_string(trailers.size() - 1) + " bytes";
  for (const bool bytewise : {false, true}) {
    auto pieces = [&](const std::string& s) {
      return bytewise ? ByteByByte(s) : std::vector<std::string_view>{s};
    };
    {
      ResponseReader reader(trailers.size());
      // The next answer in a receive of its own: the reader keeps no bytes across answers.
      auto both = pieces(answer);
      for (const std::string_view piece : pieces(next)) both.push_back(piece);
      ScriptedBytes source(both);
      for (const std::string_view body : {"hello", "ok"}) {
        reader.Begin(false);
        ASSERT_TRUE(ResponseReaderTestPeer::ReadHead(reader, source));
        std::string got;
        char buf[3];
        while (!reader.done()) {
          auto n = ResponseReaderTestPeer::ReadBody(reader, source, buf);
          ASSERT_TRUE(n) << n.error().text();
          got.append(buf, *n);
        }
        EXPECT_EQ(got, body);
        if (body == "hello") {
          EXPECT_EQ(ResponseReaderTestPeer::trailer_bytes(reader), trailers.size());
        }
      }
    }
    ResponseReader tight(trailers.size() - 1);
    EXPECT_EQ(ReadWhole(tight, pieces(answer)).failure, too_large);
    // Many fields, and one field that never ends: both stop at the bound.
    std::string many = std::string(kChunked) + "0\r\n";
    while (many.size() < 4096) many += "X-T: v\r\n";
    std::string endless = std::string(kChunked) + "0\r\nX-T: " + std::string(4096, 'v');
    for (const std::string& hostile : {many, endless}) {
      ResponseReader reader(trailers.size() - 1);
      EXPECT_EQ(ReadWhole(reader, pieces(hostile)).failure, too_large);
      // No further than one parse call past the bound, and ReadWhole's calls have 7 bytes' room.
      EXPECT_LE(ResponseReaderTestPeer::trailer_bytes(reader), trailers.size() - 1 + 7);
    }
  }
}

// Only a lone "chunked" is read, in any case; any other list of codings is refused by name.
TEST(ResponseReader, ReadsOnlyALoneChunkedCoding) {
  ResponseReader reader;
  EXPECT_EQ(ReadWhole(reader, {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
                               "2\r\nok\r\n0\r\n\r\n"})
                .body,
            "ok");
  for (const auto& [answer, codings] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"Transfer-Encoding: chunked, identity", "chunked, identity"},
           {"Transfer-Encoding: gzip, chunked", "gzip, chunked"},
           {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked", "gzip, chunked"},
           {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked", "chunked, chunked"},
           {"Transfer-Encoding: x-odd", "x-odd"}}) {
    const std::string head = "HTTP/1.1 200 OK\r\n" + std::string(answer) + "\r\n\r\n2\r\nok\r\n";
    EXPECT_EQ(
        ReadWhole(reader, {head}).failure,
        "malformed HTTP response: unsupported Transfer-Encoding \"" + std::string(codings) + "\"");
  }
}

struct BufferedCase {
  const char* name;
  std::vector<std::string> pieces;  // as the server's bytes arrive
  bool taken;                       // the body is taken where it lies
  bool reusable;
};

// A large body framed by its length that arrived whole, with nothing after it, is handed over in
// the receive buffer; any other is left to the ordinary reads, which still get every byte of it.
// Either way the next answer is read as usual, into the buffer the reader has now.
TEST(ResponseReader, TakesAWholeBufferedBodyWhereItLies) {
  const std::string large(20000, 'x'), small(100, 'y');
  const std::string large_head = "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n";
  const std::string small_head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4e20\r\n";
  const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";
  for (const BufferedCase& c : {
           BufferedCase{"whole", {large_head + large}, true, true},
           BufferedCase{"in two receives",
                        {large_head + large.substr(0, 5000), large.substr(5000)},
                        false,
                        true},
           BufferedCase{"small", {small_head + small}, false, true},
           BufferedCase{"chunked", {chunked + large + "\r\n0\r\n\r\n"}, false, true},
           BufferedCase{"bytes after the body", {large_head + large + "HTTP/1.1"}, false, false},
       }) {
    SCOPED_TRACE(c.name);
    const std::string& body = c.name == std::string_view("small") ? small : large;
    ResponseReader reader;
    std::vector<std::string_view> pieces(c.pieces.begin(), c.pieces.end());
    ScriptedBytes source(pieces);
    reader.Begin(false);
    ASSERT_TRUE(ResponseReaderTestPeer::ReadHead(reader, source));
    std::string out = "kept";
    auto taken = reader.TakeBufferedBody(out);
    ASSERT_TRUE(taken) << taken.error().text();
    if (c.taken) {
      ASSERT_TRUE(taken->has_value());
      EXPECT_EQ(**taken, large_head.size());
      EXPECT_EQ(out.substr(**taken), body);
      EXPECT_TRUE(reader.done());
    } else {
      EXPECT_FALSE(taken->has_value());
      EXPECT_EQ(out, "kept");
      std::string read;
      char buf[4096];
      while (!reader.done()) {
        auto n = ResponseReaderTestPeer::ReadBody(reader, source, buf);
        ASSERT_TRUE(n) << n.error().text();
        read.append(buf, *n);
      }
      EXPECT_EQ(read, body);
    }
    EXPECT_EQ(reader.reusable(), c.reusable);
    EXPECT_EQ(ReadWhole(reader, {next}).body, "next");
  }
}

}  // namespace
}  // namespace s3timer::transport
