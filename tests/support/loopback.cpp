#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace s3timer::test_support {

int ListenOnLoopback(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in addr lets the system choose; getsockname then reads the choice back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

bool LoopbackListener::Start(int backlog, std::function<void(int fd)> on_accept) {
  fd_ = ListenOnLoopback(backlog, port_);
  if (fd_ < 0) return false;
  thread_ = std::thread([this, on_accept = std::move(on_accept)] {
    for (;;) {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      on_accept(fd);
    }
  });
  return true;
}

void LoopbackListener::Stop() {
  if (fd_ < 0) return;
  // Set before the shutdown, so the woken loop sees it and returns. The descriptor is closed after
  // the join, or its number could be reused while accept4 still runs on it.
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);  // wakes accept()
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  fd_ = -1;
}

}  // namespace s3timer::test_support
