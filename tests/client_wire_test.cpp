// What the object-store client puts on the wire for each operation, and what it makes of the
// answers, against the scripted test server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "objectstore/client.h"
#include "objectstore/listing.h"
#include "objectstore/object_reader.h"
#include "support/test_client.h"
#include "support/test_server.h"
#include "support/tls_certs.h"

namespace s3timer::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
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

TEST(ClientWire, TheSevenOperationsSendExactlyTheirRequestsOnOneConnection) {
  TestServer server;
  ASSERT_TRUE(server.ok());
  server.Push(Ok());  // creation
  server.Push(
      Ok("<ListAllMyBucketsResult><Buckets><Bucket><Name>x</Name><CreationDate>"
         "2026-12-21T09:00:00.000Z</CreationDate></Bucket></Buckets>"
         "</ListAllMyBucketsResult>"));
  server.Push(Reply{.status = 200, .headers = {{"ETag", "\"e\""}}});
  server.Push(Ok(kObjectPage));
  server.Push(
      Reply{.status = 200,
            .headers = {{"Last-Modified", "Mon, 21 Dec 2026 09:00:00 GMT"}, {"ETag", "\"e\""}},
            .body = "0 hello world 0"});
  server.Push(Reply{.status = 204});
  server.Push(Reply{.status = 204});
  auto client = TestClient(server.endpoint(), {.keys = Keys()});

  ASSERT_TRUE(client->MakeBucket(kBucket, "", false));
  auto buckets = client->ListBuckets();
  ASSERT_TRUE(buckets) << buckets.error().text();
  ASSERT_EQ(buckets->size(), 1u);
  EXPECT_EQ((*buckets)[0].name, "x");
  const std::string content = "0 hello world 0";
  objectstore::MemoryBody body(content);
  auto put = client->PutObject(kBucket, "element0", body, 15, {"application/octet-stream"});
  ASSERT_TRUE(put) << put.error().text();
  EXPECT_EQ(put->etag, "e");
  auto stream = client->ListObjects(kBucket, {.recursive = true});
  auto entry = stream.Next();
  ASSERT_TRUE(entry && !entry->error);
  EXPECT_EQ(entry->object.key, "element0");
  EXPECT_EQ(entry->object.etag, "abc");
  EXPECT_FALSE(stream.Next());
  auto reader = client->GetObject(kBucket, "element0");
  ASSERT_TRUE(reader);
  char buffer[8192];
  objectstore::ReadOutcome read = reader->Read(buffer);
  EXPECT_EQ(std::string(buffer, read.bytes), content);
  EXPECT_TRUE(read.end_of_data);
  EXPECT_FALSE(read.error);
  read = reader->Read(buffer);
  EXPECT_EQ(read.bytes, 0u);
  EXPECT_TRUE(read.end_of_data);
  ASSERT_TRUE(client->RemoveObject(kBucket, "element0"));
  ASSERT_TRUE(client->RemoveBucket(kBucket));

  const std::vector<RecordedRequest> r = server.Requests();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
  const std::string b = std::string("/") + kBucket + "/";
  const std::set<std::string> signed_bodiless = {"Host", "User-Agent", "X-Amz-Content-Sha256",
                                                 "X-Amz-Date", "Authorization"};
  struct Expected {
    std::string method, target;
    std::set<std::string> headers;
  };
  std::set<std::string> creation = signed_bodiless;
  creation.insert("Content-Length");
  const std::set<std::string> upload = {"Host",
                                        "User-Agent",
                                        "Content-Type",
                                        "Content-Length",
                                        "X-Amz-Content-Sha256",
                                        "X-Amz-Date",
                                        "X-Amz-Decoded-Content-Length",
                                        "Authorization"};
  const Expected expected[] = {
      {"PUT", b, creation},
      {"GET", "/", signed_bodiless},
      {"PUT", b + "element0", upload},
      {"GET",
       b + "?delimiter=&encoding-type=url&fetch-owner=true&list-type=2&prefix=", signed_bodiless},
      {"GET", b + "element0", signed_bodiless},
      {"DELETE", b + "element0", signed_bodiless},
      {"DELETE", b, signed_bodiless},
  };
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(r[i].raw);
    EXPECT_EQ(r[i].method, expected[i].method);
    EXPECT_EQ(r[i].target, expected[i].target);
    EXPECT_EQ(HeaderNames(r[i]), expected[i].headers);
    EXPECT_EQ(*r[i].Header("Host"), server.endpoint());
    EXPECT_THAT(*r[i].Header("User-Agent"), StartsWith("s3timer ("));
    EXPECT_THAT(*r[i].Header("Authorization"),
                StartsWith("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/"));
    EXPECT_THAT(*r[i].Header("Authorization"), HasSubstr("/us-east-1/s3/aws4_request"));
  }
  EXPECT_EQ(*r[0].Header("Content-Length"), "0");
  EXPECT_EQ(*r[0].Header("X-Amz-Content-Sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(r[0].body, "");
  EXPECT_EQ(*r[1].Header("X-Amz-Content-Sha256"), kEmptySha);
  EXPECT_THAT(*r[1].Header("Authorization"),
              HasSubstr(", SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature="));

  const RecordedRequest& put_request = r[2];
  EXPECT_EQ(*put_request.Header("Content-Length"), "187");
  EXPECT_EQ(*put_request.Header("X-Amz-Decoded-Content-Length"), "15");
  EXPECT_EQ(*put_request.Header("X-Amz-Content-Sha256"), "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
  EXPECT_EQ(*put_request.Header("Content-Type"), "application/octet-stream");
  EXPECT_THAT(*put_request.Header("Authorization"),
              HasSubstr(",SignedHeaders=host;x-amz-content-sha256;x-amz-date;"
                        "x-amz-decoded-content-length,Signature="));
  ASSERT_EQ(put_request.body.size(), 187u);
  EXPECT_THAT(put_request.body, StartsWith("f;chunk-signature="));
  EXPECT_NE(put_request.body.find("\r\n0 hello world 0\r\n0;chunk-signature="), std::string::npos);
  EXPECT_THAT(put_request.body, ::testing::EndsWith("\r\n\r\n"));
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
  char dir_template[] = "/tmp/s3timer-certs-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  auto certs = MakeTestCerts(dir_template);
  ASSERT_TRUE(certs) << certs.error().text();
  TestServer server(TestServer::Options{
      .tls = true, .cert_file = certs->server_cert, .key_file = certs->server_key});
  ASSERT_TRUE(server.ok());
  server.Push(Reply{.status = 200});
  transport::TransportSettings transport = transport::TransportSettings::Default();
  transport.extra_ca_file = certs->ca_file;
  auto client =
      TestClient(server.endpoint(), {.secure = true, .keys = Keys(), .transport = transport});
  client->region_memory().Set(kBucket, "us-east-1");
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
  client->region_memory().Set(kBucket, "us-east-1");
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
  client->region_memory().Set(kBucket, "us-east-1");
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
}  // namespace s3timer::testing
