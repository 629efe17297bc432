// What the end-to-end tests share: the local gateway's address and keys.
#pragma once

#include <map>
#include <string>

#include "support/run_binary.h"

namespace s3timer::test_support {

// The variables of the file named by S3TIMER_GATEWAY_ENV (ENDPOINT, the keys, TLS_ENDPOINT,
// CA_FILE); empty when no gateway was started for the tests.
std::map<std::string, std::string> GatewayEnv();

// The port of a "host:port" endpoint.
int EndpointPort(const std::string& endpoint);

}  // namespace s3timer::test_support
