#include "objectstore/endpoints.h"

#include <array>
#include <optional>
#include <utility>

namespace s3timer::objectstore {

namespace {

constexpr std::string_view kAmazonGlobalHost = "s3.amazonaws.com";
constexpr std::string_view kAmazonUsEast1ExternalHost = "s3-external-1.amazonaws.com";
constexpr std::string_view kGoogleHost = "storage.googleapis.com";

// Amazon S3 in AWS GovCloud (US-West): the standard host, the FIPS host, the FIPS dual-stack
// host and the older hyphenated FIPS host.
constexpr std::string_view kAmazonGovCloudUsWestHost = "s3.us-gov-west-1.amazonaws.com";
constexpr std::string_view kAmazonGovCloudUsWestFipsHost = "s3-fips.us-gov-west-1.amazonaws.com";
constexpr std::string_view kAmazonGovCloudUsWestFipsDualStackHost =
    "s3-fips.dualstack.us-gov-west-1.amazonaws.com";
constexpr std::string_view kAmazonGovCloudUsWestFipsLegacyHost =
    "s3-fips-us-gov-west-1.amazonaws.com";
constexpr std::string_view kAmazonGovCloudUsWestRegion = "us-gov-west-1";

// A host that contains this lies inside Amazon S3's service domain.
constexpr std::string_view kAmazonS3DomainMarker = ".s3.amazonaws.com";
// A host that contains this lies inside Google's API domain.
constexpr std::string_view kGoogleApiDomain = ".googleapis.com";
// Public domain of Alibaba Cloud OSS endpoints.
constexpr std::string_view kAlibabaOssDomain = "aliyuncs.com";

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

// The region label an Amazon S3 host carries; empty when it carries none.
std::string_view RegionOfHost(std::string_view host) {
  if (host == kAmazonUsEast1ExternalHost) return {};
  if (IsGovCloudUsWestHost(host)) return kAmazonGovCloudUsWestRegion;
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
    return *label;
  }
  return {};
}

// The global host, the us-east-1 external host, or any host a region is derived from.
bool IsAmazonHost(std::string_view host) {
  return host == kAmazonGlobalHost || host == kAmazonUsEast1ExternalHost ||
         !RegionOfHost(host).empty();
}

bool IsAmazonFipsHost(std::string_view host) {
  for (std::string_view fips : kFipsHosts) {
    if (host == fips) return true;
  }
  return false;
}

}  // namespace

ProviderTraits ClassifyHost(std::string_view host) {
  if (IsAmazonHost(host)) {
    return {.provider = Provider::kAmazon,
            .virtual_host = true,
            .virtual_host_as_configured = false,
            .dual_stack = !IsAmazonFipsHost(host),
            .signature = SignatureType::kV4};
  }
  if (host == kGoogleHost) {
    return {.provider = Provider::kGoogle,
            .virtual_host = true,
            .virtual_host_as_configured = false,
            .dual_stack = false,
            .signature = SignatureType::kV2};
  }
  if (host.ends_with(kAlibabaOssDomain)) {
    return {.provider = Provider::kAlibabaOss,
            .virtual_host = true,
            .virtual_host_as_configured = true,
            .dual_stack = false,
            .signature = std::nullopt};
  }
  return {};
}

std::optional<MisnamedService> FindMisnamedService(std::string_view host) {
  if (host.find(kAmazonS3DomainMarker) != std::string_view::npos && !IsAmazonHost(host)) {
    return MisnamedService{.service = "Amazon S3", .canonical_host = kAmazonGlobalHost};
  }
  if (host.find(kGoogleApiDomain) != std::string_view::npos && host != kGoogleHost) {
    return MisnamedService{.service = "Google Cloud Storage", .canonical_host = kGoogleHost};
  }
  return std::nullopt;
}

std::string RegionFromHost(std::string_view host) { return std::string(RegionOfHost(host)); }

std::string_view DualStackHost(std::string_view region) {
  for (const auto& [name, host] : kDualStackHosts) {
    if (name == region) return host;
  }
  return kDualStackHosts[0].second;
}

}  // namespace s3timer::objectstore
