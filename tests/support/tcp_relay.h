// A TCP relay on 127.0.0.1 that passes bytes to a target unchanged and counts the connections it
// accepts: it shows how many connections a client opened to a real server.
//
// Thread-safety: connections() may be read from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace s3timer::test_support {

class TcpRelay {
 public:
  TcpRelay(std::string target_host, int target_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(listener_.port()); }
  int connections() const { return connections_.load(); }

 private:
  void Relay(int client);

  std::string target_host_;
  int target_port_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> relays_;  // touched by the listener's thread only until it stops
  std::vector<int> sockets_;         // likewise
  LoopbackListener listener_;        // last: stopped first
};

}  // namespace s3timer::test_support
