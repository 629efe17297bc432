#include "objectstore/retry_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace s3timer::objectstore {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(Backoff, EachWaitLiesInItsBoundOverManyDraws) {
  JitterSource jitter(12345);
  const nanoseconds bounds[] = {milliseconds(200), milliseconds(400), milliseconds(800),
                                milliseconds(1000), milliseconds(1000)};
  for (int round = 0; round < 2000; ++round) {
    for (int i = 0; i < 5; ++i) {
      const nanoseconds wait = Backoff(i, jitter);
      ASSERT_GT(wait.count(), 0) << "attempt " << i;
      ASSERT_LE(wait, bounds[i]) << "attempt " << i;
    }
  }
  // Far past the cap, and past the width of the shift, the cap still holds.
  EXPECT_LE(Backoff(63, jitter), milliseconds(1000));
  EXPECT_EQ(Backoff(64, jitter), nanoseconds(0));
}

TEST(Backoff, JitterSpreadsTheWaitsOverTheirRange) {
  JitterSource jitter(99);
  nanoseconds low = milliseconds(1000), high{0};
  for (int round = 0; round < 1000; ++round) {
    const nanoseconds wait = Backoff(3, jitter);
    low = std::min(low, wait);
    high = std::max(high, wait);
  }
  EXPECT_LT(low, milliseconds(100));
  EXPECT_GT(high, milliseconds(900));
}

// Time that moves only when the schedule sleeps or the test says an attempt took a while.
struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  std::vector<nanoseconds> waits;
  ScheduleClock Clock() {
    ScheduleClock c;
    c.now = [this] { return now; };
    c.sleep_until = [this](std::chrono::steady_clock::time_point t) {
      waits.push_back(t - now);
      if (t > now) now = t;
    };
    return c;
  }
};

TEST(AttemptSchedule, WaitsCountFromEachAttemptsStartAndFollowTheLastAttempt) {
  FakeTime time;
  const ScheduleClock clock = time.Clock();
  JitterSource jitter(1);
  AttemptSchedule schedule(3, jitter, clock);
  EXPECT_EQ(schedule.Next(), 1);
  EXPECT_TRUE(time.waits.empty());
  time.now += milliseconds(5000);  // the first attempt outlasts its back-off: no wait at all
  EXPECT_EQ(schedule.Next(), 2);
  ASSERT_EQ(time.waits.size(), 1u);
  EXPECT_LE(time.waits[0].count(), 0);
  EXPECT_EQ(schedule.Next(), 3);
  EXPECT_EQ(schedule.Next(), 0);  // ended, but only after the wait that follows attempt 3
  ASSERT_EQ(time.waits.size(), 3u);
  EXPECT_GT(time.waits[2].count(), 0);
  EXPECT_LE(time.waits[2], milliseconds(800));
}

TEST(AttemptSchedule, AScheduleOfOneAttemptEndsAfterItsWait) {
  FakeTime time;
  const ScheduleClock clock = time.Clock();
  JitterSource jitter(1);
  AttemptSchedule schedule(1, jitter, clock);
  EXPECT_EQ(schedule.Next(), 1);
  EXPECT_EQ(schedule.Next(), 0);
  EXPECT_EQ(time.waits.size(), 1u);
}

}  // namespace
}  // namespace s3timer::objectstore
