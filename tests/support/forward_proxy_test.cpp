// The forward proxy fixture seen from a hand-written client and from libcurl: what reaches the
// origin, how answers come back, tunnels, and what the proxy records.
#include "forward_proxy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raw_client.h"
#include "test_server.h"
#include "tls_certs.h"

namespace s3timer::test_support {
namespace {

TEST(ForwardProxy, ForwardsAbsoluteFormRequestsInOriginForm) {
  TestServer origin;
  ForwardProxy proxy;
  ASSERT_TRUE(origin.ok());
  ASSERT_NE(proxy.port(), 0);
  EXPECT_EQ(proxy.url(), "http://127.0.0.1:" + std::to_string(proxy.port()));
  origin.Push({.status = 200, .body = "stored"});
  origin.Push({.status = 404, .body = "gone"});

  const std::string base = "http://" + origin.endpoint();
  const std::string put_line = "PUT " + base + "/bucket/element0?x=1&y HTTP/1.1";
  // This URL stops after the port, with no path; the origin must then see "/" as the target, since
  // an origin-form target cannot be empty.
  const std::string get_line = "GET " + base + " HTTP/1.1";
  RawClient client(proxy.port());
  ASSERT_TRUE(client.connected());
  // Content-Length matches the five bytes of "abcde" exactly. The connection is reused below, so a
  // surplus byte would be taken for the start of the next request line, and a missing one would
  // leave the body incomplete.
  client.Send(put_line + "\r\nHost: " + origin.endpoint() +
              "\r\nX-Amz-Meta-Note: kept\r\nProxy-Connection: Keep-Alive\r\n"
              "Content-Length: 5\r\n\r\nabcde");
  const std::string first = client.ReadAnswer();
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  EXPECT_TRUE(first.ends_with("\r\n\r\nstored")) << first;
  // The same client connection carries the next request.
  client.Send(get_line + "\r\nHost: " + origin.endpoint() + "\r\n\r\n");
  const std::string second = client.ReadAnswer();
  EXPECT_TRUE(second.starts_with("HTTP/1.1 404 ")) << second;
  EXPECT_TRUE(second.ends_with("gone")) << second;

  auto received = origin.Requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].method, "PUT");
  EXPECT_EQ(received[0].target, "/bucket/element0?x=1&y");
  EXPECT_EQ(received[0].body, "abcde");
  ASSERT_NE(received[0].Header("X-Amz-Meta-Note"), nullptr);
  EXPECT_EQ(*received[0].Header("X-Amz-Meta-Note"), "kept");
  ASSERT_NE(received[0].Header("Host"), nullptr);
  EXPECT_EQ(*received[0].Header("Host"), origin.endpoint());
  EXPECT_EQ(received[0].Header("Proxy-Connection"), nullptr);
  EXPECT_EQ(received[1].target, "/");

  EXPECT_EQ(proxy.RequestLines(), (std::vector<std::string>{put_line, get_line}));
  auto recorded = proxy.Requests();
  ASSERT_EQ(recorded.size(), 2u);
  // The record holds the headers as they arrived, so the field withheld from the origin is still
  // here; the lower-case name also exercises the case-blind lookup. The ASSERT guards the
  // dereference below, as Header() returns nullptr for an absent field.
  ASSERT_NE(recorded[0].Header("proxy-connection"), nullptr);
  EXPECT_EQ(*recorded[0].Header("proxy-connection"), "Keep-Alive");
}

