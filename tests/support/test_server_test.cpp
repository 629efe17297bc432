// The scripted test server seen from a hand-written client: what it records, how it frames and
// paces its answers, and the certificates it serves over TLS.
#include "test_server.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "raw_client.h"
#include "tls_certs.h"

namespace s3timer::test_support {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

// One kept-alive connection carries the three requests in turn, so a parser that took too many or
// too few bytes of one would spoil the next.
TEST(TestServerTest, RecordsRequestsByteForByte) {
  struct Case {
    std::string name, sent, method, target, body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Blanks around a header value stay in `raw` but not in `headers`. In the last case the chunk
  // sizes are hexadecimal: 3 gives "abc" and A gives ten digits, so the body is 13 bytes, while
  // the chunk extension and the trailer show up in `raw` alone.
  const std::vector<Case> cases = {
      {"no body",
       "GET /?x-id=ListBuckets HTTP/1.1\r\nHost: h\r\nX-Amz-Date:  20130524T000000Z \r\n\r\n",
       "GET",
       "/?x-id=ListBuckets",
       "",
       {{"Host", "h"}, {"X-Amz-Date", "20130524T000000Z"}}},
      // Streamed uploads frame their aws-chunked body by Content-Length: kept as sent.
      {"content-length body",
       "PUT /b/element0 HTTP/1.1\r\nContent-Length: 24\r\n\r\n5;chunk-signature=ab\r\nhi",
       "PUT",
       "/b/element0",
       "5;chunk-signature=ab\r\nhi",
       {{"Content-Length", "24"}}},
      {"chunked body",
       "PUT /b/k HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n"
       "3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nTrailer: t\r\n\r\n",
       "PUT",
       "/b/k",
       "abc0123456789",
       {{"transfer-encoding", "chunked"}}},
  };
  TestServer server;
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  for (const Case& c : cases) {
    // The reply must be queued before the request goes out; with an empty script and no handler
    // the answer would be a 500.
    server.Push(Reply{.status = 200});
    client.Send(c.sent);
    EXPECT_EQ(client.ReadAnswer(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << c.name;
  }
  // A request is recorded before it is answered, so once the last answer has been read the list is
  // complete and needs no WaitForRequests.
  const std::vector<RecordedRequest> recorded = server.Requests();
  ASSERT_EQ(recorded.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(recorded[i].raw, c.sent) << c.name;
    EXPECT_EQ(recorded[i].method, c.method) << c.name;
    EXPECT_EQ(recorded[i].target, c.target) << c.name;
    EXPECT_EQ(recorded[i].headers, c.headers) << c.name;
    EXPECT_EQ(recorded[i].body, c.body) << c.name;
  }
  // Lookups ignore case in both directions: this header was sent in lower case, the next one in
  // mixed case.
  ASSERT_NE(recorded[2].Header("Transfer-Encoding"), nullptr);
  EXPECT_EQ(recorded[0].Header("x-amz-date") ? *recorded[0].Header("x-amz-date") : "",
            "20130524T000000Z");
  EXPECT_EQ(recorded[0].Header("Content-Length"), nullptr);
}

TEST(TestServerTest, ScriptThenHandlerThenDefaultAcrossKeptConnections) {
  TestServer server;
  // Two scripted replies for three requests: the third finds the queue empty and no handler set,
  // and so gets the default 500.
  server.Push(Reply{.status = 201, .headers = {{"ETag", "\"e\""}}, .body = "one"});
  server.Push(Reply{.status = 404, .reason = "Gone Fishing"});
  const std::string get = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";

  RawClient first(server.port());
  first.Send(get);
  EXPECT_EQ(first.ReadAnswer(),
            "HTTP/1.1 201 Created\r\nETag: \"e\"\r\nContent-Length: 3\r\n\r\none");
  first.Send(get);
  EXPECT_EQ(first.ReadAnswer(), "HTTP/1.1 404 Gone Fishing\r\nContent-Length: 0\r\n\r\n");
  first.Send(get);
  EXPECT_EQ(first.ReadAnswer(),
            "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 17\r\n\r\nno scripted reply");

  // Set while `first` is still open, so the last request below also shows that a new handler
  // reaches connections accepted before it.
  server.SetHandler([](const RecordedRequest& request) {
    return Reply{.status = 200,
                 .body = request.target + " on " + std::to_string(request.connection)};
  });
  RawClient second(server.port());
  second.Send(get);
  EXPECT_EQ(second.ReadAnswer(), "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n/x on 1");
  first.Send(get);
  EXPECT_EQ(first.ReadAnswer(), "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n/x on 0");

  std::vector<int> connections;
  for (const RecordedRequest& r : server.Requests()) connections.push_back(r.connection);
  // The index belongs to the connection and not to the request: three requests on the first, one
  // on the second, then the first again.
  EXPECT_EQ(connections, (std::vector<int>{0, 0, 0, 1, 0}));
  EXPECT_EQ(server.ConnectionsAccepted(), 2);
}

TEST(TestServerTest, AnswerShapes) {
  struct Case {
    std::string name;
    Reply reply;
    std::string method;
    std::string answer;  // everything the client receives for the request
    bool closes;         // else the connection must serve one more request
  };
  // For HEAD the length still says 5 although no body follows. The cut case announces 10 bytes and
  // delivers 3, so only the close tells the client that the answer is over.
  const std::vector<Case> cases = {
      {"plain",
       {.headers = {{"X-A", "1"}}, .body = "hello"},
       "GET",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\n\r\nhello",
       false},
      {"204 has no length", {.status = 204}, "DELETE", "HTTP/1.1 204 No Content\r\n\r\n", false},
      {"HEAD leaves out the body",
       {.body = "hello"},
       "HEAD",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
       false},
      {"own length kept",
       {.headers = {{"content-length", "0"}}, .body = ""},
       "GET",
       "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n",
       false},
      {"delayed",
       {.body = "late", .delay = 20ms},
       "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate",
       false},
      {"raw",
       {.raw = "HTTP/1.1 503 Slow Down\r\nContent-Length: 2\r\n\r\nno"},
       "GET",
       "HTTP/1.1 503 Slow Down\r\nContent-Length: 2\r\n\r\nno",
       false},
      {"cut mid-body",
       {.body = "0123456789", .cut_after = 3},
       "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n012",
       true},
      {"close after answer",
       {.body = "bye", .close = true},
       "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nbye",
       true},
      {"no answer", {.no_answer = true}, "GET", "", true},
  };
  for (const Case& c : cases) {
    // A fresh server for each case keeps the script empty after the one pushed reply, which the
    // follow-up request relies on.
    TestServer server;
    server.Push(c.reply);
    RawClient client(server.port());
    client.Send(c.method + " /k HTTP/1.1\r\nHost: h\r\n\r\n");
    // A HEAD answer announces bytes that never come, so the reader has to be told not to wait for
    // them.
    EXPECT_EQ(client.ReadAnswer(c.method == "HEAD"), c.answer) << c.name;
    if (c.closes) {
      EXPECT_TRUE(client.SeesClose()) << c.name;
    } else {
      // The default 500 proves that the connection still serves. It also catches surplus bytes of
      // the first answer, such as a body sent for HEAD, since they would arrive ahead of this
      // status line.
      client.Send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
      EXPECT_TRUE(client.ReadAnswer().starts_with("HTTP/1.1 500 ")) << c.name;
    }
  }
}

TEST(TestServerTest, ClientConnectionCloseEndsTheConnection) {
  TestServer server;
  RawClient client(server.port());
  // The close is asked for by the request header alone; no Reply is scripted, so Reply::close
  // plays no part.
  client.Send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(client.ReadAnswer().starts_with("HTTP/1.1 500 "));
  EXPECT_TRUE(client.SeesClose());
}

TEST(TestServerTest, ContinuesBeforeTheBodyWhenAsked) {
  TestServer server;
  server.Push(Reply{});
  RawClient client(server.port());
  client.Send("PUT /b/k HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  // The body is held back until the interim answer has come, so a server that read the body first
  // would leave both sides waiting. The 100 does not use up the scripted reply, which is still
  // there for the final answer.
  EXPECT_EQ(client.ReadAnswer(), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("abc");
  EXPECT_EQ(client.ReadAnswer(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  // Head and body arrived in separate sends, yet they make one recorded request.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].body, "abc");
}

TEST(TestServerTest, StopsWithClientsMidRequestAndRepliesPending) {
  // Held by pointer so that the destructor can run in mid-test, while both clients are still
  // connected.
  auto server = std::make_unique<TestServer>();
  server->Push(Reply{.delay = std::chrono::hours(1)});
  RawClient waiting(server->port());
  RawClient idle(server->port());
  waiting.Send("GET / HTTP/1.1\r\n\r\n");
  // Only 4 of the 100 announced bytes are sent, which leaves the server in the middle of reading a
  // body.
  idle.Send("PUT / HTTP/1.1\r\nContent-Length: 100\r\n\r\npart");
  // The incomplete PUT is never recorded, so the one request counted here is the GET. From then on
  // its thread has the hour-long delay ahead of it, and the stop has to interrupt that.
  ASSERT_TRUE(server->WaitForRequests(1, 10s));
  server.reset();  // must return without the client's help
  EXPECT_TRUE(waiting.SeesClose());
  EXPECT_TRUE(idle.SeesClose());
}

// The certificates are made once and shared by the suite, since their files are only read.
// `certs_` is null when making them failed, so a test must check it before use.
class TestServerTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = TempTestCerts::Make("s3timer-test-server-certs"); }
  // Dropping the pointer here removes the temporary directory when the suite ends, not at static
  // destruction.
  static void TearDownTestSuite() { certs_.reset(); }
  static inline std::unique_ptr<TempTestCerts> certs_;
};

// Each served certificate against a client that trusts only the test CA and checks the name.
TEST_F(TestServerTlsTest, VerifyingClientAcceptsOnlyTheServerCert) {
  ASSERT_NE(certs_, nullptr);
  struct Case {
    std::string name, cert, key, host;
    long verify_result;
  };
  // Each refused certificate has a single defect, so the verify code names exactly that one. The
  // wrong-name certificate appears twice because a host name and an IP address are matched
  // separately and fail with different codes.
  const std::vector<Case> cases = {
      {"server by IP", certs_->server_cert, certs_->server_key, "127.0.0.1", X509_V_OK},
      {"server by name", certs_->server_cert, certs_->server_key, "localhost", X509_V_OK},
      {"self-signed", certs_->self_signed_cert, certs_->self_signed_key, "localhost",
       X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
      {"expired", certs_->expired_cert, certs_->expired_key, "localhost",
       X509_V_ERR_CERT_HAS_EXPIRED},
      {"wrong name", certs_->wrong_name_cert, certs_->wrong_name_key, "localhost",
       X509_V_ERR_HOSTNAME_MISMATCH},
      {"wrong name for the IP", certs_->wrong_name_cert, certs_->wrong_name_key, "127.0.0.1",
       X509_V_ERR_IP_ADDRESS_MISMATCH},
  };
  for (const Case& c : cases) {
    TestServer server({.tls = true, .cert_file = c.cert, .key_file = c.key});
    ASSERT_TRUE(server.ok()) << c.name;
    server.Push(Reply{.body = "secret"});
    RawClient client(server.port());

    // Destruction runs in reverse order: the SSL object, its context, the client, then the server.
    // SSL_set_fd does not hand over the descriptor, so the socket stays with `client`.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx.get(), certs_->ca_file.c_str(), nullptr), 1);
    // Without SSL_VERIFY_PEER a client handshake goes on after a failed check, and the refused
    // cases would connect.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    // An address is compared with the IP entries of the certificate and a name with its DNS
    // entries, so each needs its own setter.
    if (c.host == "127.0.0.1") {
      X509_VERIFY_PARAM_set1_ip_asc(param, c.host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, c.host.c_str(), 0);
    }
    SSL_set_fd(ssl.get(), client.fd());

    const bool handshake = SSL_connect(ssl.get()) == 1;
    // The verify code is checked besides the outcome, because a handshake can also fail for
    // reasons unrelated to the certificate.
    EXPECT_EQ(SSL_get_verify_result(ssl.get()), c.verify_result)
        << c.name << ": " << X509_verify_cert_error_string(SSL_get_verify_result(ssl.get()));
    EXPECT_EQ(handshake, c.verify_result == X509_V_OK) << c.name;
    // A refused handshake carries no request, so the pushed reply stays unused and there is
    // nothing more to compare.
    if (!handshake) continue;

    const std::string request = "GET /over-tls HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    std::string answer;
    char buf[512];
    const std::string expected = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret";
    // SSL_read may return the answer in pieces. The loop stops at the expected length, as the
    // connection stays open and one more read would block.
    while (answer.size() < expected.size()) {
      const int n = SSL_read(ssl.get(), buf, sizeof buf);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(answer, expected) << c.name;
    ASSERT_EQ(server.Requests().size(), 1u) << c.name;
    EXPECT_EQ(server.Requests()[0].raw, request) << c.name;
  }
}

}  // namespace
}  // namespace s3timer::test_support
