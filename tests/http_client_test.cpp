// The HTTP client against the scripted server: redirects and the redirect check, cookies, time
// limits with shortened settings, certificate checks, compression and connection reuse.
#include "transport/http_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/setup.h"
#include "objectstore/client.h"
#include "objectstore/client_test_support.h"
#include "support/forward_proxy.h"
#include "support/http_request.h"
#include "support/loopback.h"
#include "support/run_binary.h"
#include "support/test_client.h"
#include "support/test_server.h"
#include "support/tls_certs.h"
#include "transport/http_client_test_support.h"

namespace s3timer::test_support {
namespace {

using objectstore::test_support::ClientTestPeer;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using transport::HttpClient;
using transport::Request;
using transport::TransportSettings;
using transport::test_support::HttpClientTestPeer;

std::string Body(transport::Response& response) {
  std::string body;
  EXPECT_TRUE(response.ReadAll(body));
  return body;
}

Reply Redirect(int status, std::string location) {
  return Reply{.status = status, .headers = {{"Location", std::move(location)}}};
}

TEST(Redirects, FourAreFollowedAndTheFifthIsRefused) {
  TestServer server;
  for (int i = 1; i <= 4; ++i) server.Push(Redirect(302, "/hop" + std::to_string(i)));
  server.Push(Reply{.status = 200, .body = "<ListAllMyBucketsResult/>"});
  std::atomic<int> hops = 0;
  server.SetHandler(
      [&hops](const RecordedRequest&) { return Redirect(307, "/again" + std::to_string(++hops)); });
  auto client = TestClient(server.endpoint());

  auto first = client->ListBuckets();
  ASSERT_TRUE(first) << first.error().text();
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[4].target, "/hop4");
  // Each hop names the page it came from and is signed again for its own host setting.
  EXPECT_EQ(*r[1].Header("Referer"), "http://" + server.endpoint() + "/");
  EXPECT_NE(r[1].Header("Authorization"), nullptr);

  // A chain that does not end fails each attempt at its fifth redirect; the failure is a
  // transport failure, so the request path tries ten times.
  auto second = client->ListBuckets();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "Get \"/again50\": stopped after 5 redirects");
  EXPECT_EQ(server.Requests().size(), 5u + 50u);
  // The endpoint URL moved with the redirects: the listing started where the first one ended.
  EXPECT_EQ(server.Requests()[5].target, "/");
}

TEST(Redirects, ACrossHostRedirectMovesEveryLaterRequest) {
  TestServer a, b;
  a.Push(Redirect(301, "http://" + b.endpoint() + "/"));
  b.Push(Reply{.status = 200, .body = "<ListAllMyBucketsResult/>"});
  b.Push(Reply{.status = 200, .body = "<ListAllMyBucketsResult/>"});
  auto client = TestClient(a.endpoint());
  ASSERT_TRUE(client->ListBuckets());
  ASSERT_TRUE(client->ListBuckets());
  EXPECT_EQ(a.Requests().size(), 1u);
  const auto r = b.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(*r[0].Header("Host"), b.endpoint());
  EXPECT_THAT(*r[0].Header("Authorization"), StartsWith("AWS4-HMAC-SHA256 Credential=AKID/"));
  EXPECT_EQ(*r[1].Header("Host"), b.endpoint());
  EXPECT_EQ(ClientTestPeer::settings(*client).endpoint.host, b.endpoint());
}

TEST(Redirects, VersionTwoSignaturesCannotFollowAndUploadsGetTheRedirectAsAnswer) {
  TestServer server;
  server.SetHandler([](const RecordedRequest& r) {
    return Redirect(r.method == "PUT" ? 307 : 302, "/elsewhere");
  });
  auto v2 = TestClient(server.endpoint(), {.signature_override = objectstore::SignatureType::kV2});
  auto listed = v2->ListBuckets();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "Get \"/elsewhere\": signature V2 cannot support redirection");
  EXPECT_EQ(server.Requests().size(), 10u);

  auto v4 = TestClient(server.endpoint());
  ClientTestPeer::region_memory(*v4).Set("bucket", "us-east-1");
  const std::string content = "0 hello world 0";
  objectstore::MemoryBody body(content);
  auto put = v4->PutObject("bucket", "element0", body, 15, {});
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text(), "307 Temporary Redirect");
  EXPECT_EQ(server.Requests().size(), 11u);
}

TEST(Redirects, AnUploadOrADeletionGetsARedirectThatWouldMakeItAGetAsItsAnswer) {
  TestServer server;
  server.Push(Redirect(301, "/elsewhere"));
  server.Push(Redirect(303, "/elsewhere"));
  server.SetHandler([](const RecordedRequest&) { return Reply{.status = 200}; });
  auto client = TestClient(server.endpoint());
  ClientTestPeer::region_memory(*client).Set("bucket", "us-east-1");
  objectstore::MemoryBody body("0 hello world 0");
  auto put = client->PutObject("bucket", "element0", body, 15, {});
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text(), "301 Moved Permanently");
  auto removed = client->RemoveObject("bucket", "element0");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "303 See Other");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].method, "PUT");
  EXPECT_EQ(r[1].method, "DELETE");
}

TEST(Redirects, OnlyHttpAndHttpsAreFollowed) {
  TestServer other;  // would see a connection if the client spoke another protocol to it
  TestServer server;
  const std::vector<std::string> targets = {"dict://" + other.endpoint() + "/d:word",
                                            "file:///etc/hostname"};
  for (const std::string& target : targets) server.Push(Redirect(302, target));
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/";
  for (const std::string& target : targets) {
    auto answer = http.Send(GetRequest(url));
    ASSERT_FALSE(answer) << target;
    EXPECT_THAT(answer.error().text(), StartsWith("Get \"" + target + "\": ")) << target;
  }
  EXPECT_EQ(other.ConnectionsAccepted(), 0);
}

