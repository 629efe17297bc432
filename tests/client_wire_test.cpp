// What the object-store client puts on the wire for each operation, and what it makes of the
// answers, against the scripted test server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "objectstore/client.h"
#include "objectstore/client_test_support.h"
#include "objectstore/listing.h"
#include "objectstore/object_reader.h"
#include "support/test_client.h"
#include "support/test_server.h"
#include "support/tls_certs.h"

namespace s3timer::test_support {
namespace {

using objectstore::test_support::ClientTestPeer;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr char kBucket[] = "0cdfb751-c8bb-47a1-b03a-da4b7ce9e6d1";
constexpr char kEmptySha[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

objectstore::Credentials Keys() {
  return {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "",
          objectstore::SignatureType::kV4};
}

std::set<std::string> HeaderNames(const RecordedRequest& r) {
  std::set<std::string> names;
  for (const auto& [name, value] : r.headers) names.insert(name);
  return names;
}

Reply Ok(std::string body = "") { return Reply{.status = 200, .body = std::move(body)}; }

constexpr char kObjectPage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name>"
    "<Prefix></Prefix><KeyCount>1</KeyCount><MaxKeys>1000</MaxKeys><IsTruncated>false"
    "</IsTruncated><Contents><Key>element0</Key><LastModified>2026-12-21T09:00:00.000Z"
    "</LastModified><ETag>&quot;abc&quot;</ETag><Size>15</Size><StorageClass>STANDARD"
    "</StorageClass></Contents></ListBucketResult>";

// A header value a request must carry: the exact text, or what a matcher accepts.
using HeaderCheck = std::pair<std::string, ::testing::Matcher<const std::string&>>;

// The request a step must put on the wire.
struct ExpectedRequest {
  std::string method, target;
  std::set<std::string> header_names;  // exactly these, in any order
  std::vector<HeaderCheck> headers;    // and of their values, these
  ::testing::Matcher<const std::string&> body = ::testing::IsEmpty();  // as recorded
};

void ExpectRequest(const RecordedRequest& r, const ExpectedRequest& e) {
  EXPECT_EQ(r.method, e.method);
  EXPECT_EQ(r.target, e.target);
  EXPECT_EQ(HeaderNames(r), e.header_names);
  for (const auto& [name, matches] : e.headers) {
    const std::string* value = r.Header(name);
    if (value == nullptr) {
      ADD_FAILURE() << "no " << name << " header";
      continue;
    }
    EXPECT_THAT(*value, matches) << name;
  }
  EXPECT_THAT(r.body, e.body) << "body";
}

// What every request signed with Keys() carries, followed by a step's own header values.
std::vector<HeaderCheck> SignedWithKeys(const std::string& host,
                                        std::vector<HeaderCheck> own = {}) {
  std::vector<HeaderCheck> checks = {
      {"Host", host},
      {"User-Agent", StartsWith("s3timer (")},
      {"Authorization", StartsWith("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/")},
      {"Authorization", HasSubstr("/us-east-1/s3/aws4_request")},
  };
  checks.insert(checks.end(), std::make_move_iterator(own.begin()),
                std::make_move_iterator(own.end()));
  return checks;
}

// One exchange: the server's scripted reply, the request the client must send for it, and the
// operation that sends it, which checks what the operation returns.
struct WireStep {
  const char* name;
  Reply reply;
  ExpectedRequest request;
  std::function<void(objectstore::Client&)> run;
};

constexpr char kContent[] = "0 hello world 0";

TEST(ClientWire, TheSevenOperationsSendExactlyTheirRequestsOnOneConnection) {
  TestServer server;
  ASSERT_TRUE(server.ok());
  const std::string host = server.endpoint();
  const std::string b = std::string("/") + kBucket + "/";
  const std::set<std::string> bodiless = {"Host", "User-Agent", "X-Amz-Content-Sha256",
                                          "X-Amz-Date", "Authorization"};
  std::set<std::string> creation = bodiless;
  creation.insert("Content-Length");
  const std::set<std::string> upload = {"Host",
                                        "User-Agent",
                                        "Content-Type",
                                        "Content-Length",
                                        "X-Amz-Content-Sha256",
                                        "X-Amz-Date",
                                        "X-Amz-Decoded-Content-Length",
                                        "Authorization"};

  const WireStep steps[] = {
      {.name = "MakeBucket",
       .reply = Ok(),
       .request = {.method = "PUT",
                   .target = b,
                   .header_names = creation,
                   .headers = SignedWithKeys(host, {{"Content-Length", "0"},
                                                    {"X-Amz-Content-Sha256", "UNSIGNED-PAYLOAD"}})},
       .run = [](objectstore::Client& c) { ASSERT_TRUE(c.MakeBucket(kBucket, "", false)); }},
      {.name = "ListBuckets",
       .reply = Ok("<ListAllMyBucketsResult><Buckets><Bucket><Name>x</Name><CreationDate>"
                   "2026-12-21T09:00:00.000Z</CreationDate></Bucket></Buckets>"
                   "</ListAllMyBucketsResult>"),
       .request = {.method = "GET",
                   .target = "/",
                   .header_names = bodiless,
                   .headers = SignedWithKeys(
                       host, {{"X-Amz-Content-Sha256", kEmptySha},
                              {"Authorization",
                               HasSubstr(", SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                                         "Signature=")}})},
       .run =
           [](objectstore::Client& c) {
             auto buckets = c.ListBuckets();
             ASSERT_TRUE(buckets) << buckets.error().text();
             ASSERT_EQ(buckets->size(), 1u);
             EXPECT_EQ((*buckets)[0].name, "x");
           }},
      {.name = "PutObject",
       .reply = Reply{.status = 200, .headers = {{"ETag", "\"e\""}}},
       .request = {.method = "PUT",
                   .target = b + "element0",
                   .header_names = upload,
                   .headers = SignedWithKeys(
                       host, {{"Content-Length", "187"},
                              {"X-Amz-Decoded-Content-Length", "15"},
                              {"X-Amz-Content-Sha256", "STREAMING-AWS4-HMAC-SHA256-PAYLOAD"},
                              {"Content-Type", "application/octet-stream"},
                              {"Authorization",
                               HasSubstr(",SignedHeaders=host;x-amz-content-sha256;x-amz-date;"
                                         "x-amz-decoded-content-length,Signature=")}}),
                   .body = AllOf(SizeIs(187), StartsWith("f;chunk-signature="),
                                 HasSubstr("\r\n0 hello world 0\r\n0;chunk-signature="),
                                 EndsWith("\r\n\r\n"))},
       .run =
           [](objectstore::Client& c) {
             objectstore::MemoryBody body(kContent);
             auto put = c.PutObject(kBucket, "element0", body, 15, {"application/octet-stream"});
             ASSERT_TRUE(put) << put.error().text();
             EXPECT_EQ(put->etag, "e");
           }},
      {.name = "ListObjects",
       .reply = Ok(kObjectPage),
       .request = {.method = "GET",
                   .target =
                       b + "?delimiter=&encoding-type=url&fetch-owner=true&list-type=2&prefix=",
                   .header_names = bodiless,
                   .headers = SignedWithKeys(host)},
       .run =
           [](objectstore::Client& c) {
             auto stream = c.ListObjects(kBucket, {.recursive = true});
             auto entry = stream.Next();
             ASSERT_TRUE(entry && !entry->error);
             EXPECT_EQ(entry->object.key, "element0");
             EXPECT_EQ(entry->object.etag, "abc");
             EXPECT_FALSE(stream.Next());
           }},
      {.name = "GetObject",
       .reply =
           Reply{.status = 200,
                 .headers = {{"Last-Modified", "Mon, 21 Dec 2026 09:00:00 GMT"}, {"ETag", "\"e\""}},
                 .body = kContent},
       .request = {.method = "GET",
                   .target = b + "element0",
                   .header_names = bodiless,
                   .headers = SignedWithKeys(host)},
       .run =
           [](objectstore::Client& c) {
             auto reader = c.GetObject(kBucket, "element0");
             ASSERT_TRUE(reader);
             char buffer[8192];
             objectstore::ReadOutcome read = reader->Read(buffer);
             EXPECT_EQ(std::string(buffer, read.bytes), kContent);
             EXPECT_TRUE(read.end_of_data);
             EXPECT_FALSE(read.error);
             read = reader->Read(buffer);
             EXPECT_EQ(read.bytes, 0u);
             EXPECT_TRUE(read.end_of_data);
           }},
      {.name = "RemoveObject",
       .reply = Reply{.status = 204},
       .request = {.method = "DELETE",
                   .target = b + "element0",
                   .header_names = bodiless,
                   .headers = SignedWithKeys(host)},
       .run = [](objectstore::Client& c) { ASSERT_TRUE(c.RemoveObject(kBucket, "element0")); }},
      {.name = "RemoveBucket",
       .reply = Reply{.status = 204},
       .request = {.method = "DELETE",
                   .target = b,
                   .header_names = bodiless,
                   .headers = SignedWithKeys(host)},
       .run = [](objectstore::Client& c) { ASSERT_TRUE(c.RemoveBucket(kBucket)); }},
  };

  auto client = TestClient(host, {.keys = Keys()});
  for (size_t i = 0; i < std::size(steps); ++i) {
    const WireStep& step = steps[i];
    SCOPED_TRACE(std::string("step ") + std::to_string(i) + ": " + step.name);
    server.Push(step.reply);
    step.run(*client);
    const std::vector<RecordedRequest> r = server.Requests();
    ASSERT_EQ(r.size(), i + 1) << "the step sends one request";
    {
      SCOPED_TRACE("the request as sent:\n" + r[i].raw);
      ExpectRequest(r[i], step.request);
      EXPECT_EQ(r[i].connection, 0) << "every step on the first connection";
    }
    if (HasFatalFailure()) return;  // the operation failed: the steps after it would too
  }
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
}

TEST(ClientWire, AnonymousRequestsCarryNoSignature) {
  TestServer server;
  server.Push(Ok("<ListAllMyBucketsResult/>"));
  auto client = TestClient(server.endpoint(),
                           {.keys = {"only-the-id", "", "", objectstore::SignatureType::kV4}});
  ASSERT_TRUE(client->ListBuckets());
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(HeaderNames(r[0]), (std::set<std::string>{"Host", "User-Agent"}));
}

TEST(ClientWire, UploadOverHttpsIsNotStreamed) {
  const auto certs = TempTestCerts::Make();
  ASSERT_NE(certs, nullptr);
  TestServer server(TestServer::Options{
      .tls = true, .cert_file = certs->server_cert, .key_file = certs->server_key});
  ASSERT_TRUE(server.ok());
  server.Push(Reply{.status = 200});
  transport::TransportSettings transport = transport::TransportSettings::Default();
  transport.extra_ca_file = certs->ca_file;
  auto client =
      TestClient(server.endpoint(), {.secure = true, .keys = Keys(), .transport = transport});
  ClientTestPeer::region_memory(*client).Set(kBucket, "us-east-1");
  const std::string content = "0 hello world 0";
  objectstore::MemoryBody body(content);
  auto put = client->PutObject(kBucket, "element0", body, 15, {});
  ASSERT_TRUE(put) << put.error().text();
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(*r[0].Header("Content-Length"), "15");
  EXPECT_EQ(*r[0].Header("X-Amz-Content-Sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(*r[0].Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r[0].body, content);
  EXPECT_EQ(r[0].Header("X-Amz-Decoded-Content-Length"), nullptr);
}

// Refused answers as the user reads them: one row per behaviour.
struct RefusalCase {
  const char* name;
  Reply reply;
  bool object_request;  // a download (object name) rather than a bucket deletion
  std::string text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, BecomesTheServiceErrorText) {
  const RefusalCase& c = GetParam();
  TestServer server;
  server.Push(c.reply);
  auto client = TestClient(server.endpoint(), {.keys = Keys()});
  ClientTestPeer::region_memory(*client).Set(kBucket, "us-east-1");
  std::string text;
  if (c.object_request) {
    auto reader = client->GetObject(kBucket, "element7");
    ASSERT_TRUE(reader);
    char buffer[64];
    auto read = reader->Read(buffer);
    ASSERT_TRUE(read.error);
    text = read.error->text();
  } else {
    auto removed = client->RemoveBucket(kBucket);
    ASSERT_FALSE(removed);
    text = removed.error().text();
  }
  EXPECT_EQ(text, c.text);
  EXPECT_EQ(server.Requests().size(), 1u) << "refusals of this kind are not retried";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Refusal,
    ::testing::Values(
        RefusalCase{"MissingKey", Reply{.status = 404}, true, "The specified key does not exist."},
        RefusalCase{"MissingBucket", Reply{.status = 404}, false,
                    "The specified bucket does not exist."},
        RefusalCase{"DocumentMessage",
                    Reply{.status = 409,
                          .body = "<Error><Code>BucketNotEmpty</Code><Message>not empty, really"
                                  "</Message></Error>"},
                    false, "not empty, really"},
        RefusalCase{"StandardMessage",
                    Reply{.status = 403,
                          .body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>"
                                  "SignatureDoesNotMatch</Code><Message></Message></Error>"},
                    false,
                    "The request signature we calculated does not match the signature you "
                    "provided. Check your key and signing method."},
        RefusalCase{"DeletionAnswered200", Reply{.status = 200}, false, "200 OK"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientWire, ABodyCutShortReadsAsUnexpectedEof) {
  TestServer server;
  server.Push(Reply{
      .status = 200,
      .headers = {{"Content-Length", "17"}, {"Last-Modified", "Mon, 21 Dec 2026 09:00:00 GMT"}},
      .body = "0123456789abcdefg",
      .cut_after = 10});
  auto client = TestClient(server.endpoint(), {.keys = Keys()});
  ClientTestPeer::region_memory(*client).Set(kBucket, "us-east-1");
  auto reader = client->GetObject(kBucket, "element10");
  ASSERT_TRUE(reader);
  char buffer[8192];
  auto read = reader->Read(buffer);
  EXPECT_EQ(read.bytes, 10u);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->text(), "unexpected EOF");
  read = reader->Read(buffer);
  EXPECT_EQ(read.bytes, 0u);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->text(), "unexpected EOF");
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace s3timer::test_support
