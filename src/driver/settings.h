// The run's settings as the environment gives them, and the check that turns the ENDPOINT value
// into the endpoint URL of the object-store client.
//
// Pure functions of their arguments; ReadSettings calls the lookup it is given, which for the
// process environment must not race with changes to the environment.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/env.h"
#include "util/error.h"
#include "util/url.h"

namespace s3timer::driver {

struct RunSettings {
  bool secure = false;    // SSL is present, whatever its value
  bool insecure = false;  // SSL_INSECURE is present, whatever its value
  std::string endpoint;   // ENDPOINT, empty when absent
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;  // REGION, empty when absent or empty
};

using util::EnvLookup;

// Reads SSL, AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, REGION, SSL_INSECURE and ENDPOINT, in this
// order. Values are taken byte for byte.
RunSettings ReadSettings(const EnvLookup& env);

// Checks the ENDPOINT value and yields the endpoint URL: scheme "https" when secure, else "http",
// the host with its port exactly as given, path "" or "/". On failure the error text is the one
// the user reads behind "failed connect".
Result<util::Url> CheckEndpoint(std::string_view endpoint, bool secure);

}  // namespace s3timer::driver
