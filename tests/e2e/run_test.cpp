// Whole runs of the benchmark against a real S3 server: the local gateway that the test fixture
// starts (its address and keys come in the file named by S3TIMER_GATEWAY_ENV).
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/settings.h"
#include "objectstore/client.h"
#include "objectstore/listing.h"
#include "support/gateway_env.h"
#include "support/run_binary.h"
#include "support/tcp_relay.h"

namespace s3timer::test_support {
namespace {

// Runs the benchmark binary against a live gateway and checks its outcome from outside, through a
// client of the test's own. SetUp loads the gateway's values into a map that the helpers share:
// one turns them into the environment of a benchmark run, another into a client that talks to the
// gateway directly. The paging test starts no benchmark and drives the client library alone.
class GatewayRun : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway_ = GatewayEnv();
    // A skip in SetUp also keeps the test body from running, so the at() lookups below never meet
    // an empty map.
    if (gateway_.empty()) GTEST_SKIP() << "S3TIMER_GATEWAY_ENV names no gateway";
  }

  RunOptions Options() const {
    RunOptions options;
    options.env["ENDPOINT"] = gateway_.at("ENDPOINT");
    options.env["AWS_ACCESS_KEY_ID"] = gateway_.at("AWS_ACCESS_KEY_ID");
    options.env["AWS_SECRET_ACCESS_KEY"] = gateway_.at("AWS_SECRET_ACCESS_KEY");
    return options;
  }

  std::unique_ptr<objectstore::Client> Client() const {
    auto url = driver::CheckEndpoint(gateway_.at("ENDPOINT"), false);
    objectstore::ClientSettings settings;
    settings.endpoint = *url;
    return std::make_unique<objectstore::Client>(
        settings,
        objectstore::Credentials{gateway_.at("AWS_ACCESS_KEY_ID"),
                                 gateway_.at("AWS_SECRET_ACCESS_KEY"), "",
                                 objectstore::SignatureType::kV4},
        transport::TransportSettings::Default(), 1);
  }

  std::set<std::string> Buckets() const {
    auto listed = Client()->ListBuckets();
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // one. A failed listing marks the test failed and yields an empty set.
    EXPECT_TRUE(listed) << listed.error().text();
    std::set<std::string> names;
    if (listed) {
      for (const auto& b : *listed) names.insert(b.name);
    }
    return names;
  }

  std::map<std::string, std::string> gateway_;
};

TEST_F(GatewayRun, CompleteRunOnOneConnectionLeavesNoBucket) {
  // Taken before the run, so buckets already on the gateway do not count as left behind.
  const std::set<std::string> before = Buckets();
  const std::string endpoint = gateway_.at("ENDPOINT");
  // Only the benchmark goes through the relay. Buckets() connects to the gateway itself, so its
  // connections stay out of the count.
  TcpRelay relay("127.0.0.1", EndpointPort(endpoint));
  RunOptions options = Options();
  options.env["ENDPOINT"] = relay.endpoint();
  ExpectCompleteRun(RunS3timer(options));
  EXPECT_EQ(relay.connections(), 1);
  EXPECT_EQ(Buckets(), before);
}

TEST_F(GatewayRun, CompleteRunOverHttpsTrustingTheGatewayThroughSslCertFile) {
  RunOptions options = Options();
  options.env["ENDPOINT"] = gateway_.at("TLS_ENDPOINT");
  options.env["SSL"] = "";
  options.env["SSL_CERT_FILE"] = gateway_.at("CA_FILE");
  ExpectCompleteRun(RunS3timer(options));
}

TEST_F(GatewayRun, CompleteRunOverHttpsWithoutVerification) {
  RunOptions options = Options();
  options.env["ENDPOINT"] = gateway_.at("TLS_ENDPOINT");
  options.env["SSL"] = "false";
  options.env["SSL_INSECURE"] = "";
  ExpectCompleteRun(RunS3timer(options));
}

TEST_F(GatewayRun, ListingPagesWithContinuationTokens) {
  auto client = Client();
  // The process id keeps test processes running at the same time on one machine from sharing a
  // bucket.
  const std::string bucket = "paging-" + std::to_string(getpid());
  ASSERT_TRUE(client->MakeBucket(bucket, "", false));
  std::vector<std::string> names;
  for (int i = 0; i < 25; ++i) {
    char name[16];
    // Two digits make the listing's byte order match the order of creation: unpadded, k10 would
    // sort before k2. Each name is also its object's three-byte body.
    std::snprintf(name, sizeof name, "k%02d", i);
    names.push_back(name);
    objectstore::MemoryBody body(name);
    ASSERT_TRUE(client->PutObject(bucket, name, body, 3, {}));
  }
  std::vector<std::string> listed;
  objectstore::EntryStream stream =
      client->ListObjects(bucket, {.recursive = true, .max_keys = 10});
  while (auto entry = stream.Next()) {
    ASSERT_FALSE(entry->error) << entry->error->text();
    listed.emplace_back(entry->object.key);
  }
  // EXPECT lets the cleanup below run after a mismatch. The objects go first, since S3 refuses to
  // remove a bucket that still holds any.
  EXPECT_EQ(listed, names);
  for (const std::string& name : names) ASSERT_TRUE(client->RemoveObject(bucket, name));
  ASSERT_TRUE(client->RemoveBucket(bucket));
}

TEST_F(GatewayRun, RefusedBucketCreationLeavesOnlyTheHeader) {
  RunOptions options = Options();
  // The key id stays valid, so the server finds the key and refuses the signature.
  options.env["AWS_SECRET_ACCESS_KEY"] = "not-the-secret";
  ExpectFailedRun(RunS3timer(options),
                  "The request signature we calculated does not match the signature you provided. "
                  "Check your key and signing method.");
}

TEST_F(GatewayRun, ClosedPipeEndsTheRunBySigpipe) {
  RunOptions options = Options();
  options.close_stdout_after_lines = 1;
  RunResult r = RunS3timer(options);
  EXPECT_EQ(r.signal, SIGPIPE) << "exit status " << r.exit_status << ": " << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace s3timer::test_support
