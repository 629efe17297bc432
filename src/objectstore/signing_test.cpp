#include "objectstore/signing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "objectstore/signing_test_support.h"

namespace s3timer::objectstore {
namespace {

using namespace std::chrono_literals;
using transport::Request;
using namespace test_support;

// A Signer that reuses derived keys must sign exactly as a fresh one, whatever the order.
TEST(SigningTest, CachedKeysMatchFreshDerivation) {
  struct Case {
    std::string secret, region;
    WallClock::time_point when;
  } cases[] = {
      {kCreds.secret_access_key, "us-east-1", kExampleTime},
      {kCreds.secret_access_key, "eu-west-1", kExampleTime},
      {kCreds.secret_access_key, "us-east-1", kExampleTime + 24h},
      {"other-secret", "us-east-1", kExampleTime},
      {kCreds.secret_access_key, "eu-west-1", kExampleTime},
      {kCreds.secret_access_key, "ap-south-1", kExampleTime},
      {kCreds.secret_access_key, "us-east-1", kExampleTime},
  };
  Signer shared;
  for (const auto& c : cases) {
    Credentials creds = kCreds;
    creds.secret_access_key = c.secret;
    Request a = MakeRequest("GET", "h", "/");
    Request b = a;
    shared.SignV4(a, creds, c.region, c.when);
    Signer fresh;
    fresh.SignV4(b, creds, c.region, c.when);
    EXPECT_EQ(HeaderOrEmpty(a, "Authorization"), HeaderOrEmpty(b, "Authorization"))
        << c.secret << " " << c.region;
  }
}

}  // namespace
}  // namespace s3timer::objectstore
