// How configuration code reads the environment: through a look-up it is handed rather than
// getenv itself, so that tests can give it a table of their own.
#pragma once

#include <functional>

namespace s3timer::util {

// Looks a variable up the way std::getenv does: nullptr when it is unset.
using EnvLookup = std::function<const char*(const char*)>;

}  // namespace s3timer::util
