/*
 * Checks the back-off, the judge and the attempt schedule without a network or a real wait.
 * Back-off draws come from fixed seeds, so a run repeats exactly, and are held to their bounds.
 * The judge runs over a table of hand-built outcomes: one parameterised body turns each row into
 * an outcome and a context, then compares the decision. The rows share a constant region memory
 * with a single entry, so none can affect another. The schedule runs on a fake clock that records
 * every sleep asked of it.
 */
#include "objectstore/retry_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace s3timer::objectstore {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(Backoff, EachWaitLiesInItsBoundOverManyDraws) {
  JitterSource jitter(12345);
  // The unit doubled per attempt, 200 ms * 2^i, until the cap: i = 3 would give 1600 ms and i = 4
  // 3200 ms, so both are held to 1000 ms.
  const nanoseconds bounds[] = {milliseconds(200), milliseconds(400), milliseconds(800),
                                milliseconds(1000), milliseconds(1000)};
  for (int round = 0; round < 2000; ++round) {
    for (int i = 0; i < 5; ++i) {
      const nanoseconds wait = Backoff(i, jitter);
      ASSERT_GT(wait.count(), 0) << "attempt " << i;
      ASSERT_LE(wait, bounds[i]) << "attempt " << i;
    }
  }
  // Far past the cap, and past the width of the shift, the cap still holds and a wait is still
  // made: the schedule never falls back to no wait at all.
  for (int i : {62, 63, 64, 65, 1000}) {
    // At 62, INT64_MAX >> 62 is 1, less than the unit, so the cap is taken without shifting; from
    // 63 on the range check settles it before any shift.
    const nanoseconds wait = Backoff(i, jitter);
    EXPECT_GT(wait.count(), 0) << "attempt " << i;
    EXPECT_LE(wait, milliseconds(1000)) << "attempt " << i;
  }
}

TEST(Backoff, JitterSpreadsTheWaitsOverTheirRange) {
  JitterSource jitter(99);
  // Each starts at the opposite end of the range, so the first draw replaces it or equals it.
  nanoseconds low = milliseconds(1000), high{0};
  for (int round = 0; round < 1000; ++round) {
    const nanoseconds wait = Backoff(3, jitter);
    low = std::min(low, wait);
    high = std::max(high, wait);
  }
  // With s = 1000 ms, a wait below 100 ms needs U above 0.9 and one above 900 ms needs U below
  // 0.1. A jitter that was constant or covered only half the range would fail one of the two.
  EXPECT_LT(low, milliseconds(100));
  EXPECT_GT(high, milliseconds(900));
}

