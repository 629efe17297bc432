// Classification of an endpoint host: whether it is one of the public cloud services the client
// handles in its own way (Amazon S3, Google Cloud Storage, Alibaba Cloud OSS), which region an
// Amazon S3 host names, and the dual-stack host of a region.
//
// Every function looks at the host text exactly as it stands, port included, so a service host
// given with an explicit port matches nothing. All are pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace s3timer::objectstore {

inline constexpr std::string_view kAmazonGlobalHost = "s3.amazonaws.com";
inline constexpr std::string_view kAmazonUsEast1ExternalHost = "s3-external-1.amazonaws.com";
inline constexpr std::string_view kGoogleHost = "storage.googleapis.com";

// Amazon S3 in AWS GovCloud (US-West): the standard host, the FIPS host, the FIPS dual-stack
// host and the older hyphenated FIPS host.
inline constexpr std::string_view kAmazonGovCloudUsWestHost = "s3.us-gov-west-1.amazonaws.com";
inline constexpr std::string_view kAmazonGovCloudUsWestFipsHost =
    "s3-fips.us-gov-west-1.amazonaws.com";
inline constexpr std::string_view kAmazonGovCloudUsWestFipsDualStackHost =
    "s3-fips.dualstack.us-gov-west-1.amazonaws.com";
inline constexpr std::string_view kAmazonGovCloudUsWestFipsLegacyHost =
    "s3-fips-us-gov-west-1.amazonaws.com";
inline constexpr std::string_view kAmazonGovCloudUsWestRegion = "us-gov-west-1";

// A host that contains this lies inside Amazon S3's service domain.
inline constexpr std::string_view kAmazonS3DomainMarker = ".s3.amazonaws.com";
// A host that contains this lies inside Google's API domain.
inline constexpr std::string_view kGoogleApiDomain = ".googleapis.com";
// Public domain of Alibaba Cloud OSS endpoints.
inline constexpr std::string_view kAlibabaOssDomain = "aliyuncs.com";

// The region an Amazon S3 host names, or "" when it names none (not an Amazon S3 host, the
// us-east-1 external host, a load balancer, a host with a port).
std::string RegionFromHost(std::string_view host);

// The global host, the us-east-1 external host, or any host a region is derived from.
bool IsAmazonEndpoint(std::string_view host);
bool IsGoogleEndpoint(std::string_view host);
bool IsAlibabaOssEndpoint(std::string_view host);
// One of Amazon S3's FIPS hosts, which requests keep instead of the regional dual-stack host.
bool IsAmazonFipsHost(std::string_view host);

// The dual-stack Amazon S3 host of a region; a region the table lacks gets us-east-1's host.
std::string_view DualStackHost(std::string_view region);

}  // namespace s3timer::objectstore
