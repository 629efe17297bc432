// What the client's tests reach beyond its operations: the region each bucket is remembered in,
// the settings as the run has them now (a followed redirect changes the endpoint), and the clock
// the retries wait on, which a test replaces to take the waits without sleeping.
#pragma once

#include <utility>

#include "objectstore/client.h"
#include "objectstore/forming.h"
#include "objectstore/region_memory.h"
#include "objectstore/retry_policy.h"

namespace s3timer::objectstore::test_support {

class ClientTestPeer {
 public:
  static RegionMemory& region_memory(Client& client) { return client.executor_.region_memory(); }
  static const ClientSettings& settings(const Client& client) {
    return client.executor_.settings();
  }
  static void set_schedule_clock(Client& client, ScheduleClock clock) {
    client.executor_.schedule_clock_ = std::move(clock);
  }
};

}  // namespace s3timer::objectstore::test_support
