#include "report/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace s3timer::report {
namespace {

// Hand-computed: quantiles at h = (n-1)p between order statistics, stddev over n-1.
TEST(StatisticsTest, MatchesHandComputedTables) {
  // The odd count sorts to 1, 2, 3, 4, 10: p90 stands at h = 4 * 0.9 = 3.6, giving 4 + 0.6 * (10 -
  // 4) = 7.6.
  const struct {
    const char* name;
    std::vector<int64_t> arrival;  // in arrival order; the first is the phase's first call
    Summary expected;
  } kCases[] = {
      {"one sample",
       {5},
       {.calls = 1,
        .min = 5,
        .p50 = 5,
        .p90 = 5,
        .p99 = 5,
        .max = 5,
        .mean = 5,
        .stddev = 0,
        .first = 5}},
      {"odd count",
       {10, 1, 2, 3, 4},
       {.calls = 5,
        .min = 1,
        .p50 = 3,
        .p90 = 7.6,
        .p99 = 9.76,
        .max = 10,
        .mean = 4,
        .stddev = 3.5355339059327378,
        .first = 10}},
      {"even count",
       {30, 10, 40, 20},
       {.calls = 4,
        .min = 10,
        .p50 = 25,
        .p90 = 37,
        .p99 = 39.7,
        .max = 40,
        .mean = 25,
        .stddev = 12.909944487358056,
        .first = 30}},
      {"ties",
       {7, 9, 7, 7},
       {.calls = 4,
        .min = 7,
        .p50 = 7,
        .p90 = 8.4,
        .p99 = 8.94,
        .max = 9,
        .mean = 7.5,
        .stddev = 1,
        .first = 7}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The first call comes from the arrival list, because the sorted copy no longer tells which
    // call came first.
    OperationSamples samples{.sorted = c.arrival, .first = c.arrival.front()};
    std::ranges::sort(samples.sorted);
    const std::optional<Summary> s = Summarize(samples);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->calls, c.expected.calls);
    EXPECT_DOUBLE_EQ(s->min, c.expected.min);
    EXPECT_DOUBLE_EQ(s->p50, c.expected.p50);
    EXPECT_DOUBLE_EQ(s->p90, c.expected.p90);
    EXPECT_DOUBLE_EQ(s->p99, c.expected.p99);
    EXPECT_DOUBLE_EQ(s->max, c.expected.max);
    EXPECT_DOUBLE_EQ(s->mean, c.expected.mean);
    EXPECT_DOUBLE_EQ(s->stddev, c.expected.stddev);
    EXPECT_DOUBLE_EQ(s->first, c.expected.first);
  }
}

TEST(StatisticsTest, NoCallsGiveNoSummaryAndHugeSamplesDoNotOverflow) {
  EXPECT_FALSE(Summarize(OperationSamples{}));
  // Four times 2^62 is 2^64, past the range of int64_t, while 2^62 itself is exact in a double.
  const int64_t big = int64_t{1} << 62;
  const OperationSamples samples{.sorted = {big, big, big, big}, .first = big};
  const std::optional<Summary> s = Summarize(samples);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->mean, static_cast<double>(big));
  EXPECT_DOUBLE_EQ(s->stddev, 0);
}

TEST(StatisticsTest, QuantileEndsAreTheExtremes) {
  const std::vector<int64_t> sorted = {3, 8, 13};
  EXPECT_DOUBLE_EQ(Quantile(sorted, 0), 3);
  EXPECT_DOUBLE_EQ(Quantile(sorted, 1), 13);
  // h = 2 * 0.25 = 0.5, halfway between 3 and 8.
  EXPECT_DOUBLE_EQ(Quantile(sorted, 0.25), 5.5);
  // Ratios of bootstrap medians are quantiled the same way: 0.025 of 2000 values lies between
  // the 50th and 51st.
  std::vector<double> ratios;
  for (int i = 0; i < 2000; ++i) ratios.push_back(0.5 + i / 1000.0);
  EXPECT_DOUBLE_EQ(Quantile(ratios, 0), 0.5);
  EXPECT_DOUBLE_EQ(Quantile(ratios, 1), 2.499);
  // h = 1999 * 0.025 = 49.975, between ratios[49] = 0.549 and ratios[50] = 0.55.
  EXPECT_DOUBLE_EQ(Quantile(ratios, 0.025), 0.549975);
}

// Boundaries worked by hand from published t quantiles (t.975: 4.3027 at 2 degrees, 2.7764 at
// 4, 2.4469 at 6, 2.3060 at 8; t.95: 1.9432 at 6, 1.8595 at 8) and, for the large count, the
// normal ones (1.9600, 1.6449) with the t's few-per-mille excess at 500 degrees.
TEST(StatisticsTest, RunsASideToSeeAChange) {
  const double ten_percent = std::log(1.1);
  const struct {
    double variance;
    double level;
    double power;
    double log_ratio;
    int64_t fewest;
    int64_t most;
  } kCases[] = {
      // 95 % power: (2.4469 + 1.9432) sqrt(2v/4) = 0.1030 > log 1.1, (2.3060 + 1.8595)
      // sqrt(2v/5) = 0.0874 below it.
      {0.0011, 0.95, 0.95, ten_percent, 5, 5},
      // The interval alone: 4.3027 sqrt(v) = 0.1427 too wide, 2.7764 sqrt(2v/3) = 0.0752 fits.
      {0.0011, 0.95, 0.5, ten_percent, 3, 3},
      // A spread of ±35 % between runs: about 2 * 0.09 * (1.96 + 1.645)^2 / log(1.1)^2.
      {0.09, 0.95, 0.95, ten_percent, 256, 262},
      // No spread: the fewest runs that make a side.
      {0, 0.95, 0.95, ten_percent, 2, 2},
      // A spread no count of runs can beat is a count no one makes.
      {1e30, 0.95, 0.95, ten_percent, int64_t{1} << 40, int64_t{1} << 40},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.variance);
    const int64_t runs = RunsASideToSee(c.variance, c.level, c.power, c.log_ratio);
    EXPECT_GE(runs, c.fewest);
    EXPECT_LE(runs, c.most);
  }
  // A tighter level or more power needs more runs.
  EXPECT_GT(RunsASideToSee(0.01, 1 - 0.05 / 3, 0.95, ten_percent),
            RunsASideToSee(0.01, 0.95, 0.95, ten_percent));
  EXPECT_GT(RunsASideToSee(0.01, 0.95, 0.95, ten_percent),
            RunsASideToSee(0.01, 0.95, 0.8, ten_percent));
}

TEST(StatisticsTest, NormalQuantilesAndTheTailOfT) {
  EXPECT_NEAR(NormalQuantile(0.975), 1.959964, 1e-6);
  EXPECT_NEAR(NormalQuantile(0.95), 1.644854, 1e-6);
  EXPECT_NEAR(NormalQuantile(0.025), -1.959964, 1e-6);
  EXPECT_NEAR(StudentTUpperTail(2.7764, 4), 0.025, 1e-5);
  EXPECT_NEAR(StudentTUpperTail(-2.7764, 4), 0.975, 1e-5);
  EXPECT_NEAR(StudentTUpperTail(0, 7), 0.5, 1e-12);
}

}  // namespace
}  // namespace s3timer::report
