// Listening on 127.0.0.1 at a port the system picks, for the test servers.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace s3timer::test_support {

// Returns the listening descriptor and sets `port`, or returns -1 (errno tells why).
int ListenOnLoopback(int backlog, int& port);

// A listener whose own thread hands each accepted connection to `on_accept`, until Stop() (or
// destruction): the listener is then shut down and its thread joined, so no call of `on_accept`
// is running or still to come once Stop() returns.
class LoopbackListener {
 public:
  LoopbackListener() = default;
  ~LoopbackListener() { Stop(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // False (errno tells why) when it cannot listen; nothing is started then.
  bool Start(int backlog, std::function<void(int fd)> on_accept);
  void Stop();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace s3timer::test_support