// Answers reach the client byte for byte whatever their framing.
TEST(ForwardProxy, RelaysAnswersAsFramed) {
  struct Case {
    const char* name;
    std::string request_body_headers;
    std::string request_body;
    std::string answer;
  };
  // The chunked answer has an extension after its second size and a trailer after the zero chunk.
  // Comparing raw bytes shows that the proxy passes these on, where a relay that decoded and
  // re-framed the body could lose them.
  const std::vector<Case> cases = {
      {"Length", "", "", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
      {"Chunked", "", "",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n"},
      {"UntilClose", "", "", "HTTP/1.1 200 OK\r\n\r\nno length, ends with the connection"},
      {"InterimThenFinal", "", "",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\nX-A: 1\r\n\r\n"},
      {"ChunkedRequestBody", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer origin;
    ForwardProxy proxy;
    ASSERT_TRUE(origin.ok());
    // The view compares characters; == on the bare const char* would compare addresses. This
    // answer has neither a length nor chunks, so the origin has to close to mark its end.
    const bool to_end = std::string_view(c.name) == "UntilClose";
    origin.Push({.close = to_end, .raw = c.answer});
    RawClient client(proxy.port());
    ASSERT_TRUE(client.connected());
    // Connection: close asks the proxy to hang up after the answer; ReadToEnd() would otherwise
    // sit until its 20 second receive limit.
    client.Send("GET http://" + origin.endpoint() + "/o HTTP/1.1\r\nHost: " + origin.endpoint() +
                "\r\n" + c.request_body_headers + "Connection: close\r\n\r\n" + c.request_body);
    // ReadAnswer() would not do here: it stops at the first empty line when there is no length, so
    // it would return just the 100 Continue head and would cut off a chunked body.
    EXPECT_EQ(client.ReadToEnd(), c.answer);
    auto received = origin.Requests();
    ASSERT_EQ(received.size(), 1u);
    if (!c.request_body.empty()) {
      EXPECT_EQ(received[0].body, "abc");
    }
  }
}

TEST(ForwardProxy, TunnelsConnectBothWays) {
  TestServer origin;
  ForwardProxy proxy;
  ASSERT_TRUE(origin.ok());
  origin.Push({.status = 200, .body = "through"});
  RawClient client(proxy.port());
  ASSERT_TRUE(client.connected());
  const std::string connect_line = "CONNECT " + origin.endpoint() + " HTTP/1.1";
  // The first tunnelled bytes come in the same packet as the CONNECT, as eager clients send.
  client.Send(connect_line + "\r\nHost: " + origin.endpoint() + "\r\n\r\n" +
              "GET /t HTTP/1.1\r\nHost: " + origin.endpoint() + "\r\n\r\n");
  // The tunnel's answer has no Content-Length, so ReadAnswer() takes the head alone. Should the
  // origin's answer already sit in the same buffer, its Content-Length lies beyond that first head
  // and is ignored, and its bytes stay queued for the next call.
  EXPECT_EQ(client.ReadAnswer(), "HTTP/1.1 200 Connection established\r\n\r\n");
  const std::string answer = client.ReadAnswer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("through")) << answer;

  auto received = origin.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/t");
  // The tunnelled request is the origin's business alone.
  EXPECT_EQ(proxy.RequestLines(), std::vector<std::string>{connect_line});
}

TEST(ForwardProxy, AliasesNamesAndRefusesUnreachableTargets) {
  TestServer origin;
  ForwardProxy proxy;
  ASSERT_TRUE(origin.ok());
  // The alias replaces the address dialled and nothing else: the port still comes from the
  // request, here the origin's ephemeral one, and the Host header checked below keeps the name.
  proxy.Alias("s3.test", "127.0.0.1");
  origin.Push({.status = 200, .body = "named"});
  const std::string named = "s3.test:" + std::to_string(origin.port());
  {
    RawClient client(proxy.port());
    client.Send("GET http://" + named + "/a HTTP/1.1\r\nHost: " + named + "\r\n\r\n");
    EXPECT_TRUE(client.ReadAnswer().ends_with("named"));
  }
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_EQ(*origin.Requests()[0].Header("Host"), named);

  // Port 1 on loopback has no listener here; both forms get 502 and the connection ends.
  for (const char* request : {"GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n",
                              "CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"}) {
    RawClient client(proxy.port());
    client.Send(request);
    EXPECT_TRUE(client.ReadToEnd().starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << request;
  }
}

// A libcurl write callback that drops the body. It has to report the full size * count as
// consumed, because a smaller number makes the transfer fail with CURLE_WRITE_ERROR; with no
// callback set, libcurl would print the body to stdout.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// libcurl as the HTTP client uses it: plain requests in absolute form, and HTTPS through a
// CONNECT tunnel with the origin's certificate checked end to end.
TEST(ForwardProxy, ServesLibcurl) {
  const auto certs = TempTestCerts::Make("forward-proxy-certs");
  ASSERT_NE(certs, nullptr);
  struct Case {
    const char* name;
    bool tls;
    bool tunnel;
    const char* expected_line;  // with PORT for the origin's port
  };
  // The TLS case leaves tunnel false and still expects CONNECT, because libcurl tunnels https
  // through an HTTP proxy by itself. The option matters for plain http, where it turns the
  // absolute-form GET into a CONNECT.
  const Case cases[] = {
      {"PlainAbsoluteForm", false, false, "GET http://s3.test:PORT/b/k HTTP/1.1"},
      {"PlainTunnel", false, true, "CONNECT s3.test:PORT HTTP/1.1"},
      {"TlsTunnel", true, false, "CONNECT localhost:PORT HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer origin(TestServer::Options{
        .tls = c.tls, .cert_file = certs->server_cert, .key_file = certs->server_key});
    ForwardProxy proxy;
    ASSERT_TRUE(origin.ok());
    proxy.Alias("s3.test", "127.0.0.1");
    origin.Push({.status = 200, .body = "ok"});
    const std::string port = std::to_string(origin.port());
    const std::string url = (c.tls ? "https://localhost:" : "http://s3.test:") + port + "/b/k";

    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.url().c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, c.tunnel ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, certs->ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // This must come before the cleanup frees the handle. In a tunnel it gives the origin's
    // status; the proxy's answer to CONNECT is reported under CURLINFO_HTTP_CONNECTCODE.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
    EXPECT_EQ(status, 200);

    std::string expected = c.expected_line;
    expected.replace(expected.find("PORT"), 4, port);
    auto lines = proxy.RequestLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], expected);
    ASSERT_EQ(origin.Requests().size(), 1u);
    EXPECT_EQ(origin.Requests()[0].target, "/b/k");
  }
}

}  // namespace
}  // namespace s3timer::test_support
