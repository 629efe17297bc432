// Opening an input of the report's (a run's samples, a client's record): only a regular file is
// read. A FIFO would hold the report until some writer came, forever for one planted among a
// fleet's files; a device may never end, or act on being opened; a directory or a socket holds
// no run. Each is refused by what it is, before it is opened.
//
// Safe to call from any thread.
#pragma once

#include <expected>
#include <string>

namespace s3timer::report {

struct OpenFailure {
  int error = 0;     // the errno of the failed call; 0 for a file that is not a regular one
  std::string what;  // "cannot open: No such file or directory", "a FIFO, not a regular file"
};

// The descriptor of the regular file at `path`, open for reading; the caller closes it.
std::expected<int, OpenFailure> OpenRegularFile(const std::string& path);

}  // namespace s3timer::report