// The judge, outcome by outcome. The wire tests (tests/request_path_test.cpp) show the same rules
// at work on whole requests; these rows name each rule's own edge.
struct JudgeCase {
  const char* name;
  AttemptOutcome::Kind kind;
  std::optional<ServiceErrorRecord> record;  // the failure's or the refusal's
  bool judged = true;
  RegionContext where{};
  Decision::Action action;
  std::optional<Decision::RegionTarget> target{};  // with the record's region
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// message, not the raw bytes of the struct.
void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

class Judging : public ::testing::TestWithParam<JudgeCase> {};

// Without a region the record stands for an answer that names none, which ends the request when
// the code is a region error's.
ServiceErrorRecord Refusal(std::string code, int status, std::string region = "") {
  ServiceErrorRecord r;
  r.code = std::move(code);
  r.status = status;
  r.region = std::move(region);
  return r;
}

RegionMemory RememberedEast() {
  RegionMemory memory;
  memory.Set("b", "us-east-1");
  return memory;
}
const RegionMemory kMemory = RememberedEast();

TEST_P(Judging, DecidesWhatTheRequestPathDoesNext) {
  const JudgeCase& c = GetParam();
  // Built for every row and kept in a local, because the outcome only points to it while the judge
  // runs. A row without a record gets a plain error, which carries no service code to retry on.
  const Error failure = c.record ? ServiceError(*c.record) : Error::Plain("refused");
  AttemptOutcome outcome{c.kind};
  if (c.kind == AttemptOutcome::Kind::kAnswered) {
    // An answered row without a record is a live answer, which the judge sees as a null refusal.
    outcome.refusal = c.record ? &*c.record : nullptr;
  } else {
    outcome.failure = &failure;
  }
  // The rows leave the memory pointer null, and the judge dereferences it for a region error that
  // names a region for a bucket, so a copy is completed here.
  RegionContext where = c.where;
  where.memory = &kMemory;
  const Decision d =
      Judge(outcome, c.judged ? RetryPolicy::Judged(10) : RetryPolicy::Once(), where);
  EXPECT_EQ(d.action, c.action);
  // Only rows that expect a region correction name a target; for the others the target and region
  // of the decision mean nothing.
  if (c.target) {
    EXPECT_EQ(d.target, *c.target);
    EXPECT_EQ(d.region, c.record->region);
  }
}

using Kind = AttemptOutcome::Kind;
using Action = Decision::Action;
using Target = Decision::RegionTarget;
// The views in these contexts refer to string literals, so they stay valid for the whole run. "b"
// has an entry in the shared memory and "other" has none.
const RegionContext kBucketB{.bucket = "b"};
const RegionContext kUnknownBucket{.bucket = "other"};
const RegionContext kNoBucket{};
const RegionContext kListingSignedForWest{.request_region = "us-west-2"};
const RegionContext kClientRegion{.client_region_set = true};

// Several rows pair values so that one rule alone can decide. InternalError comes with 400, so
// only the code can cause the retry; AccessDenied comes with 503, so a retry would show that the
// status was consulted before the region rule. InvalidRegion naming us-east-1 matches the
// remembered entry, so the region rule passes it on and 503 retries it. The row names become test
// names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, Judging,
    ::testing::Values(
        JudgeCase{"LiveAnswer", Kind::kAnswered, {}, true, kNoBucket, Action::kReturnAnswer},
        JudgeCase{"TransportFailure", Kind::kNotSent, {}, true, kNoBucket, Action::kRetry},
        JudgeCase{
            "TransportFailureUnjudged", Kind::kNotSent, {}, false, kNoBucket, Action::kGiveUp},
        JudgeCase{"UnreadRefusal", Kind::kRefusalUnread, {}, true, kNoBucket, Action::kGiveUp},
        JudgeCase{"LookupMetRetryableCode", Kind::kNotFormed, Refusal("SlowDown", 503), true,
                  kBucketB, Action::kRetry},
        JudgeCase{"LookupRefused", Kind::kNotFormed, Refusal("NoSuchBucket", 404), true, kBucketB,
                  Action::kGiveUp},
        JudgeCase{
            "LookupFailedInTheTransport", Kind::kNotFormed, {}, true, kBucketB, Action::kGiveUp},
        JudgeCase{"RetryableCode", Kind::kAnswered, Refusal("InternalError", 400), true, kNoBucket,
                  Action::kRetry},
        JudgeCase{"RetryableStatus", Kind::kAnswered, Refusal("", 502), true, kNoBucket,
                  Action::kRetry},
        JudgeCase{"Final", Kind::kAnswered, Refusal("NoSuchKey", 404), true, kNoBucket,
                  Action::kReturnAnswer},
        JudgeCase{"RegionErrorNamingNoneEndsEvenWithARetryableStatus", Kind::kAnswered,
                  Refusal("AccessDenied", 503), true, kBucketB, Action::kReturnAnswer},
        JudgeCase{"RegionErrorReplacesTheBucketsEntry", Kind::kAnswered,
                  Refusal("AccessDenied", 403, "eu-west-1"), true, kBucketB, Action::kRetryInRegion,
                  Target::kRememberedForBucket},
        JudgeCase{"RegionErrorNamingTheRememberedRegionGoesOn", Kind::kAnswered,
                  Refusal("InvalidRegion", 503, "us-east-1"), true, kBucketB, Action::kRetry},
        JudgeCase{"RegionErrorMakesNoEntry", Kind::kAnswered,
                  Refusal("AccessDenied", 403, "eu-west-1"), true, kUnknownBucket,
                  Action::kReturnAnswer},
        JudgeCase{"RegionErrorSetsTheListingsRegion", Kind::kAnswered,
                  Refusal("AuthorizationHeaderMalformed", 400, "eu-west-1"), true, kNoBucket,
                  Action::kRetryInRegion, Target::kRequestsOwn},
        JudgeCase{"RegionErrorNamingTheListingsRegionEnds", Kind::kAnswered,
                  Refusal("AccessDenied", 403, "us-west-2"), true, kListingSignedForWest,
                  Action::kReturnAnswer},
        JudgeCase{"ClientRegionTurnsTheRuleOff", Kind::kAnswered,
                  Refusal("AccessDenied", 403, "eu-west-1"), true, kClientRegion,
                  Action::kReturnAnswer}),
    [](const auto& info) { return std::string(info.param.name); });

// Time that moves only when the schedule sleeps or the test says an attempt took a while.
struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  std::vector<nanoseconds> waits;
  // The functions capture this object's address, so it must stay in place and outlive the clock.
  ScheduleClock Clock() {
    ScheduleClock c;
    c.now = [this] { return now; };
    c.sleep_until = [this](std::chrono::steady_clock::time_point t) {
      // The wait is recorded as asked, before time moves; it is negative when the deadline has
      // already passed, and then time stays where it is.
      waits.push_back(t - now);
      if (t > now) now = t;
    };
    return c;
  }
};

TEST(AttemptSchedule, WaitsCountFromEachAttemptsStartAndFollowTheLastAttempt) {
  FakeTime time;
  // A named local, since the schedule keeps a reference to the clock.
  const ScheduleClock clock = time.Clock();
  JitterSource jitter(1);
  AttemptSchedule schedule(3, jitter, clock);
  EXPECT_EQ(schedule.Next(), 1);
  EXPECT_TRUE(time.waits.empty());
  time.now += milliseconds(5000);  // the first attempt outlasts its back-off: no wait at all
  EXPECT_EQ(schedule.Next(), 2);
  ASSERT_EQ(time.waits.size(), 1u);
  // The deadline was at most 200 ms after time zero, but the attempt ended at 5000 ms, so the
  // recorded wait is about -4800 ms or less.
  EXPECT_LE(time.waits[0].count(), 0);
  EXPECT_EQ(schedule.Next(), 3);
  EXPECT_EQ(schedule.Next(), 0);  // ended, but only after the wait that follows attempt 3
  ASSERT_EQ(time.waits.size(), 3u);
  EXPECT_GT(time.waits[2].count(), 0);
  // No time passes during attempt 3, so this is the whole back-off for i = 2, at most 200 ms * 4.
  EXPECT_LE(time.waits[2], milliseconds(800));
}

TEST(AttemptSchedule, AScheduleOfOneAttemptEndsAfterItsWait) {
  FakeTime time;
  const ScheduleClock clock = time.Clock();
  JitterSource jitter(1);
  AttemptSchedule schedule(1, jitter, clock);
  EXPECT_EQ(schedule.Next(), 1);
  // The wait comes before the check for the end, so even a single attempt is followed by its
  // back-off.
  EXPECT_EQ(schedule.Next(), 0);
  EXPECT_EQ(time.waits.size(), 1u);
}

}  // namespace
}  // namespace s3timer::objectstore
