// The idle connections of one transport, kept for reuse by later requests.
//
// A connection is handed back once its answer has been read to the end and it may carry another
// request. Limits: so many per target and in all (beyond them the least recently used is
// closed), and an idle limit after which a connection is closed rather than reused. Before a
// connection is handed out it is checked: one the server closed, or that received bytes while
// idle, is closed instead.
//
// Thread-compatible, as the HTTP client that owns it is: one thread uses it.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "transport/connection.h"

namespace s3timer::transport {

class ConnectionPool {
 public:
  using Now = Connection::Clock::time_point (*)();
  // Limits of zero mean none. `now` is the clock the idle limit is counted on.
  ConnectionPool(size_t per_target, size_t total, std::chrono::seconds idle_limit, Now now)
      : per_target_(per_target), total_(total), idle_limit_(idle_limit), now_(now) {}

  // The most recently used idle connection to `key` that is still fit for a request; null when
  // there is none.
  std::unique_ptr<Connection> Take(const ConnectionKey& key);
  // Keeps the connection as idle from now on.
  void Put(std::unique_ptr<Connection> connection);

  // The idle connections kept.
  size_t idle_count() const { return idle_.size(); }

 private:
  bool Expired(const Connection& c, Connection::Clock::time_point now) const {
    return idle_limit_.count() > 0 && now - c.idle_since > idle_limit_;
  }

  const size_t per_target_;
  const size_t total_;
  const std::chrono::seconds idle_limit_;
  const Now now_;
  std::vector<std::unique_ptr<Connection>> idle_;  // least recently used first
};

}  // namespace s3timer::transport
