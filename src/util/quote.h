// The quoted form in which failure texts show a URL or a value: double quotes around the text,
// with backslash escapes for quotes, backslashes, control bytes, bytes that are not valid UTF-8
// and characters that are not printable. Printable characters, non-ASCII ones included, stay.
#pragma once

#include <string>
#include <string_view>

namespace s3timer::util {

std::string Quote(std::string_view text);

// A text that came from the server (a service error's code or message, a reason phrase, a header
// value) as an error text shows it where it stands unquoted: every control byte, tab and line
// feed included, as \xNN, and the rest as it is. Our own texts may span lines; a server's bytes
// must not start a line of their own, which would read as a fatal line of ours, nor drive the
// terminal.
std::string ServerText(std::string_view text);

}  // namespace s3timer::util
