// The request writer: what goes on the wire for each kind of request; and status lines the
// reader must refuse, which the answer's fuzz target found.
#include "transport/exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace s3timer::transport {
namespace {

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
    auto head = reader.ReadHead(source);
    ASSERT_FALSE(head) << answer << " read as " << reader.status_text();
    EXPECT_EQ(head.error().cause, "malformed HTTP response: invalid status code") << answer;
  }
  ScriptedBytes source({"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"});
  ResponseReader reader;
  reader.Begin(false);
  ASSERT_TRUE(reader.ReadHead(source));
  EXPECT_EQ(reader.status_text(), "200 OK");
}

TEST(ResponseReader, RefusesAHeaderWithoutAName) {
  for (const std::string_view answer :
       {"HTTP/1.1 200 OK\rh: 4\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 OK\r\n: 4\r\n\r\n"}) {
    ScriptedBytes source({answer});
    ResponseReader reader;
    reader.Begin(false);
    auto head = reader.ReadHead(source);
    ASSERT_FALSE(head) << answer;
    EXPECT_THAT(head.error().cause, ::testing::StartsWith("malformed HTTP response: ")) << answer;
  }
}

}  // namespace
}  // namespace s3timer::transport