TEST(Redirects, MalformedOrMissingLocations) {
  TestServer server;
  server.Push(Reply{.status = 303});
  server.Push(Redirect(302, "http://[::1/x"));
  server.Push(Reply{.status = 308});
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/p";
  auto missing = http.Send(GetRequest(url));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Get \"" + url + "\": 303 response missing Location header");
  auto malformed = http.Send(GetRequest(url));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().text(),
            "Get \"" + url +
                "\": failed to parse Location header \"http://[::1/x\": parse \"http://[::1/x\": "
                "missing ']' in host");
  auto kept = http.Send(GetRequest(url));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status(), 308);
}

TEST(Cookies, SetCookieIsCarriedBackIncludingAcrossRedirectHops) {
  TestServer server;
  server.Push(
      Reply{.status = 302, .headers = {{"Location", "/next"}, {"Set-Cookie", "hop=1; Path=/"}}});
  server.Push(Reply{.status = 200, .headers = {{"Set-Cookie", "session=abc; Path=/"}}});
  server.Push(Reply{.status = 200});
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/";
  ASSERT_TRUE(http.Send(GetRequest(url)));
  ASSERT_TRUE(http.Send(GetRequest(url)));
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].Header("Cookie"), nullptr);
  EXPECT_EQ(*r[1].Header("Cookie"), "hop=1");
  EXPECT_THAT(*r[2].Header("Cookie"), HasSubstr("session=abc"));
  EXPECT_THAT(*r[2].Header("Cookie"), HasSubstr("hop=1"));
}

TEST(Connections, OneConnectionCarriesEveryRequestUntilTheServerClosesIt) {
  TestServer server;
  server.SetHandler([](const RecordedRequest& r) {
    return Reply{.status = 200, .body = "x", .close = r.target == "/close"};
  });
  HttpClient http(TransportSettings::Default());
  const std::string base = "http://" + server.endpoint();
  for (const char* path : {"/a", "/b", "/close", "/c", "/d"}) {
    auto answer = http.Send(GetRequest(base + path));
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(Body(*answer), "x");
  }
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[2].connection, 0);
  EXPECT_EQ(r[3].connection, 1);
  EXPECT_EQ(server.ConnectionsAccepted(), 2);
  // Nothing but what the request names goes on the wire.
  std::vector<std::string> names;
  for (const auto& [name, value] : r[0].headers) names.push_back(name);
  EXPECT_EQ(names, std::vector<std::string>{"Host"});
}

// A body read whole in place comes out the same, wherever it lay, in each framing and size; and
// the connection goes on to carry the next request.
TEST(Connections, ABodyReadWholeInPlaceIsTheBodyAndKeepsTheConnection) {
  const std::string large(40000, 'l');
  TestServer server;
  server.SetHandler([&large](const RecordedRequest& r) {
    if (r.target == "/chunked") {
      return Reply{.status = 200,
                   .headers = {{"Transfer-Encoding", "chunked"}},
                   .body = "9c40\r\n" + large + "\r\n0\r\n\r\n"};
    }
    return Reply{.status = 200, .body = r.target == "/small" ? "small" : large};
  });
  HttpClient http(TransportSettings::Default());
  const std::string base = "http://" + server.endpoint();
  for (const char* path : {"/large", "/small", "/chunked", "/large"}) {
    SCOPED_TRACE(path);
    auto answer = http.Send(GetRequest(base + path));
    ASSERT_TRUE(answer) << answer.error().text();
    std::string out = "earlier bytes";
    auto offset = answer->ReadAllInPlace(out);
    ASSERT_TRUE(offset) << offset.error().text();
    EXPECT_EQ(out.substr(*offset), std::string_view(path) == "/small" ? "small" : large);
  }
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
}

// An answer still open when the next request goes out is ended by it: what is left of its body
// is drained, its connection carries the new request, and the answer then reads as ended, be it
// unread, read in part, or decoded from gzip as it is read.
TEST(Connections, TheNextRequestEndsAnAnswerLeftOpenAndTakesItsConnection) {
  const std::string large(40000, 'l');
  // "hello" as gzip, whole.
  const std::string gzip_hello(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6"
      "\x10\x36\x05\x00\x00\x00",
      25);
  TestServer server;
  server.SetHandler([&](const RecordedRequest& r) {
    if (r.target == "/gzip") {
      return Reply{.status = 200, .headers = {{"Content-Encoding", "gzip"}}, .body = gzip_hello};
    }
    return Reply{.status = 200, .body = r.target == "/next" ? "next" : large};
  });
  TransportSettings settings = TransportSettings::Default();
  settings.accept_gzip = true;
  HttpClient http(settings);
  const std::string base = "http://" + server.endpoint();
  for (const size_t read_first : {size_t{0}, size_t{100}}) {
    for (const char* path : {"/large", "/gzip"}) {
      SCOPED_TRACE(std::string(path) + " after " + std::to_string(read_first) + " bytes");
      auto open = http.Send(GetRequest(base + path));
      ASSERT_TRUE(open) << open.error().text();
      std::string first(read_first, '\0');
      if (read_first > 0) {
        ASSERT_TRUE(open->Read(first));
      }
      auto next = http.Send(GetRequest(base + "/next"));
      ASSERT_TRUE(next) << next.error().text();
      EXPECT_EQ(Body(*next), "next");
      char byte;
      auto after = open->Read(std::span<char>(&byte, 1));
      ASSERT_TRUE(after) << after.error().text();
      EXPECT_EQ(*after, 0u);
      EXPECT_EQ(Body(*open).size(), 0u);
    }
  }
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
  EXPECT_EQ(HttpClientTestPeer::idle_connections(http), 1u);
}

// The idle clock runs this far ahead of the steady clock.
std::atomic<int64_t> idle_clock_ahead_ms{0};
std::chrono::steady_clock::time_point IdleClock() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(idle_clock_ahead_ms.load());
}

