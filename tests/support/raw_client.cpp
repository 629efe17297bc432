/*
 * Speaks to a local server over one blocking socket and hands back raw bytes. Fill() appends
 * whatever arrives to buffer_, and the readers take their share from its front, so bytes of a
 * following answer wait for the next call.
 */
#include "support/raw_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace s3timer::test_support {

RawClient::RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  timeval limit{.tv_sec = 20, .tv_usec = 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

RawClient::~RawClient() { ::close(fd_); }

void RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // ASSERT_GT records a failure and returns from Send() alone; the calling test goes on.
    ASSERT_GT(n, 0) << "send failed";
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string RawClient::ReadAnswer(bool head_request) {
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return Take(buffer_.size());
  }
  size_t length = 0;
  // The search matches this exact spelling, and at < end rejects a match in the body or in a later
  // answer. The 16 below skips "Content-Length: " itself. With end at 40 and a length of 6, total
  // is 40 + 4 + 6 = 50.
  const size_t at = buffer_.find("Content-Length: ");
  if (!head_request && at != std::string::npos && at < end) {
    length = std::strtoul(buffer_.c_str() + at + 16, nullptr, 10);
  }
  const size_t total = end + 4 + length;
  while (buffer_.size() < total && Fill()) {
  }
  return Take(std::min(total, buffer_.size()));
}

std::string RawClient::ReadToEnd() {
  while (Fill()) {
  }
  return std::exchange(buffer_, {});
}

bool RawClient::Fill() {
  char buf[4096];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  buffer_.append(buf, static_cast<size_t>(n));
  return true;
}

std::string RawClient::Take(size_t n) {
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

}  // namespace s3timer::test_support
