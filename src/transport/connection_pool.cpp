/*
 * Returned connections are appended to idle_, so its order is the order of return: Take searches
 * from the back for the newest match, Put evicts from the front.
 */
#include "transport/connection_pool.h"

namespace s3timer::transport {

std::unique_ptr<Connection> ConnectionPool::Take(const ConnectionKey& key) {
  std::unique_ptr<Connection> found;
  const auto now = now_();
  // Going backwards keeps i valid, as an erase shifts only entries already visited; the walk
  // continues past a match to drop expired ones.
  for (size_t i = idle_.size(); i-- > 0;) {
    if (Expired(*idle_[i], now)) {
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (!found && idle_[i]->key() == key) {
      found = std::move(idle_[i]);
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (found && !found->StillIdle()) found.reset();
  return found;
}

void ConnectionPool::Put(std::unique_ptr<Connection> connection) {
  connection->idle_since = now_();
  const ConnectionKey& key = connection->key();
  if (per_target_ > 0) {
    size_t same = 0;
    for (const auto& c : idle_) same += c->key() == key ? 1 : 0;
    // After an erase i stays put, because the next entry has moved into its place.
    for (size_t i = 0; same >= per_target_ && i < idle_.size();) {
      if (idle_[i]->key() == key) {
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
        --same;
      } else {
        ++i;
      }
    }
  }
  if (total_ > 0 && idle_.size() >= total_) {
    // The + 1 makes room for the newcomer: with total_ 8 and 8 kept, one goes.
    const size_t drop = idle_.size() - total_ + 1;
    idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  idle_.push_back(std::move(connection));
}

}  // namespace s3timer::transport
