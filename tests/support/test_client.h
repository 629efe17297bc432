// An object-store client for tests against the scripted server: plain HTTP to the given
// endpoint, fixed keys, and a retry schedule that waits no real time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "objectstore/client.h"

namespace s3timer::test_support {

struct TestClientOptions {
  bool secure = false;  // https, and the client's secure flag
  objectstore::Credentials keys{"AKID", "SECRET", "", objectstore::SignatureType::kV4};
  std::optional<objectstore::SignatureType> signature_override{};
  std::string region{};  // the client region; empty as without REGION
  transport::TransportSettings transport = transport::TransportSettings::Default();
};

std::unique_ptr<objectstore::Client> TestClient(const std::string& endpoint,
                                                TestClientOptions options = {});

}  // namespace s3timer::test_support
