// What the client knows of the public cloud services it handles in their own way (Amazon S3,
// Google Cloud Storage, Alibaba Cloud OSS), read from an endpoint host: one classification of
// the host that forming and the driver's set-up and endpoint check all read, the region an
// Amazon S3 host names, and the dual-stack host of a region.
//
// Every function looks at the host text exactly as it stands, port included, so a service host
// given with an explicit port matches nothing. All are pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "objectstore/credentials.h"

namespace s3timer::objectstore {

enum class Provider { kOther, kAmazon, kGoogle, kAlibabaOss };

// How requests to an endpoint differ from those to any other S3-compatible store.
struct ProviderTraits {
  Provider provider = Provider::kOther;
  // Bucket requests name the bucket in the host (virtual-host style) where the bucket allows it.
  bool virtual_host = false;
  // Even a request addressed as configured (the region lookup) names the bucket in the host.
  bool virtual_host_as_configured = false;
  // Requests go to the dual-stack host of the region they are signed for, not to the host as
  // configured (Amazon S3 except its FIPS hosts, which requests keep).
  bool dual_stack = false;
  // The signature the service takes, whatever type the credentials carry.
  std::optional<SignatureType> signature;
};

ProviderTraits ClassifyHost(std::string_view host);

// A host inside a service's domain that is not a host the service is reached at: the service's
// name as the user reads it and its canonical endpoint host.
struct MisnamedService {
  std::string_view service;
  std::string_view canonical_host;
};
std::optional<MisnamedService> FindMisnamedService(std::string_view host);

// The region an Amazon S3 host names, or "" when it names none (not an Amazon S3 host, the
// us-east-1 external host, a load balancer, a host with a port).
std::string RegionFromHost(std::string_view host);

// The dual-stack Amazon S3 host of a region; a region the table lacks gets us-east-1's host.
std::string_view DualStackHost(std::string_view region);

}  // namespace s3timer::objectstore