TEST(TimeLimits, AnIdleConnectionIsClosedAfterItsLimitAndANewOneOpened) {
  TestServer server;
  server.SetHandler([](const RecordedRequest&) { return Reply{.status = 200}; });
  TransportSettings settings = TransportSettings::Default();
  settings.idle_connection_timeout = std::chrono::seconds(1);
  idle_clock_ahead_ms = 0;
  settings.idle_clock = &IdleClock;
  HttpClient http(settings);
  const std::string url = "http://" + server.endpoint() + "/";
  ASSERT_TRUE(http.Send(GetRequest(url)));
  ASSERT_TRUE(http.Send(GetRequest(url)));
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
  idle_clock_ahead_ms += 500;  // idle for half its limit: still kept
  ASSERT_TRUE(http.Send(GetRequest(url)));
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
  idle_clock_ahead_ms += 1100;  // idle beyond its limit: closed, and a new one made
  ASSERT_TRUE(http.Send(GetRequest(url)));
  EXPECT_EQ(server.ConnectionsAccepted(), 2);
  EXPECT_EQ(HttpClientTestPeer::idle_connections(http), 1u) << "the old connection is gone";
}

TEST(TimeLimits, ASilentServerFailsTheRequestAfterTheHeaderWait) {
  TestServer server;
  server.Push(Reply{.status = 200, .delay = std::chrono::milliseconds(3000)});
  TransportSettings settings = TransportSettings::Default();
  settings.response_header_timeout = std::chrono::milliseconds(200);
  HttpClient http(settings);
  const std::string url = "http://" + server.endpoint() + "/";
  auto answer = http.Send(GetRequest(url));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "Get \"" + url + "\": timeout awaiting response headers");
}

// A body of zeros without end, for uploads that must be streamed.
class Zeros final : public transport::BodyReader {
 public:
  Result<size_t> Read(std::span<char> out) override {
    std::fill(out.begin(), out.end(), '0');
    return out.size();
  }
};

TEST(TimeLimits, TheHeaderWaitStartsOnceAStreamedBodyIsSent) {
  // Larger than what is sent from memory with the header, so the body is streamed.
  Zeros zeros;
  TestServer server;
  server.Push(Reply{.status = 200, .delay = std::chrono::milliseconds(5000)});
  TransportSettings settings = TransportSettings::Default();
  settings.response_header_timeout = std::chrono::milliseconds(300);
  HttpClient http(settings);
  const std::string url = "http://" + server.endpoint() + "/big";
  Request put = GetRequest(url);
  put.method = "PUT";
  put.body = &zeros;
  put.content_length = 200 * 1024;
  auto answer = http.Send(put);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "Put \"" + url + "\": timeout awaiting response headers");
}

TEST(TimeLimits, AStreamedBodySlowerThanTheHeaderWaitStillGetsItsAnswer) {
  // Each piece of the body comes after a pause: sending it takes longer than the header wait,
  // which must not start until the whole body is out.
  class SlowPieces final : public transport::BodyReader {
   public:
    Result<size_t> Read(std::span<char> out) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::fill(out.begin(), out.end(), '0');
      return out.size();
    }
  } slow;
  TestServer server;
  server.Push(Reply{.status = 200, .body = "stored"});
  TransportSettings settings = TransportSettings::Default();
  settings.response_header_timeout = std::chrono::milliseconds(300);
  HttpClient http(settings);
  Request put = GetRequest("http://" + server.endpoint() + "/big");
  put.method = "PUT";
  put.body = &slow;
  put.content_length = 4 * 64 * 1024;  // four pieces, so about 800 ms of sending
  auto answer = http.Send(put);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(Body(*answer), "stored");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].body.size(), 4u * 64 * 1024);
}

TEST(TimeLimits, AConnectionThatIsNeverAcceptedFailsTheConnectLimit) {
  // A listener whose queue is full: the kernel drops further connection attempts unanswered.
  int port = 0;
  const int fd = ListenOnLoopback(0, port);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(c);
  }
  TransportSettings settings = TransportSettings::Default();
  settings.connect_timeout = std::chrono::milliseconds(300);
  HttpClient http(settings);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const auto started = std::chrono::steady_clock::now();
  auto answer = http.Send(GetRequest(url));
  const auto took = std::chrono::steady_clock::now() - started;
  for (int c : fillers) close(c);
  close(fd);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), StartsWith("Get \"" + url + "\": "));
  // libcurl words this one several ways ("Timeout was reached", "Connection timeout after 300 ms",
  // "Connection timed out after 300 milliseconds"), depending on where in the connect it notices.
  EXPECT_THAT(answer.error().text(), ContainsRegex("[Tt]ime(d)? ?out"));
  // Generous: the limit, not the system's own connect time-out of minutes, ended it.
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(TimeLimits, AServerThatNeverHandshakesFailsTheTlsLimit) {
  // A listening socket that nobody accepts from: TCP completes, TLS never starts.
  int port = 0;
  const int fd = ListenOnLoopback(4, port);
  ASSERT_GE(fd, 0);
  TransportSettings settings = TransportSettings::Default();
  settings.tls_handshake_timeout = std::chrono::milliseconds(200);
  HttpClient http(settings);
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  auto answer = http.Send(GetRequest(url));
  close(fd);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "Get \"" + url + "\": TLS handshake timeout");
}

