// The request path against the scripted server: which answers are retried, how long the waits
// are, the region-error rule, the region lookup and the texts of the failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "objectstore/client.h"
#include "objectstore/client_test_support.h"
#include "objectstore/object_reader.h"
#include "support/test_client.h"
#include "support/test_server.h"

namespace s3timer::test_support {
namespace {

using objectstore::test_support::ClientTestPeer;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using ::testing::HasSubstr;

constexpr char kBucket[] = "run-bucket";

// Time that moves only when the schedule sleeps, so the waits can be read back exactly.
struct FakeTime {
  // Held by both clock callbacks while they touch now and waits. The tests read waits without it,
  // once the client call has returned.
  std::mutex mu;
  std::chrono::steady_clock::time_point now{};
  std::vector<nanoseconds> waits;
};

// A client wired to its own scripted server and to fake time. The clock callbacks capture this, so
// a Fixture must stay at one address for as long as its client lives.
struct Fixture {
  // An empty region leaves the client to find regions out by itself. A named one is used for
  // signing as it is and switches the region-error rule off.
  explicit Fixture(std::string region = "")
      : client(TestClient(server.endpoint(), {.region = std::move(region)})) {
    objectstore::ScheduleClock clock;
    clock.now = [this] {
      std::lock_guard lock(time.mu);
      return time.now;
    };
    clock.sleep_until = [this](std::chrono::steady_clock::time_point t) {
      std::lock_guard lock(time.mu);
      // The wait is measured before the time moves. With now at 0 and t at 150 ms, the list gains
      // 150 ms and now becomes 150 ms; a deadline already past would be recorded as zero or less,
      // and the max keeps time from running backwards.
      time.waits.push_back(t - time.now);
      time.now = std::max(time.now, t);
    };
    ClientTestPeer::set_schedule_clock(*client, clock);
  }

  // The region the request was signed for, from its credential scope.
  static std::string SignedRegion(const RecordedRequest& r) {
    // The scope reads KEY/DATE/us-east-1/s3/aws4_request. The inner find stops at the slash after
    // the key, the outer one at the slash after the date, and the region runs from there to the
    // next slash. This relies on an access key without a slash; a request with no Authorization
    // header gives an empty string.
    const std::string* auth = r.Header("Authorization");
    if (auth == nullptr) return "";
    const size_t start = auth->find('/', auth->find('/') + 1) + 1;
    return auth->substr(start, auth->find('/', start) - start);
  }

  // The order of these members matters. The client is built from the running server's endpoint, so
  // the server comes first; being last, the client is destroyed before the time its clock
  // callbacks use.
  TestServer server;
  FakeTime time;
  std::unique_ptr<objectstore::Client> client;
};

Reply Status(int status, std::string body = "") {
  return Reply{.status = status, .body = std::move(body)};
}

TEST(Retries, AnAnswerRefusedEveryTimeIsTriedTenTimesWithBoundedWaits) {
  Fixture f;
  f.server.SetHandler([](const RecordedRequest&) { return Status(503); });
  auto listed = f.client->ListBuckets();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "503 Service Unavailable");
  EXPECT_EQ(f.server.Requests().size(), 10u);
  // A wait follows every attempt, the tenth included.
  ASSERT_EQ(f.time.waits.size(), 10u);
  // The upper bound doubles from 200 ms to 400 and 800; the next doubling would be 1600, but from
  // the fourth wait on the limit is 1000 ms. Only bounds are checked, so a wait may be anything
  // above zero up to its cap.
  const milliseconds caps[] = {milliseconds(200), milliseconds(400), milliseconds(800)};
  for (size_t i = 0; i < f.time.waits.size(); ++i) {
    EXPECT_GT(f.time.waits[i].count(), 0);
    EXPECT_LE(f.time.waits[i], i < 3 ? caps[i] : milliseconds(1000)) << "wait " << i;
  }
}

TEST(Retries, ARetriedAnswerThenSuccess) {
  Fixture f;
  f.server.Push(Status(503));
  f.server.Push(Status(200, "<ListAllMyBucketsResult/>"));
  EXPECT_TRUE(f.client->ListBuckets());
  EXPECT_EQ(f.server.Requests().size(), 2u);
  // Every attempt is formed and signed anew on the kept connection.
  EXPECT_EQ(f.server.ConnectionsAccepted(), 1);
}

// One answer given to every attempt of a deletion, with the number of requests it must lead to and
// the exact error text the caller must see.
struct OutcomeCase {
  const char* name;
  Reply reply;
  size_t requests;
  std::string text;
};

// GoogleTest finds this overload through the namespace of the type and prints the case's name in
// its messages instead of the raw bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class Outcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcome, OfAnObjectDeletion) {
  const OutcomeCase& c = GetParam();
  Fixture f;
  // With the bucket's region already in memory no lookup goes out, so the request count below is
  // the count of deletion attempts alone.
  ClientTestPeer::region_memory(*f.client).Set(kBucket, "us-east-1");
  f.server.SetHandler([&c](const RecordedRequest&) { return c.reply; });
  auto removed = f.client->RemoveObject(kBucket, "element3");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), c.text);
  EXPECT_EQ(f.server.Requests().size(), c.requests);
}

