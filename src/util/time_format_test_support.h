// What the time format's tests reach beyond its header.
#pragma once

#include <string_view>

#include "util/error.h"
#include "util/time_format.h"

namespace s3timer::util::test_support {

// ParseRfc3339's reading of every form, without the shortcut it takes for the common one, so
// that a test can hold the two equal.
Result<NanoTime> ParseRfc3339General(std::string_view text);

}  // namespace s3timer::util::test_support