// Interrupts the thread that made it with a signal whose handler does not restart system calls,
// every 20 ms while it lives: each wait of an exchange sees EINTR many times over.
class Interruptions {
 public:
  Interruptions() : target_(pthread_self()) {
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    sigaction(SIGUSR1, &quiet, &before_);
    sender_ = std::thread([this] {
      while (!stop_.load()) {
        pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~Interruptions() {
    stop_ = true;
    sender_.join();
    sigaction(SIGUSR1, &before_, nullptr);
  }
  Interruptions(const Interruptions&) = delete;
  Interruptions& operator=(const Interruptions&) = delete;

 private:
  pthread_t target_;
  struct sigaction before_ {};
  std::atomic<bool> stop_ = false;
  std::thread sender_;
};

// Waits long enough to take more than one arming of the socket's receive time-out, some under
// signals: an answer late in its wait still comes, a wait that runs out ends at its limit, never
// before it, with the limit's own text.
struct LongWaitCase {
  const char* name;
  Reply reply;
  bool header_limit;  // the limit under test: the header wait's, else the body's silence
  bool signals;       // under Interruptions, which keep a single arming from running out
  std::string cause;  // "" for an answer read whole
};

void PrintTo(const LongWaitCase& c, std::ostream* os) { *os << c.name; }

// A 4000-byte body: whole after a second, never within the five seconds of the test, or with
// the first 1000 bytes and then a pause.
Reply LateReply() {
  return Reply{.body = std::string(4000, 'b'), .delay = std::chrono::milliseconds(1000)};
}
Reply SilentReply() {
  return Reply{.body = std::string(4000, 'b'), .delay = std::chrono::milliseconds(5000)};
}
Reply StalledReply(int pause_ms) {
  return Reply{.body = std::string(4000, 'b'),
               .cut_after = 1000,
               .pause = std::chrono::milliseconds(pause_ms)};
}

class LongWaits : public ::testing::TestWithParam<LongWaitCase> {};

TEST_P(LongWaits, EndAtTheirLimitAndNotBefore) {
  constexpr auto kLimit = std::chrono::milliseconds(1200);
  const LongWaitCase& c = GetParam();
  TestServer server;
  server.Push(c.reply);
  TransportSettings settings = TransportSettings::Default();
  (c.header_limit ? settings.response_header_timeout : settings.body_read_timeout) = kLimit;
  HttpClient http(settings);
  const std::string body(4000, 'b');
  std::optional<Interruptions> signals;
  if (c.signals) signals.emplace();
  const auto started = std::chrono::steady_clock::now();
  auto answer = http.Send(GetRequest("http://" + server.endpoint() + "/"));
  std::string read;
  Status whole = answer ? answer->ReadAll(read) : Status{};
  const auto took = std::chrono::steady_clock::now() - started;
  if (c.cause.empty()) {
    ASSERT_TRUE(answer) << answer.error().text();
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(read, body);
    return;
  }
  const std::string failure = answer ? (whole ? "" : whole.error().text()) : answer.error().text();
  EXPECT_THAT(failure, HasSubstr(c.cause));
  EXPECT_GE(took, kLimit);
  // Generous: the limit ended it, not the server's silence of five seconds.
  EXPECT_LT(took, std::chrono::milliseconds(4500));
}

INSTANTIATE_TEST_SUITE_P(
    TimeLimits, LongWaits,
    ::testing::Values(LongWaitCase{"HeadLateInItsWait", LateReply(), true, false, ""},
                      LongWaitCase{"HeadLateUnderSignals", LateReply(), true, true, ""},
                      LongWaitCase{"HeadNeverComesUnderSignals", SilentReply(), true, true,
                                   "timeout awaiting response headers"},
                      LongWaitCase{"BodyResumesLateInItsSilence", StalledReply(1000), false, false,
                                   ""},
                      LongWaitCase{"BodyStaysSilentUnderSignals", StalledReply(5000), false, true,
                                   "timeout awaiting response body"}),
    [](const ::testing::TestParamInfo<LongWaitCase>& info) {
      return std::string(info.param.name);
    });

TEST(Failures, AnUploadTheServerStopsReadingFailsItsSendWithoutASignal) {
  // Larger than any socket buffer: the server's close comes while the body is still going out,
  // and a send after it would raise SIGPIPE, which ends a test binary.
  Zeros zeros;
  TestServer server(TestServer::Options{.answer_before_body = true});
  server.Push(Reply{.no_answer = true});
  HttpClient http(TransportSettings::Default());
  const std::string url = "http://" + server.endpoint() + "/big";
  Request put = GetRequest(url);
  put.method = "PUT";
  put.body = &zeros;
  put.content_length = int64_t{256} << 20;
  auto answer = http.Send(put);
  ASSERT_FALSE(answer);
  EXPECT_THAT(
      answer.error().text(),
      ContainsRegex("^Put \"[^\"]*\": Send failure: (Broken pipe|Connection reset by peer)$"));
}

TEST(StatusLines, MoreThanOneSpaceMayFollowTheVersion) {
  TestServer server;
  server.Push(Reply{.raw = "HTTP/1.1  200 OK\r\nContent-Length: 2\r\n\r\nok"});
  HttpClient http(TransportSettings::Default());
  auto answer = http.Send(GetRequest("http://" + server.endpoint() + "/"));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status(), 200);
  EXPECT_EQ(answer->status_text(), "200 OK");
  EXPECT_EQ(Body(*answer), "ok");
}

TEST(Failures, ARefusedConnectionNamesMethodAndQuotedUrl) {
  HttpClient http(TransportSettings::Default());
  Request r = GetRequest("http://127.0.0.1:1/bucket/");
  r.method = "DELETE";
  auto answer = http.Send(r);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), StartsWith("Delete \"http://127.0.0.1:1/bucket/\": "));
  ASSERT_NE(answer.error().transport(), nullptr);
}

// Each way a request can fail to get its answer, with the kind the failure carries: what the
// retry rules and the closed-connection text read, whatever the cause's words.
struct KindCase {
  const char* name;
  std::optional<Reply> reply;  // none: nothing listens
  TransportFailureKind kind;
  std::string method = "GET";
  int64_t short_body = -1;  // >= 0: a PUT whose body ends after this many of its 10 bytes
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class FailureKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(FailureKinds, EveryFailureCarriesItsKind) {
  const KindCase& c = GetParam();
  class Short final : public transport::BodyReader {
   public:
    explicit Short(int64_t left) : left_(left) {}
    Result<size_t> Read(std::span<char> out) override {
      const size_t n = std::min(out.size(), static_cast<size_t>(left_));
      std::fill_n(out.begin(), n, 'x');
      left_ -= static_cast<int64_t>(n);
      return n;
    }

   private:
    int64_t left_;
  } body(c.short_body);
  TestServer server;
  if (c.reply) server.Push(*c.reply);
  TransportSettings settings = TransportSettings::Default();
  settings.response_header_timeout = std::chrono::milliseconds(200);
  HttpClient http(settings);
  Request r = GetRequest(c.reply ? "http://" + server.endpoint() + "/k" : "http://127.0.0.1:1/k");
  r.method = c.method;
  if (c.short_body >= 0) {
    r.body = &body;
    r.content_length = 10;
  }
  auto answer = http.Send(r);
  ASSERT_FALSE(answer);
  const TransportFailure* failure = answer.error().transport();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, c.kind) << answer.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureKinds,
    ::testing::Values(
        KindCase{"NothingListens", std::nullopt, TransportFailureKind::kConnect},
        KindCase{"HeadTooLate", Reply{.delay = std::chrono::milliseconds(2000)},
                 TransportFailureKind::kTimeout},
        KindCase{"ClosedWithoutAnswer", Reply{.no_answer = true},
                 TransportFailureKind::kClosedBeforeAnswer},
        KindCase{"ClosedInTheHead", Reply{.close = true, .raw = "HTTP/1.1 200 OK\r\nX-A: 1\r\n"},
                 TransportFailureKind::kClosedMidAnswer},
        KindCase{"MalformedStatusLine", Reply{.raw = "HTTP/1.1 2x0 OK\r\n\r\n"},
                 TransportFailureKind::kProtocol},
        // The Location's words are no close: only the kind says so.
        KindCase{"UnreadableLocation", Redirect(302, "http://[EOF/x"),
                 TransportFailureKind::kRedirect},
        KindCase{"BodyEndsEarly", Reply{.no_answer = true}, TransportFailureKind::kBody, "PUT", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The cause of a handshake with a certificate that names its host in the common name alone.
constexpr char kCommonNameOnly[] =
    ": SSL certificate problem: certificate has no DNS or IP subject alternative name, and its "
    "common name is not used as a host name";

class Certificates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = TempTestCerts::Make(); }
  static void TearDownTestSuite() { certs_.reset(); }

  // The failure of a GET over TLS to a server with the given certificate; "" when it got its
  // answer.
  static std::string Refusal(const std::string& cert, const std::string& key, TransportSettings t,
                             const std::string& host = "127.0.0.1") {
    TestServer server(TestServer::Options{.tls = true, .cert_file = cert, .key_file = key});
    server.Push(Reply{.status = 200});
    HttpClient http(t);
    auto answer =
        http.Send(GetRequest("https://" + host + ":" + std::to_string(server.port()) + "/"));
    return answer ? std::string() : answer.error().text();
  }
  static bool Accepted(const std::string& cert, const std::string& key, TransportSettings t,
                       const std::string& host = "127.0.0.1") {
    return Refusal(cert, key, std::move(t), host).empty();
  }

  static inline std::unique_ptr<TempTestCerts> certs_;
};

// The liveness check over TLS: records without data (the session tickets a TLS 1.3 server sends
// after its handshake) leave an idle connection fit for the next request; bytes of an answer
// nobody asked for do not, whether they come while it lies idle or lie decrypted in the TLS
// session already, after the answer's end in its last record.
TEST_F(Certificates, AnIdleTlsConnectionIsReusedUnlessBytesCameAfterTheAnswer) {
  const std::string body(40000, 'b');  // in several records; the last ends with what follows
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n" + body;
  struct Case {
    const char* name;
    Reply first;
    int connections;
  };
  const Case cases[] = {
      {"quiet", Reply{.raw = ok}, 1},
      {"bytes while idle",
       Reply{
           .cut_after = ok.size(), .pause = std::chrono::milliseconds(100), .raw = ok + "GARBAGE"},
       2},
      {"bytes in the answer's last record", Reply{.raw = ok + "GARBAGE"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(TestServer::Options{
        .tls = true, .cert_file = certs_->server_cert, .key_file = certs_->server_key});
    server.Push(c.first);
    server.Push(Reply{.raw = ok});
    TransportSettings settings = TransportSettings::Default();
    settings.extra_ca_file = certs_->ca_file;
    HttpClient http(settings);
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    for (int i = 0; i < 2; ++i) {
      auto answer = http.Send(GetRequest(url));
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ(Body(*answer), body);
      // Time for whatever the server sends late to reach the idle connection.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(server.ConnectionsAccepted(), c.connections);
  }
}

TEST_F(Certificates, TheConnectLimitLeavesTheHandshakeToItsOwnLimit) {
  TestServer server(TestServer::Options{.tls = true,
                                        .cert_file = certs_->server_cert,
                                        .key_file = certs_->server_key,
                                        .handshake_delay = std::chrono::milliseconds(900)});
  server.Push(Reply{.status = 200});
  TransportSettings settings = TransportSettings::Default();
  settings.extra_ca_file = certs_->ca_file;
  // Real time on both sides (the server's delay, libcurl's connect): three times the limit, so
  // that only a connect limit that also covers the handshake fails.
  settings.connect_timeout = std::chrono::milliseconds(300);
  settings.tls_handshake_timeout = std::chrono::seconds(20);
  HttpClient http(settings);
  auto answer = http.Send(GetRequest("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
  EXPECT_TRUE(answer) << answer.error().text();
}

TEST_F(Certificates, APlainRunRedirectedToHttpsTrustsTheRootsOfSslCertFile) {
  TestServer secure(TestServer::Options{
      .tls = true, .cert_file = certs_->server_cert, .key_file = certs_->server_key});
  secure.SetHandler([](const RecordedRequest&) {
    return Reply{.status = 200, .body = "<ListAllMyBucketsResult/>"};
  });
  TestServer plain;
  plain.Push(Redirect(307, "https://" + secure.endpoint() + "/"));
  const std::string ca = certs_->ca_file;
  const driver::RunSettings settings{.endpoint = plain.endpoint(),
                                     .access_key_id = "AKID",
                                     .secret_access_key = "SECRET",
                                     .region = ""};
  auto client = driver::SetUpClient(settings, [&ca](const char* name) -> const char* {
    return std::string_view(name) == "SSL_CERT_FILE" ? ca.c_str() : nullptr;
  });
  ASSERT_TRUE(client) << client.error().text();
  auto listed = (*client)->ListBuckets();
  EXPECT_TRUE(listed) << listed.error().text();
}

TEST_F(Certificates, VerifiedAgainstTheAddedRootsAndAcceptedWithoutVerification) {
  TransportSettings trusting = TransportSettings::Default();
  trusting.extra_ca_file = certs_->ca_file;
  // Bad blocks ahead of the root are passed over: one that does not decode, one with headers,
  // one of another type.
  TransportSettings after_bad_blocks = TransportSettings::Default();
  after_bad_blocks.extra_ca_file = certs_->dir + "/bad-blocks-then-ca.pem";
  {
    std::ifstream ca(certs_->ca_file);
    const std::string ca_pem((std::istreambuf_iterator<char>(ca)), {});
    std::ofstream out(after_bad_blocks.extra_ca_file);
    out << "-----BEGIN CERTIFICATE-----\n!!!! not base64 !!!!\n-----END CERTIFICATE-----\n"
        << "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n\nAAAA\n"
        << "-----END CERTIFICATE-----\n"
        << "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n"
        << ca_pem;
  }
  TransportSettings missing_file = TransportSettings::Default();
  missing_file.extra_ca_file = certs_->dir + "/no-such-file.pem";
  const TransportSettings off = TransportSettings::VerificationOff();
  const TestCerts& c = *certs_;

  EXPECT_TRUE(Accepted(c.server_cert, c.server_key, trusting));
  EXPECT_TRUE(Accepted(c.server_cert, c.server_key, trusting, "localhost"));
  EXPECT_TRUE(Accepted(c.server_cert, c.server_key, after_bad_blocks));
  EXPECT_FALSE(Accepted(c.server_cert, c.server_key, TransportSettings::Default()));
  EXPECT_FALSE(Accepted(c.server_cert, c.server_key, missing_file));
  EXPECT_FALSE(Accepted(c.self_signed_cert, c.self_signed_key, trusting));
  EXPECT_FALSE(Accepted(c.expired_cert, c.expired_key, trusting));
  EXPECT_FALSE(Accepted(c.wrong_name_cert, c.wrong_name_key, trusting));
  // Signed by the trusted CA, but the host is named in the common name alone.
  EXPECT_THAT(Refusal(c.common_name_only_cert, c.common_name_only_key, trusting),
              EndsWith(kCommonNameOnly));
  for (const auto& [cert, key] : {std::pair{c.self_signed_cert, c.self_signed_key},
                                  {c.expired_cert, c.expired_key},
                                  {c.wrong_name_cert, c.wrong_name_key},
                                  {c.common_name_only_cert, c.common_name_only_key}}) {
    EXPECT_TRUE(Accepted(cert, key, off)) << cert;
  }
}

// A run started as the user starts it: the fatal line says why the server's certificate was
// refused; a certificate that passes lets the run go on to the server's scripted refusal of the
// bucket's creation.
TEST_F(Certificates, ARunOverTlsStopsWithTheCertificatesFault) {
  const std::string refused = "refused by the script";
  struct Case {
    const char* name;
    std::string cert, key;
    bool insecure;  // SSL_INSECURE rather than SSL_CERT_FILE
    std::string message_end;
  };
  const TestCerts& c = *certs_;
  const Case cases[] = {
      {"names in the alternative names", c.server_cert, c.server_key, false, refused},
      {"name in the common name alone", c.common_name_only_cert, c.common_name_only_key, false,
       kCommonNameOnly},
      {"name in the common name alone, unverified", c.common_name_only_cert, c.common_name_only_key,
       true, refused},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TestServer server(TestServer::Options{.tls = true, .cert_file = k.cert, .key_file = k.key});
    server.SetHandler([&refused](const RecordedRequest&) {
      return Reply{.status = 400,
                   .body = "<Error><Code>Refused</Code><Message>" + refused + "</Message></Error>"};
    });
    RunOptions options;
    options.env = {{"ENDPOINT", server.endpoint()},
                   {"AWS_ACCESS_KEY_ID", "AKID"},
                   {"AWS_SECRET_ACCESS_KEY", "SECRET"},
                   {"SSL", ""},
                   {"TZ", "UTC"}};
    if (k.insecure) {
      options.env["SSL_INSECURE"] = "";
    } else {
      options.env["SSL_CERT_FILE"] = c.ca_file;
    }
    ExpectFailedRun(RunS3timer(options), EndsWith(k.message_end));
  }
}

TEST_F(Certificates, ARootsFileThatIsAFifoOrADeviceIsPassedOverWithoutBlocking) {
  const std::string fifo = certs_->dir + "/roots.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& file : {fifo, std::string("/dev/zero")}) {
    TransportSettings t = TransportSettings::Default();
    t.extra_ca_file = file;
    // Opening a FIFO for reading would wait for a writer, and /dev/zero never ends: either would
    // hold the handshake for ever. Neither is read, so the server's root is simply not trusted.
    auto accepted = std::async(
        std::launch::async, [&] { return Accepted(certs_->server_cert, certs_->server_key, t); });
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(30)), std::future_status::ready) << file;
    EXPECT_FALSE(accepted.get()) << file;
  }
}

TEST(Compression, TheVerificationOffTransportAsksForGzipAndDecodesIt) {
  static constexpr char kGzip[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\xaf\xca\x2c\x00"
      "\x00\x4a\x9b\xb1\x5c\x0b\x00\x00\x00";
  TestServer server;
  server.Push(Reply{.status = 200,
                    .headers = {{"Content-Encoding", "gzip"}},
                    .body = std::string(kGzip, sizeof kGzip - 1)});
  server.Push(Reply{.status = 200, .body = "plain"});
  server.Push(Reply{.status = 200, .body = "plain"});
  const std::string url = "http://" + server.endpoint() + "/";

  HttpClient off(TransportSettings::VerificationOff());
  auto answer = off.Send(GetRequest(url));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Body(*answer), "hello, gzip");
  EXPECT_EQ(transport::FindHeader(answer->headers(), "Content-Encoding"), nullptr);
  EXPECT_EQ(transport::FindHeader(answer->headers(), "Content-Length"), nullptr);
  Request ranged = GetRequest(url);
  ranged.headers.push_back({"Range", "bytes=0-1"});
  ASSERT_TRUE(off.Send(ranged));

  HttpClient plain(TransportSettings::Default());
  ASSERT_TRUE(plain.Send(GetRequest(url)));
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(*r[0].Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(r[1].Header("Accept-Encoding"), nullptr);
  EXPECT_EQ(r[2].Header("Accept-Encoding"), nullptr);
}

TEST(Compression, AnswersInAnyOtherEncodingComeAsTheyWereSent) {
  // Deflate bytes of "hello", then encodings curl does not know.
  const std::string deflated("\x78\x9c\xcb\x48\xcd\xc9\xc9\x07\x00\x06\x2c\x02\x15", 13);
  TestServer server;
  for (const char* encoding : {"deflate", "aws-chunked", "x-custom"}) {
    server.Push(Reply{.status = 200,
                      .headers = {{"Content-Encoding", encoding}},
                      .body = std::string(encoding) == "deflate" ? deflated : "as sent"});
  }
  HttpClient off(TransportSettings::VerificationOff());
  const std::string url = "http://" + server.endpoint() + "/";
  for (const char* encoding : {"deflate", "aws-chunked", "x-custom"}) {
    auto answer = off.Send(GetRequest(url));
    ASSERT_TRUE(answer) << encoding;
    EXPECT_EQ(Body(*answer), std::string(encoding) == "deflate" ? deflated : "as sent") << encoding;
    EXPECT_EQ(*transport::FindHeader(answer->headers(), "Content-Encoding"), encoding);
    EXPECT_NE(transport::FindHeader(answer->headers(), "Content-Length"), nullptr) << encoding;
  }
}

}  // namespace
}  // namespace s3timer::test_support

namespace s3timer::test_support {
namespace {

// The proxy variables as a lookup, as the process environment would give them.
transport::EnvLookup Environment(std::map<std::string, std::string> vars) {
  auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
  return [shared](const char* name) -> const char* {
    auto it = shared->find(name);
    return it == shared->end() ? nullptr : it->second.c_str();
  };
}

TEST(Proxies, TheDefaultTransportUsesTheEnvironmentsProxyExceptWhereExempted) {
  TestServer origin;
  origin.SetHandler([](const RecordedRequest&) { return Reply{.status = 200, .body = "ok"}; });
  ForwardProxy proxy;
  proxy.Alias("s3.test", "127.0.0.1");
  const std::string named = "http://s3.test:" + std::to_string(origin.port()) + "/";

  TransportSettings through = TransportSettings::Default();
  through.proxy_environment = Environment({{"HTTP_PROXY", proxy.url()}});
  HttpClient http(through);
  auto answer = http.Send(GetRequest(named));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(Body(*answer), "ok");
  // Loopback targets always go direct.
  ASSERT_TRUE(http.Send(GetRequest("http://" + origin.endpoint() + "/direct")));
  ASSERT_EQ(proxy.RequestLines().size(), 1u);
  EXPECT_EQ(proxy.RequestLines()[0], "GET " + named + " HTTP/1.1");

  // Named by NO_PROXY: tried directly, and the made-up name does not resolve.
  TransportSettings exempt = TransportSettings::Default();
  exempt.proxy_environment = Environment({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "s3.test"}});
  HttpClient direct(exempt);
  EXPECT_FALSE(direct.Send(GetRequest(named)));
  EXPECT_EQ(proxy.RequestLines().size(), 1u);

  // The verification-off transport reads no proxy at all.
  HttpClient off(TransportSettings::VerificationOff());
  EXPECT_FALSE(off.Send(GetRequest(named)));
  EXPECT_EQ(proxy.RequestLines().size(), 1u);
}

TEST(Proxies, AProxyNamedWithAUserGetsItsCredentialsOnEveryForwardedRequest) {
  TestServer origin;
  origin.SetHandler([](const RecordedRequest&) { return Reply{.status = 200, .body = "ok"}; });
  ForwardProxy proxy;
  proxy.Alias("s3.test", "127.0.0.1");
  const std::string address = proxy.url().substr(std::string("http://").size());
  TransportSettings through = TransportSettings::Default();
  // The password is percent-encoded in the value and sent decoded.
  through.proxy_environment = Environment({{"HTTP_PROXY", "http://u:p%40ss@" + address}});
  HttpClient http(through);
  const std::string named = "http://s3.test:" + std::to_string(origin.port()) + "/";
  for (int i = 0; i < 2; ++i) {
    auto answer = http.Send(GetRequest(named));
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(Body(*answer), "ok");
  }
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    ASSERT_NE(r.Header("Proxy-Authorization"), nullptr);
    EXPECT_EQ(*r.Header("Proxy-Authorization"), "Basic dTpwQHNz");  // u:p@ss
  }
}

// A tunnel's credentials come from libcurl, which is handed them apart from the URL: a password
// with an '@' of its own, which libcurl could not read inside the URL, reaches the proxy whole.
TEST(Proxies, ATunnelThroughAProxyNamedWithAUserCarriesItsCredentials) {
  ForwardProxy proxy;
  proxy.Alias("s3.test", "127.0.0.1");
  const std::string address = proxy.url().substr(std::string("http://").size());
  TransportSettings through = TransportSettings::Default();
  through.proxy_environment = Environment({{"HTTPS_PROXY", "http://u:p@ss@" + address}});
  HttpClient http(through);
  // Port 1 refuses the proxy's connection: the tunnel's refusal ends the request.
  EXPECT_FALSE(http.Send(GetRequest("https://s3.test:1/")));
  const auto requests = proxy.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests[0].request_line.starts_with("CONNECT s3.test:")) << requests[0].request_line;
  ASSERT_NE(requests[0].Header("Proxy-Authorization"), nullptr);
  EXPECT_EQ(*requests[0].Header("Proxy-Authorization"), "Basic dTpwQHNz");  // u:p@ss
}

TEST(Proxies, ACgiEnvironmentRefusesHttpProxy) {
  TransportSettings cgi = TransportSettings::Default();
  cgi.proxy_environment =
      Environment({{"HTTP_PROXY", "http://127.0.0.1:9"}, {"REQUEST_METHOD", "GET"}});
  HttpClient http(cgi);
  auto answer = http.Send(GetRequest("http://s3.test/"));
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), StartsWith("Get \"http://s3.test/\": refusing to use"));
}

