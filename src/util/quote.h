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

// A name that came from outside (a file's name, a host read from a record, an argument) as a
// report shows it wherever it stands: in its tables and markup and on an error line. Written as
// \xNN, byte by byte: the control bytes (0x00-0x1f, 0x7f), bytes that are not valid UTF-8, and
// the bytes of the C1 controls (U+0080-U+009F, which a terminal may obey) and of U+FFFE and
// U+FFFF (which XML 1.0 has no way to carry). Everything else stays, backslashes included, so
// that a name shows as it was typed; what this writes, it leaves as it is.
std::string DisplayName(std::string_view name);

}  // namespace s3timer::util
