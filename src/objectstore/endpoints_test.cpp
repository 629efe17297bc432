/*
 * Checks what is read from the bare text of an endpoint host: the region it names, the service it
 * belongs to with that service's request traits, and the dual-stack host of a region. The
 * functions under test keep no state, so the rows are independent of each other. Many rows are
 * near misses, such as a port or an extra label, because matching is on exact text.
 */
#include "objectstore/endpoints.h"

#include <gtest/gtest.h>

#include <string>

namespace s3timer::objectstore {
namespace {

TEST(EndpointsTest, RegionFromHost) {
  // A region is what remains between a known prefix and suffix: "s3-us-west-2.amazonaws.com"
  // without "s3-" and ".amazonaws.com" leaves "us-west-2". Some hosts must be caught before that
  // step, or "s3-external-1" would give "external-1" and "s3-fips-us-gov-west-1" would give
  // "fips-us-gov-west-1". An empty label, as in "s3..amazonaws.com", or a dotted one, as in
  // "s3.x.y.amazonaws.com", names no region.
  const std::pair<std::string, std::string> cases[] = {
      {"s3.dualstack.eu-west-1.amazonaws.com", "eu-west-1"},
      {"s3-us-west-2.amazonaws.com", "us-west-2"},
      {"s3.cn-north-1.amazonaws.com.cn", "cn-north-1"},
      {"s3.dualstack.cn-northwest-1.amazonaws.com.cn", "cn-northwest-1"},
      {"s3.ap-south-1.amazonaws.com", "ap-south-1"},
      {"s3-fips.us-east-2.amazonaws.com", "us-east-2"},
      {"s3-fips.dualstack.us-west-1.amazonaws.com", "us-west-1"},
      {"s3.us-gov-west-1.amazonaws.com", "us-gov-west-1"},
      {"s3-fips.us-gov-west-1.amazonaws.com", "us-gov-west-1"},
      {"s3-fips.dualstack.us-gov-west-1.amazonaws.com", "us-gov-west-1"},
      {"s3-fips-us-gov-west-1.amazonaws.com", "us-gov-west-1"},
      // No region.
      {"s3-external-1.amazonaws.com", ""},
      {"s3.amazonaws.com", ""},
      {"s3.ap-south-1.amazonaws.com:443", ""},  // a port makes it no service host
      {"s3-us-west-2.amazonaws.com:9000", ""},
      {"my-lb-1234.us-west-2.elb.amazonaws.com", ""},
      {"s3.elb.amazonaws.com", ""},
      {"s3.elb.amazonaws.com.cn", ""},
      {"s3.us-east-1.amazonaws.com.cn", ""},  // China domain, no China region
      {"s3..amazonaws.com", ""},
      {"bucket.s3.us-east-1.amazonaws.com", ""},
      {"s3.x.y.amazonaws.com", ""},
      {"storage.googleapis.com", ""},
      {"localhost:9000", ""},
      {"", ""},
  };
  for (const auto& [host, region] : cases) EXPECT_EQ(RegionFromHost(host), region) << host;
}

TEST(EndpointsTest, ServiceClassification) {
  // The fips flag follows a fixed list of hosts, not the "s3-fips." prefix, so
  // "s3-fips.eu-west-1.amazonaws.com" counts as Amazon S3 with dual_stack set.
  const struct {
    std::string host;
    bool amazon, google, oss, fips;
  } cases[] = {
      {"s3.amazonaws.com", true, false, false, false},
      {"s3-external-1.amazonaws.com", true, false, false, false},
      {"s3.eu-west-1.amazonaws.com", true, false, false, false},
      {"s3-fips.us-west-2.amazonaws.com", true, false, false, true},
      {"s3-fips.dualstack.us-east-1.amazonaws.com", true, false, false, true},
      {"s3-fips-us-gov-west-1.amazonaws.com", true, false, false, true},
      {"s3-fips.dualstack.us-gov-west-1.amazonaws.com", true, false, false, true},
      {"s3-fips.us-gov-west-1.amazonaws.com", true, false, false, true},
      {"s3-fips.eu-west-1.amazonaws.com", true, false, false, false},
      {"s3.us-gov-west-1.amazonaws.com", true, false, false, false},
      {"s3.amazonaws.com:443", false, false, false, false},
      {"storage.googleapis.com", false, true, false, false},
      {"storage.googleapis.com:443", false, false, false, false},
      {"oss-cn-hangzhou.aliyuncs.com", false, false, true, false},
      {"localhost:9000", false, false, false, false},
  };
  for (const auto& c : cases) {
    const ProviderTraits traits = ClassifyHost(c.host);
    EXPECT_EQ(traits.provider == Provider::kAmazon, c.amazon) << c.host;
    EXPECT_EQ(traits.provider == Provider::kGoogle, c.google) << c.host;
    EXPECT_EQ(traits.provider == Provider::kAlibabaOss, c.oss) << c.host;
    // FIPS hosts are the Amazon S3 hosts that requests keep instead of the dual-stack host.
    EXPECT_EQ(traits.dual_stack, c.amazon && !c.fips) << c.host;
    EXPECT_EQ(traits.virtual_host, c.amazon || c.google || c.oss) << c.host;
    EXPECT_EQ(traits.virtual_host_as_configured, c.oss) << c.host;
    // The values are wrapped in std::optional because a bare enum value and std::nullopt share no
    // common type. An empty result leaves the choice to the credentials, as for Alibaba Cloud OSS.
    const std::optional<SignatureType> signature = c.amazon   ? std::optional(SignatureType::kV4)
                                                   : c.google ? std::optional(SignatureType::kV2)
                                                              : std::nullopt;
    EXPECT_EQ(traits.signature, signature) << c.host;
  }
}

TEST(EndpointsTest, DualStackHost) {
  EXPECT_EQ(DualStackHost("us-east-1"), "s3.dualstack.us-east-1.amazonaws.com");
  EXPECT_EQ(DualStackHost("ap-northeast-3"), "s3.dualstack.ap-northeast-3.amazonaws.com");
  EXPECT_EQ(DualStackHost("us-gov-east-1"), "s3.dualstack.us-gov-east-1.amazonaws.com");
  EXPECT_EQ(DualStackHost("cn-northwest-1"), "s3.dualstack.cn-northwest-1.amazonaws.com.cn");
  // An unknown or empty region falls back to the first row of the table, so us-east-1 has to stay
  // first there.
  EXPECT_EQ(DualStackHost("eu-central-2"), "s3.dualstack.us-east-1.amazonaws.com");
  EXPECT_EQ(DualStackHost(""), "s3.dualstack.us-east-1.amazonaws.com");
}

}  // namespace
}  // namespace s3timer::objectstore