TEST_F(Certificates, ACertificateDirectoryTakesThePlaceOfTheSystemsDirectories) {
  // A directory in the form the TLS library looks certificates up in: the CA under the hash of
  // its subject name.
  const std::string dir = certs_->dir + "/by-hash";
  mkdir(dir.c_str(), 0755);
  FILE* in = std::fopen(certs_->ca_file.c_str(), "r");
  ASSERT_NE(in, nullptr);
  X509* ca = PEM_read_X509(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  ASSERT_NE(ca, nullptr);
  char name[32];
  std::snprintf(name, sizeof name, "/%08lx.0", X509_subject_name_hash(ca));
  FILE* out = std::fopen((dir + name).c_str(), "w");
  ASSERT_NE(out, nullptr);
  PEM_write_X509(out, ca);
  std::fclose(out);
  X509_free(ca);

  TransportSettings with_dir = TransportSettings::Default();
  with_dir.ca_directories = "/nonexistent:" + dir;
  EXPECT_TRUE(Accepted(certs_->server_cert, certs_->server_key, with_dir));
  // The file stands in for the system's bundle; the directories still count.
  with_dir.extra_ca_file = certs_->dir + "/no-such-file.pem";
  EXPECT_TRUE(Accepted(certs_->server_cert, certs_->server_key, with_dir));
}

TEST_F(Certificates, HttpsGoesThroughAConnectTunnelAndChecksTheNameAskedFor) {
  ForwardProxy proxy;
  proxy.Alias(kWrongCertName, "127.0.0.1");
  TransportSettings t = TransportSettings::Default();
  t.extra_ca_file = certs_->ca_file;
  t.proxy_environment = Environment({{"HTTPS_PROXY", proxy.url()}});
  HttpClient http(t);
  auto via_tunnel = [&](const std::string& cert, const std::string& key) {
    TestServer origin(TestServer::Options{.tls = true, .cert_file = cert, .key_file = key});
    origin.Push(Reply{.status = 200, .body = "secret"});
    auto answer = http.Send(GetRequest("https://" + std::string(kWrongCertName) + ":" +
                                       std::to_string(origin.port()) + "/"));
    return answer ? Body(*answer) : answer.error().text();
  };
  EXPECT_EQ(via_tunnel(certs_->wrong_name_cert, certs_->wrong_name_key), "secret");
  // The same name reaching a server whose certificate is for localhost is refused.
  EXPECT_NE(via_tunnel(certs_->server_cert, certs_->server_key), "secret");
  const auto lines = proxy.RequestLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind(std::string("CONNECT ") + kWrongCertName + ":", 0), 0u);
}

