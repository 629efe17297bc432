// Writing a whole text to a descriptor, as the report's outputs are written: with write(2) alone,
// so that what was written is on its way the moment the call returns.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace s3timer::report {

// Hands all of `text` to fd, again after an interrupted or short write; 0, or the errno of the
// write that failed.
inline int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace s3timer::report