// The expected text is 1024 x's and "...", which shows that the surrounding white space goes
// before the cut. Cutting first would leave 500 spaces and only 524 x's.
const std::string kLongText = std::string(500, ' ') + std::string(2000, 'x') + "\n";

// The error code counts as well as the status: SlowDown makes a 400 worth ten attempts. The 200
// ends after one request because the request path takes it as a success, while a deletion still
// reports it as an error; the other tests let deletions succeed with 204.
INSTANTIATE_TEST_SUITE_P(
    Table, Outcome,
    ::testing::Values(
        OutcomeCase{"NotFoundIsNotRetried", Status(404), 1, "The specified key does not exist."},
        OutcomeCase{"PlainTextServerErrorIsRetriedAndCut", Status(500, kLongText), 10,
                    std::string(1024, 'x') + "..."},
        OutcomeCase{"RetryableCodeWithAnOrdinaryStatus",
                    Status(400, "<Error><Code>SlowDown</Code><Message>slow down</Message></Error>"),
                    10, "slow down"},
        OutcomeCase{"TooManyRequests", Status(429), 10, "429 Too Many Requests"},
        OutcomeCase{"BareGatewayTimeout", Status(504), 10, "504 Gateway Timeout"},
        OutcomeCase{"AcceptedByTheRequestPathRefusedByTheOperation", Status(200), 1, "200 OK"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Retries, AConnectionClosedWithoutAnswerReadsAsClosedByTheForeignHost) {
  Fixture f;
  // The server records each request before it drops the connection, so all ten attempts can be
  // counted although none was answered.
  f.server.SetHandler([](const RecordedRequest&) { return Reply{.no_answer = true}; });
  auto listed = f.client->ListBuckets();
  ASSERT_FALSE(listed);
  const std::string url = "http://" + f.server.endpoint() + "/";
  EXPECT_EQ(listed.error().text(),
            "Get \"" + url + "\": Connection closed by foreign host " + url + ". Retry again.");
  EXPECT_EQ(f.server.Requests().size(), 10u);
}

TEST(Retries, ARefusedConnectionIsTriedTenTimes) {
  // Nothing is expected to listen on port 1 of the loopback address, so every connection is
  // refused. With no server to record requests, the attempts are counted by their waits, one after
  // each attempt.
  auto client = TestClient("127.0.0.1:1");
  int waits = 0;
  objectstore::ScheduleClock clock;
  clock.sleep_until = [&waits](std::chrono::steady_clock::time_point) { ++waits; };
  ClientTestPeer::set_schedule_clock(*client, clock);
  auto listed = client->ListBuckets();
  ASSERT_FALSE(listed);
  // Only the start is compared, since the words after the URL belong to the connection failure
  // itself.
  EXPECT_THAT(listed.error().text(), ::testing::StartsWith("Get \"http://127.0.0.1:1/\": "));
  EXPECT_EQ(waits, 10);
}

TEST(RegionErrors, ABucketListingRefusedWithARegionIsSignedOnceMoreForIt) {
  Fixture f;
  // Both requests get the same refusal. The first is signed for the default us-east-1, the second
  // for the region in the header, and the second refusal is final, which keeps a server that
  // always refuses from causing a loop.
  f.server.SetHandler([](const RecordedRequest&) {
    return Reply{.status = 403,
                 .headers = {{"x-amz-bucket-region", "us-west-2"}},
                 .body = "<Error><Code>AccessDenied</Code><Message>no</Message></Error>"};
  });
  auto listed = f.client->ListBuckets();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "no");
  const auto r = f.server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(Fixture::SignedRegion(r[0]), "us-east-1");
  EXPECT_EQ(Fixture::SignedRegion(r[1]), "us-west-2");
}

TEST(RegionErrors, AMalformedAuthorizationReplacesTheBucketsRegion) {
  Fixture f;
  // The remembered region is deliberately not the one the server will name. It spares the lookup,
  // so r[0] is the first deletion and r[1] the one signed anew.
  ClientTestPeer::region_memory(*f.client).Set(kBucket, "us-east-1");
  f.server.Push(Reply{.status = 400,
                      .body = "<Error><Code>AuthorizationHeaderMalformed</Code><Region>eu-central-1"
                              "</Region></Error>"});
  f.server.Push(Status(204));
  ASSERT_TRUE(f.client->RemoveObject(kBucket, "element1"));
  const auto r = f.server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(Fixture::SignedRegion(r[1]), "eu-central-1");
  EXPECT_EQ(ClientTestPeer::region_memory(*f.client).Get(kBucket), "eu-central-1");
}

TEST(RegionErrors, NoRegionNamedEndsTheRequestAndAClientRegionTurnsTheRuleOff) {
  Fixture f;
  f.server.SetHandler([](const RecordedRequest&) {
    // A bare 503 would be tried ten times. The AccessDenied code makes this a region error
    // instead, and that takes precedence over the retryable status.
    return Status(503, "<Error><Code>AccessDenied</Code></Error>");
  });
  auto listed = f.client->ListBuckets();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "Access Denied.");
  EXPECT_EQ(f.server.Requests().size(), 1u) << "a region error without a region is final";

  // The answer names us-west-2, which a client without a region would follow. This one was given
  // eu-west-3, so it sends one request, signed for its own region, and fails.
  Fixture fixed("eu-west-3");
  fixed.server.SetHandler([](const RecordedRequest&) {
    return Reply{.status = 403,
                 .headers = {{"x-amz-bucket-region", "us-west-2"}},
                 .body = "<Error><Code>AccessDenied</Code></Error>"};
  });
  EXPECT_FALSE(fixed.client->ListBuckets());
  const auto r = fixed.server.Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Fixture::SignedRegion(r[0]), "eu-west-3");
}

