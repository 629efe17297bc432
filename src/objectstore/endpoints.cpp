#include "objectstore/endpoints.h"

#include <array>
#include <optional>
#include <utility>

namespace s3timer::objectstore {

namespace {

constexpr std::string_view kAmazonDomain = ".amazonaws.com";
constexpr std::string_view kAmazonChinaDomain = ".amazonaws.com.cn";

// The region label of a host of the form prefix + label + suffix, where the label is one
// non-empty DNS label (no dots).
std::optional<std::string_view> RegionLabel(std::string_view host, std::string_view prefix,
                                            std::string_view suffix) {
  if (host.size() <= prefix.size() + suffix.size()) return std::nullopt;
  if (!host.starts_with(prefix) || !host.ends_with(suffix)) return std::nullopt;
  std::string_view label = host.substr(prefix.size(), host.size() - prefix.size() - suffix.size());
  if (label.find('.') != std::string_view::npos) return std::nullopt;
  return label;
}

bool IsGovCloudUsWestHost(std::string_view host) {
  return host == kAmazonGovCloudUsWestHost || host == kAmazonGovCloudUsWestFipsHost ||
         host == kAmazonGovCloudUsWestFipsDualStackHost ||
         host == kAmazonGovCloudUsWestFipsLegacyHost;
}

// Elastic Load Balancing names such as name-1234.us-west-2.elb.amazonaws.com say nothing about
// the region of the buckets behind them.
bool IsLoadBalancerHost(std::string_view host) {
  return host.ends_with(".elb.amazonaws.com") || host.ends_with(".elb.amazonaws.com.cn");
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kDualStackHosts = {{
    {"us-east-1", "s3.dualstack.us-east-1.amazonaws.com"},
    {"us-east-2", "s3.dualstack.us-east-2.amazonaws.com"},
    {"us-west-2", "s3.dualstack.us-west-2.amazonaws.com"},
    {"us-west-1", "s3.dualstack.us-west-1.amazonaws.com"},
    {"ca-central-1", "s3.dualstack.ca-central-1.amazonaws.com"},
    {"eu-west-1", "s3.dualstack.eu-west-1.amazonaws.com"},
    {"eu-west-2", "s3.dualstack.eu-west-2.amazonaws.com"},
    {"eu-west-3", "s3.dualstack.eu-west-3.amazonaws.com"},
    {"eu-central-1", "s3.dualstack.eu-central-1.amazonaws.com"},
    {"eu-north-1", "s3.dualstack.eu-north-1.amazonaws.com"},
    {"eu-south-1", "s3.dualstack.eu-south-1.amazonaws.com"},
    {"ap-east-1", "s3.dualstack.ap-east-1.amazonaws.com"},
    {"ap-south-1", "s3.dualstack.ap-south-1.amazonaws.com"},
    {"ap-southeast-1", "s3.dualstack.ap-southeast-1.amazonaws.com"},
    {"ap-southeast-2", "s3.dualstack.ap-southeast-2.amazonaws.com"},
    {"ap-northeast-1", "s3.dualstack.ap-northeast-1.amazonaws.com"},
    {"ap-northeast-2", "s3.dualstack.ap-northeast-2.amazonaws.com"},
    {"ap-northeast-3", "s3.dualstack.ap-northeast-3.amazonaws.com"},
    {"af-south-1", "s3.dualstack.af-south-1.amazonaws.com"},
    {"me-south-1", "s3.dualstack.me-south-1.amazonaws.com"},
    {"sa-east-1", "s3.dualstack.sa-east-1.amazonaws.com"},
    {"us-gov-west-1", "s3.dualstack.us-gov-west-1.amazonaws.com"},
    {"us-gov-east-1", "s3.dualstack.us-gov-east-1.amazonaws.com"},
    {"cn-north-1", "s3.dualstack.cn-north-1.amazonaws.com.cn"},
    {"cn-northwest-1", "s3.dualstack.cn-northwest-1.amazonaws.com.cn"},
}};

constexpr std::array<std::string_view, 11> kFipsHosts = {
    "s3-fips.us-east-1.amazonaws.com",
    "s3-fips.us-east-2.amazonaws.com",
    "s3-fips.us-west-1.amazonaws.com",
    "s3-fips.us-west-2.amazonaws.com",
    "s3-fips.dualstack.us-east-1.amazonaws.com",
    "s3-fips.dualstack.us-east-2.amazonaws.com",
    "s3-fips.dualstack.us-west-1.amazonaws.com",
    "s3-fips.dualstack.us-west-2.amazonaws.com",
    kAmazonGovCloudUsWestFipsHost,
    kAmazonGovCloudUsWestFipsDualStackHost,
    kAmazonGovCloudUsWestFipsLegacyHost,
};

}  // namespace

std::string RegionFromHost(std::string_view host) {
  if (host == kAmazonUsEast1ExternalHost) return {};
  if (IsGovCloudUsWestHost(host)) return std::string(kAmazonGovCloudUsWestRegion);
  if (IsLoadBalancerHost(host)) return {};
  // The order matters where forms overlap: "s3.dualstack.x" would otherwise read as a dotted
  // host, and the FIPS forms come before the hyphenated one, which they also start like.
  static constexpr std::pair<std::string_view, std::string_view> kForms[] = {
      {"s3.dualstack.", kAmazonDomain}, {"s3-fips.dualstack.", kAmazonDomain},
      {"s3-fips.", kAmazonDomain},      {"s3-", kAmazonDomain},
      {"s3.", kAmazonChinaDomain},      {"s3.dualstack.", kAmazonChinaDomain},
      {"s3.", kAmazonDomain},
  };
  for (const auto& [prefix, suffix] : kForms) {
    auto label = RegionLabel(host, prefix, suffix);
    if (!label) continue;
    // China regions all start with "cn"; any other label under the China domain is no S3 host.
    if (suffix == kAmazonChinaDomain && !label->starts_with("cn")) continue;
    return std::string(*label);
  }
  return {};
}

bool IsAmazonEndpoint(std::string_view host) {
  return host == kAmazonGlobalHost || host == kAmazonUsEast1ExternalHost ||
         !RegionFromHost(host).empty();
}

bool IsGoogleEndpoint(std::string_view host) { return host == kGoogleHost; }

bool IsAlibabaOssEndpoint(std::string_view host) { return host.ends_with(kAlibabaOssDomain); }

bool IsAmazonFipsHost(std::string_view host) {
  for (std::string_view fips : kFipsHosts) {
    if (host == fips) return true;
  }
  return false;
}

std::string_view DualStackHost(std::string_view region) {
  for (const auto& [name, host] : kDualStackHosts) {
    if (name == region) return host;
  }
  return kDualStackHosts[0].second;
}

}  // namespace s3timer::objectstore
