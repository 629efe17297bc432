// Setting up the run's one object-store client from the settings. Sends nothing: an endpoint
// that is down or unknown passes here and fails at the first request.
#pragma once

#include <memory>

#include "driver/settings.h"
#include "objectstore/client.h"
#include "util/error.h"

namespace s3timer::driver {

// Fails only in the endpoint check, with the text the user reads behind "failed connect".
Result<std::unique_ptr<objectstore::Client>> SetUpClient(const RunSettings& settings,
                                                         const EnvLookup& env);

}  // namespace s3timer::driver