// An answer to the region lookup, and the region that both later deletions must be signed for and
// that the client must remember.
struct LookupCase {
  const char* name;
  Reply answer;
  std::string region;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, AnUnknownBucketsRegionIsAskedForOnceAndRemembered) {
  const LookupCase& c = GetParam();
  Fixture f;
  // The queued answer goes to the lookup, which is the first request; the handler then serves the
  // two deletions. Three requests in all mean that the second deletion used the remembered region.
  f.server.Push(c.answer);
  f.server.SetHandler([](const RecordedRequest&) { return Status(204); });
  ASSERT_TRUE(f.client->RemoveObject(kBucket, "a"));
  ASSERT_TRUE(f.client->RemoveObject(kBucket, "b"));
  const auto r = f.server.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].target, std::string("/") + kBucket + "/?location=");
  // The lookup has to be signed before the region is known, so it goes out for us-east-1 whatever
  // the answer turns out to be.
  EXPECT_EQ(Fixture::SignedRegion(r[0]), "us-east-1");
  // This is the SHA-256 of empty input: the lookup carries no body, and its hash header says so.
  EXPECT_EQ(*r[0].Header("X-Amz-Content-Sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Fixture::SignedRegion(r[1]), c.region);
  EXPECT_EQ(Fixture::SignedRegion(r[2]), c.region);
  EXPECT_EQ(ClientTestPeer::region_memory(*f.client).Get(kBucket), c.region);
}

// A refused lookup can still settle the region: a 403 yields the region of its header, or
// us-east-1 when it names none. An empty constraint also means us-east-1, and the old value EU is
// turned into eu-west-1 before it is used or remembered.
INSTANTIATE_TEST_SUITE_P(
    Answers, Lookup,
    ::testing::Values(LookupCase{"Named",
                                 Status(200, "<LocationConstraint>ap-south-1</LocationConstraint>"),
                                 "ap-south-1"},
                      LookupCase{"Empty", Status(200, "<LocationConstraint/>"), "us-east-1"},
                      LookupCase{"EuMeansIreland",
                                 Status(200, "<LocationConstraint>EU</LocationConstraint>"),
                                 "eu-west-1"},
                      LookupCase{"AccessDeniedWithRegionHeader",
                                 Reply{.status = 403,
                                       .headers = {{"x-amz-bucket-region", "eu-west-2"}},
                                       .body = "<Error><Code>AccessDenied</Code></Error>"},
                                 "eu-west-2"},
                      LookupCase{"AccessDeniedWithoutRegion", Status(403), "us-east-1"},
                      LookupCase{"NotImplementedBySnowball",
                                 Reply{.status = 501,
                                       .headers = {{"Server", "AmazonSnowball"}},
                                       .body = "<Error><Code>NotImplemented</Code></Error>"},
                                 "snowball"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailedLookupCase {
  const char* name;
  Reply answer;
  std::string text;  // "@" stands for the lookup's URL
};

void PrintTo(const FailedLookupCase& c, std::ostream* os) { *os << c.name; }

class FailedLookup : public ::testing::TestWithParam<FailedLookupCase> {};

TEST_P(FailedLookup, IsTheRequestsErrorAndLeavesNoRegionBehind) {
  const FailedLookupCase& c = GetParam();
  Fixture f;
  f.server.Push(c.answer);
  // A deletion would succeed here if one were sent, so the failure and the single request together
  // show that the call stopped at the lookup.
  f.server.SetHandler([](const RecordedRequest&) { return Status(204); });
  auto removed = f.client->RemoveObject(kBucket, "a");
  ASSERT_FALSE(removed);
  std::string text = c.text;
  // The URL contains the endpoint of the running server, which the table cannot know, so it is
  // filled in here. A text without "@" is compared unchanged.
  if (const size_t at = text.find('@'); at != std::string::npos) {
    text.replace(at, 1, "http://" + f.server.endpoint() + "/" + kBucket + "/?location=");
  }
  EXPECT_EQ(removed.error().text(), text);
  EXPECT_EQ(f.server.Requests().size(), 1u);
  EXPECT_FALSE(ClientTestPeer::region_memory(*f.client).Get(kBucket));
}

// A bare 404 is worded for the bucket here, whereas the same status on an object deletion speaks
// of the key. A body that breaks off is an error: no region is taken from the part that arrived.
INSTANTIATE_TEST_SUITE_P(
    Answers, FailedLookup,
    ::testing::Values(
        FailedLookupCase{"NoSuchBucket", Status(404), "The specified bucket does not exist."},
        // Only a Snowball device answers the lookup NotImplemented and means its own region.
        FailedLookupCase{"NotImplementedElsewhere",
                         Reply{.status = 501,
                               .headers = {{"Server", "AmazonS3"}},
                               .body = "<Error><Code>NotImplemented</Code><Message>not here"
                                       "</Message></Error>"},
                         "not here"},
        FailedLookupCase{"BodyCut",
                         Reply{.status = 200,
                               .body = "<LocationConstraint>ap-south-1</LocationConstraint>",
                               .cut_after = 21},
                         "unexpected EOF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lookup, IsSentOnceWithNoWaitAndItsFailureInTheTransportsWords) {
  Fixture f;
  // The same dropped connection on the retried path reads "Connection closed by foreign host". The
  // lookup bypasses that path, so the plain EOF comes through.
  f.server.Push(Reply{.no_answer = true});
  auto removed = f.client->RemoveObject(kBucket, "a");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(),
            "Get \"http://" + f.server.endpoint() + "/" + kBucket + "/?location=\": EOF");
  // The failed lookup left nothing in memory, so the second removal asks again. Its 503 would earn
  // ten attempts elsewhere; here it ends the call, and the schedule never sleeps.
  f.server.Push(Status(503));
  EXPECT_FALSE(f.client->RemoveObject(kBucket, "a"));
  EXPECT_EQ(f.server.Requests().size(), 2u) << "neither lookup is tried again";
  EXPECT_TRUE(f.time.waits.empty());
}

TEST(Lookup, ARegionWithALineBreakNeverReachesTheWire) {
  Fixture f;
  // The character references decode to a carriage return and a line feed, so the region would put
  // a line break into the credential scope of the Authorization header. The deletion is refused
  // before it is sent, and the error names the header.
  f.server.Push(Status(200, "<LocationConstraint>x&#13;&#10;X-Injected: 1</LocationConstraint>"));
  f.server.SetHandler([](const RecordedRequest&) { return Status(204); });
  auto removed = f.client->RemoveObject(kBucket, "a");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "Delete \"http://" + f.server.endpoint() + "/" + kBucket +
                                        "/a\": invalid header field value for \"Authorization\"");
  EXPECT_EQ(f.server.Requests().size(), 1u) << "only the lookup went out";
}

TEST(Creation, ARegionNamedInAMalformedAuthorizationGetsOneMoreCreation) {
  Fixture f;
  const Reply malformed{.status = 400,
                        .body =
                            "<Error><Code>AuthorizationHeaderMalformed</Code><Region>"
                            "eu-central-1</Region></Error>"};
  f.server.Push(malformed);
  // The second creation meets the same refusal. If the region rule applied more than once, a third
  // request would follow, which the count below rules out.
  f.server.Push(malformed);
  auto made = f.client->MakeBucket(kBucket, "", false);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "The authorization header is malformed; the region is wrong.");
  const auto r = f.server.Requests();
  ASSERT_EQ(r.size(), 2u) << "one second creation, no third";
  EXPECT_EQ(r[0].body, "");
  EXPECT_EQ(*r[0].Header("Content-Length"), "0");
  // The corrected region has to appear twice in the second creation: in the signature and in the
  // body, as the location constraint. The first creation, made without a region, had an empty
  // body.
  EXPECT_EQ(r[1].body,
            "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<LocationConstraint>eu-central-1</LocationConstraint></CreateBucketConfiguration>");
  EXPECT_NE(r[1].Header("Content-Md5"), nullptr);
  EXPECT_EQ(Fixture::SignedRegion(r[1]), "eu-central-1");
  // A region learned from a refusal is not kept when the creation fails, since no bucket was made
  // there.
  EXPECT_FALSE(ClientTestPeer::region_memory(*f.client).Get(kBucket));
}

}  // namespace
}  // namespace s3timer::test_support
