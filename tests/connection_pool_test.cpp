// The pool of idle connections, on real loopback connections: which one a request is handed, what
// the per-target and total caps evict, the idle limit, and a connection the server closed.
//
// Each row is a script over two targets, a and b (two listeners of their own); a connection is
// known by the label it was put with, and every take names the label it must hand out, or none.
#include "transport/connection_pool.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/loopback.h"
#include "transport/connection.h"

namespace s3timer::test_support {
namespace {

using transport::Connection;
using transport::ConnectionKey;
using transport::ConnectionPool;

// The pool's clock, moved only by the scripts.
Connection::Clock::time_point fake_now{};
Connection::Clock::time_point FakeNow() { return fake_now; }

struct Step {
  enum Op { kPut, kTake, kAdvance, kHangUp } op;
  char target = 'a';    // kPut, kTake
  std::string label{};  // kPut, kHangUp: the connection; kTake: the one expected, "" none
  int seconds = 0;      // kAdvance
};

Step Put(char target, std::string label) { return {Step::kPut, target, std::move(label)}; }
Step Take(char target, std::string want) { return {Step::kTake, target, std::move(want)}; }
Step Advance(int seconds) { return {Step::kAdvance, 'a', "", seconds}; }
// The server closes its end of the connection.
Step HangUp(std::string label) { return {Step::kHangUp, 'a', std::move(label)}; }

struct PoolCase {
  const char* name;
  size_t per_target, total;
  int idle_limit_seconds;
  std::vector<Step> steps;
  size_t idle_after;
};

void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.name; }

class Pool : public ::testing::TestWithParam<PoolCase> {
 protected:
  void SetUp() override {
    for (char t : {'a', 'b'}) {
      int port = 0;
      listeners_[t] = ListenOnLoopback(16, port);
      ASSERT_GE(listeners_[t], 0);
      keys_[t] = ConnectionKey{"http", "127.0.0.1:" + std::to_string(port), ""};
    }
  }
  void TearDown() override {
    for (auto& [label, fd] : accepted_) ::close(fd);
    for (auto& [t, fd] : listeners_) ::close(fd);
  }

  // A new connection to `target`, and the server's end of it.
  std::unique_ptr<Connection> Open(char target, const std::string& label) {
    auto opened = Connection::Open(keys_[target], transport::TransportSettings{}, nullptr);
    if (!opened) {
      ADD_FAILURE() << opened.error().cause;
      return nullptr;
    }
    accepted_[label] = ::accept(listeners_[target], nullptr, nullptr);
    EXPECT_GE(accepted_[label], 0);
    // The pool may have closed a connection at this address already: the label is the newest.
    std::erase_if(made_, [&](const auto& entry) { return entry.second == opened->get(); });
    made_[label] = opened->get();
    return std::move(*opened);
  }

  std::string LabelOf(const Connection* c) const {
    if (c == nullptr) return "";
    for (const auto& [label, made] : made_) {
      if (made == c) return label;
    }
    return "(unknown)";
  }

  std::map<char, int> listeners_;
  std::map<char, ConnectionKey> keys_;
  std::map<std::string, int> accepted_;
  std::map<std::string, const Connection*> made_;
};

TEST_P(Pool, HandsOutAndEvictsByItsRules) {
  const PoolCase& c = GetParam();
  fake_now = Connection::Clock::time_point{} + std::chrono::hours(1);
  ConnectionPool pool(c.per_target, c.total, std::chrono::seconds(c.idle_limit_seconds), &FakeNow);
  // What the takes handed out lives to the end, so no address is reused for another label.
  std::vector<std::unique_ptr<Connection>> taken;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (s.op) {
      case Step::kPut:
        if (auto connection = Open(s.target, s.label)) pool.Put(std::move(connection));
        break;
      case Step::kTake:
        taken.push_back(pool.Take(keys_[s.target]));
        EXPECT_EQ(LabelOf(taken.back().get()), s.label);
        break;
      case Step::kAdvance:
        fake_now += std::chrono::seconds(s.seconds);
        break;
      case Step::kHangUp:
        ::shutdown(accepted_[s.label], SHUT_RDWR);
        break;
    }
  }
  EXPECT_EQ(pool.idle_count(), c.idle_after);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, Pool,
    ::testing::Values(
        // Without an idle limit, an hour idle still serves.
        PoolCase{"MostRecentlyUsedFirstAndTargetsApart",
                 0,
                 0,
                 0,
                 {Put('a', "a1"), Put('b', "b1"), Put('a', "a2"), Advance(3600), Take('a', "a2"),
                  Take('a', "a1"), Take('a', ""), Take('b', "b1"), Take('b', "")},
                 0},
        PoolCase{
            "PerTargetCapEvictsThatTargetsOldest",
            2,
            0,
            0,
            {Put('a', "a1"), Put('b', "b1"), Put('a', "a2"), Put('a', "a3"), Put('b', "b2"),
             Take('a', "a3"), Take('a', "a2"), Take('a', ""), Take('b', "b2"), Take('b', "b1")},
            0},
        // The target's own oldest goes, though another target's is older.
        PoolCase{"PerTargetCapOfOne",
                 1,
                 0,
                 0,
                 {Put('b', "b1"), Put('a', "a1"), Put('a', "a2"), Take('b', "b1"), Take('a', "a2"),
                  Take('a', "")},
                 0},
        PoolCase{"TotalCapEvictsTheOldestOfAll",
                 0,
                 3,
                 0,
                 {Put('a', "a1"), Put('b', "b1"), Put('a', "a2"), Put('b', "b2"), Take('a', "a2"),
                  Take('a', ""), Take('b', "b2"), Take('b', "b1")},
                 0},
        PoolCase{"BothCaps",
                 2,
                 3,
                 0,
                 {Put('a', "a1"), Put('a', "a2"), Put('a', "a3"), Put('b', "b1"), Put('b', "b2"),
                  Take('a', "a3"), Take('a', ""), Take('b', "b2"), Take('b', "b1")},
                 0},
        PoolCase{"ATakenConnectionFreesItsPlace",
                 2,
                 2,
                 0,
                 {Put('a', "a1"), Put('a', "a2"), Take('a', "a2"), Put('a', "a3"), Take('a', "a3"),
                  Take('a', "a1")},
                 0},
        // Idle for the limit itself is still fit; a second more is not.
        PoolCase{"IdleLimit",
                 0,
                 0,
                 10,
                 {Put('a', "a1"), Put('a', "a2"), Advance(10), Take('a', "a2"), Take('a', "a1"),
                  Put('a', "a3"), Advance(11), Take('a', "")},
                 0},
        // A take clears every expired connection, of any target.
        PoolCase{"ExpiredConnectionsOfOtherTargetsGo",
                 0,
                 0,
                 10,
                 {Put('a', "a1"), Put('b', "b1"), Advance(11), Put('b', "b2"), Take('b', "b2")},
                 0},
        PoolCase{"AConnectionTheServerClosedIsNotHandedOut",
                 0,
                 0,
                 0,
                 {Put('a', "a1"), Put('a', "a2"), HangUp("a2"), Take('a', ""), Take('a', "a1")},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace s3timer::test_support
