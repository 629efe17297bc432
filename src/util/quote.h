// The quoted form in which failure texts show a URL or a value: double quotes around the text,
// with backslash escapes for quotes, backslashes, control bytes, bytes that are not valid UTF-8
// and characters that are not printable. Printable characters, non-ASCII ones included, stay.
#pragma once

#include <string>
#include <string_view>

namespace s3timer::util {

std::string Quote(std::string_view text);

}  // namespace s3timer::util
