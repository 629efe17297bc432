#include "report/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace s3timer::report {

namespace {

std::unexpected<OpenFailure> NotRegular(mode_t mode) {
  const std::string_view kind = S_ISFIFO(mode)   ? "a FIFO, "
                                : S_ISCHR(mode)  ? "a character device, "
                                : S_ISBLK(mode)  ? "a block device, "
                                : S_ISSOCK(mode) ? "a socket, "
                                : S_ISDIR(mode)  ? "a directory, "
                                                 : "";
  return std::unexpected(OpenFailure{.error = 0, .what = std::string(kind) + "not a regular file"});
}

std::unexpected<OpenFailure> CannotOpen(int error) {
  return std::unexpected(
      OpenFailure{.error = error, .what = std::string("cannot open: ") + std::strerror(error)});
}

}  // namespace

std::expected<int, OpenFailure> OpenRegularFile(const std::string& path) {
  // Looked at before it is opened, so that no device is ever opened.
  struct stat found {};
  if (stat(path.c_str(), &found) != 0) return CannotOpen(errno);
  if (!S_ISREG(found.st_mode)) return NotRegular(found.st_mode);
  // Should a FIFO or a terminal take the name's place in between, O_NONBLOCK and O_NOCTTY keep
  // the open from waiting for a writer or taking the terminal, and the second look refuses it.
  // On a regular file O_NONBLOCK changes nothing of how it reads.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return CannotOpen(errno);
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    const int error = errno;
    close(fd);
    return CannotOpen(error);
  }
  if (!S_ISREG(opened.st_mode)) {
    close(fd);
    return NotRegular(opened.st_mode);
  }
  return fd;
}

}  // namespace s3timer::report
