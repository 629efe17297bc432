// The run bucket's name: a random (version 4) UUID in its canonical lower-case text, which
// always satisfies the bucket naming rules.
#pragma once

#include <array>
#include <string>

#include "util/error.h"

namespace s3timer::driver {

// The text form of 16 bytes made into a version 4 UUID (version and variant bits set).
std::string UuidText(std::array<unsigned char, 16> bytes);

// Draws the 16 bytes from the system's secure random source. The error is the source's own
// text when it fails or gives fewer bytes.
Result<std::string> DrawBucketName();

}  // namespace s3timer::driver