// A proxy reached over TLS has its certificate checked by libcurl apart from the target's, with
// options of its own: it is held to the same roots and the same rule for its names.
TEST_F(Certificates, AnHttpsProxysCertificateIsCheckedAsTheTargetsIs) {
  auto via_proxy = [](const std::string& cert, const std::string& key) {
    // The scripted server stands in for the proxy: it gets the absolute-form request of a plain
    // target and answers it.
    TestServer proxy(TestServer::Options{.tls = true, .cert_file = cert, .key_file = key});
    proxy.Push(Reply{.status = 200, .body = "forwarded"});
    TransportSettings t = TransportSettings::Default();
    t.extra_ca_file = certs_->ca_file;
    t.proxy_environment = Environment({{"HTTP_PROXY", "https://" + proxy.endpoint()}});
    HttpClient http(t);
    auto answer = http.Send(GetRequest("http://s3.test/"));
    return answer ? Body(*answer) : answer.error().text();
  };
  EXPECT_EQ(via_proxy(certs_->server_cert, certs_->server_key), "forwarded");
  EXPECT_EQ(via_proxy(certs_->common_name_only_cert, certs_->common_name_only_key),
            std::string("Get \"http://s3.test/\"") + kCommonNameOnly);
  EXPECT_THAT(via_proxy(certs_->self_signed_cert, certs_->self_signed_key),
              EndsWith(": SSL certificate problem: self-signed certificate"));
}

}  // namespace
}  // namespace s3timer::test_support
