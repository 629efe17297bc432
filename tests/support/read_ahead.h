// Reading a connection message by message: what arrived beyond the message being parsed is kept
// for the next one. Subclasses say where more bytes come from.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace s3timer::test_support {

class ReadAhead {
 public:
  virtual ~ReadAhead() = default;

  // Appends whatever arrives next; false at end of stream or on error.
  virtual bool ReadMore() = 0;

  // Takes bytes up to and including the first `delim`; false if the stream ends before it.
  bool TakeThrough(std::string_view delim, std::string& out) {
    size_t searched = 0;
    for (;;) {
      const size_t at = pending_.find(delim, searched);
      if (at != std::string::npos) {
        out.assign(pending_, 0, at + delim.size());
        pending_.erase(0, at + delim.size());
        return true;
      }
      searched = pending_.size() >= delim.size() ? pending_.size() - delim.size() + 1 : 0;
      if (!ReadMore()) return false;
    }
  }

  // Takes the next n bytes; false if the stream ends before them.
  bool TakeExactly(size_t n, std::string& out) {
    while (pending_.size() < n) {
      if (!ReadMore()) return false;
    }
    out.assign(pending_, 0, n);
    pending_.erase(0, n);
    return true;
  }

 protected:
  // ReadMore() from a plain socket.
  bool Receive(int fd) {
    char buf[16384];
    ssize_t n;
    do {
      n = ::recv(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }

  std::string pending_;
};

}  // namespace s3timer::test_support
