// The checks that bucket names, object names and listing prefixes pass before any request naming
// them is sent. Each returns a plain error with the text the user reads.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <string_view>

#include "util/error.h"

namespace s3timer::objectstore {

// The form a new bucket's name must have: lower-case letters, digits, dots and hyphens.
Status CheckBucketNameStrict(std::string_view name);
// The form accepted for an existing bucket: also upper case, underscores and colons, which
// buckets made long ago may carry.
Status CheckBucketNameRelaxed(std::string_view name);
// Not blank, at most 1024 bytes, valid UTF-8.
Status CheckObjectName(std::string_view name);
// The object-name length and UTF-8 rules only: an empty prefix is allowed.
Status CheckPrefix(std::string_view prefix);
// The checks of an object operation: the relaxed bucket-name form, then the object name.
Status CheckObjectTarget(std::string_view bucket, std::string_view object);

}  // namespace s3timer::objectstore
