#include "report/scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "report/statistics.h"

namespace s3timer::report {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kInstant = 1'797'890'366 * kSecond;

// A complete run whose every call took `ns`, so that each quantile is `ns` itself.
RunSamples Constant(std::string name, int64_t ns, int calls = 100) {
  RunSamples run;
  run.name = std::move(name);
  for (OperationSamples& samples : run.operations) {
    samples.sorted.assign(static_cast<size_t>(calls), ns);
    samples.in_order = samples.sorted;
    samples.first = ns;
  }
  return run;
}

// A client with its record: its process from `start_s` to `end_s`, its timed calls from
// `window_start_s` to `window_end_s` (seconds after an instant), in a fleet of `size`.
RunSamples Client(int64_t index, int64_t ns, std::optional<int64_t> size, double start_s,
                  double end_s, std::optional<double> window_start_s = std::nullopt,
                  std::optional<double> window_end_s = std::nullopt) {
  RunSamples run = Constant("run-" + std::to_string(index) + ".csv", ns);
  const auto at = [](double s) { return kInstant + static_cast<int64_t>(s * 1e9); };
  run.record = ClientRecord{.index = index,
                            .host = "h",
                            .start_ns = at(start_s),
                            .end_ns = at(end_s),
                            .exit_status = 0,
                            .fleet_size = size};
  // The first row arrives when the first call ends.
  if (window_start_s) run.record->first_row_ns = at(*window_start_s) + ns;
  if (window_end_s) run.record->last_row_ns = at(*window_end_s);
  return run;
}

// A fleet of `size` clients whose every call took `ns`, with records of its size and windows.
FleetRuns Fleet(std::string name, int64_t size, int64_t ns) {
  FleetRuns fleet{.name = std::move(name), .clients = {}};
  for (int64_t i = 0; i < size; ++i) fleet.clients.push_back(Client(i, ns, size, 0, 10, 1, 9));
  return fleet;
}

const SizePoint& SizeOf(const Scale& scale, int64_t clients) {
  for (const SizePoint& point : scale.sizes) {
    if (point.clients == clients) return point;
  }
  ADD_FAILURE() << "no size " << clients;
  return scale.sizes.front();
}

TEST(ScaleTest, SizesAscendWithTheirRepeatsAndTheKneeIsTheLastSizeWithinTheSpread) {
  // p50 within the spread between repeats (±10 %) to 4 clients, though 15 % up there, then
  // doubling: given out of order.
  std::vector<FleetRuns> fleets;
  for (const auto& [size, ns] :
       {std::pair{8, 2'000'000}, {1, 1'000'000}, {4, 1'150'000}, {2, 990'000}, {16, 4'000'000}}) {
    for (int r = 0; r < 3; ++r) {
      const int64_t jitter = (r - 1) * ns / 10;
      fleets.push_back(
          Fleet("c" + std::to_string(size) + "r" + std::to_string(r), size, ns + jitter));
    }
  }
  const Scale scale = MakeScale(std::move(fleets));
  ASSERT_EQ(scale.sizes.size(), 5u);
  std::vector<int64_t> sizes;
  for (const SizePoint& point : scale.sizes) {
    sizes.push_back(point.clients);
    EXPECT_EQ(point.repeats.size(), 3u);
  }
  EXPECT_EQ(sizes, (std::vector<int64_t>{1, 2, 4, 8, 16}));
  EXPECT_TRUE(scale.left_out.empty());
  for (Operation op : kPhaseOrder) {
    const Knee& knee = scale.knees[PhaseIndex(op)];
    EXPECT_EQ(knee.kind, KneeKind::kFound) << Label(op);
    EXPECT_EQ(knee.clients, 4);
    EXPECT_EQ(knee.grown_at, 8);
  }
  const OperationAtSize& at16 = *SizeOf(scale, 16).operations[0];
  EXPECT_NEAR(*at16.p50_growth, 4.0, 0.01);
  EXPECT_LT(*at16.p50.low, at16.p50.value);
  EXPECT_GT(*at16.p50.high, at16.p50.value);
}

TEST(ScaleTest, AcrossRepeatsTheGeometricMeanAndStudentsTOnTheLogsWithRepeatsLessOneDegrees) {
  // Two repeats, p50s of 1 and 4 ms: the geometric mean is 2 ms, the log standard error
  // |ln 4| / 2, and the interval's factor t(0.975, 1) = 12.706 of it.
  const Scale scale = MakeScale({Fleet("a", 2, 1'000'000), Fleet("b", 2, 4'000'000)});
  ASSERT_EQ(scale.sizes.size(), 1u);
  const Estimate& p50 = scale.sizes[0].operations[0]->p50;
  EXPECT_NEAR(p50.value, 2e6, 1);
  const double half = StudentTQuantile(0.975, 1) * std::log(4.0) / 2;
  EXPECT_NEAR(StudentTQuantile(0.975, 1), 12.706, 0.001);
  EXPECT_NEAR(std::log(*p50.low), std::log(2e6) - half, 1e-9);
  EXPECT_NEAR(std::log(*p50.high), std::log(2e6) + half, 1e-9);
  EXPECT_EQ(p50.repeats, 2);
  // One size: no knee can be told.
  EXPECT_EQ(scale.knees[0].kind, KneeKind::kUntold);
}

TEST(ScaleTest, OneRepeatGivesNoIntervalAndLeavesTheKneeUntold) {
  const Scale scale = MakeScale(
      {Fleet("one", 1, 1'000'000), Fleet("two", 2, 1'500'000), Fleet("four", 4, 3'000'000)});
  ASSERT_EQ(scale.sizes.size(), 3u);
  EXPECT_TRUE(scale.any_single_repeat());
  const Estimate& p50 = scale.sizes[2].operations[0]->p50;
  EXPECT_DOUBLE_EQ(p50.value, 3e6);
  EXPECT_FALSE(p50.low);
  EXPECT_FALSE(scale.sizes[2].calls_per_second->low);
  EXPECT_EQ(scale.knees[0].kind, KneeKind::kUntold);
  EXPECT_EQ(scale.knees[0].grown_at, 1);
}

TEST(ScaleTest, ThePFiftyNeverLeavingTheSpreadIsAFlatKneeAtTheLargestSize) {
  std::vector<FleetRuns> fleets;
  for (int size : {1, 2, 4}) {
    for (int64_t ns : {990'000, 1'000'000, 1'010'000}) fleets.push_back(Fleet("f", size, ns));
  }
  const Scale scale = MakeScale(std::move(fleets));
  EXPECT_EQ(scale.knees[0].kind, KneeKind::kFlat);
  EXPECT_EQ(scale.knees[0].clients, 4);
}

TEST(ScaleTest, CallsPerSecondAreOverTheTimedWindowsElseOverTheProcesses) {
  // Two clients of 500 calls each. Their windows: 2 s to 7 s and 3 s to 8 s, so 1000 calls over
  // 6 s; their processes: 0 s to 10 s and 1 s to 10.5 s, 10.5 s.
  FleetRuns windows{
      .name = "w",
      .clients = {Client(0, 1'000'000, 2, 0, 10, 2, 7), Client(1, 1'000'000, 2, 1, 10.5, 3, 8)}};
  FleetRuns processes = windows;
  processes.name = "p";
  processes.clients[1].record->first_row_ns.reset();
  processes.clients[1].record->last_row_ns.reset();
  processes.clients[1].record->fleet_size = 3;  // another size, so as not to pool with "w"
  processes.clients[0].record->fleet_size = 3;
  processes.clients.push_back(Client(2, 1'000'000, 3, 0.5, 9, 1, 6));
  FleetRuns unrecorded{.name = "u", .clients = {Constant("a.csv", 1'000'000)}};

  const Scale scale = MakeScale({windows, processes, unrecorded});
  ASSERT_EQ(scale.sizes.size(), 3u);
  const Repeat& w = SizeOf(scale, 2).repeats[0];
  EXPECT_EQ(w.basis, Basis::kWindows);
  EXPECT_EQ(w.span_ns, 6 * kSecond);
  EXPECT_NEAR(*w.calls_per_second, 1000.0 / 6, 1e-6);
  const Repeat& p = SizeOf(scale, 3).repeats[0];
  EXPECT_EQ(p.basis, Basis::kProcesses);
  EXPECT_EQ(p.span_ns, 10'500'000'000);
  EXPECT_NEAR(*p.calls_per_second, 1500.0 / 10.5, 1e-6);
  EXPECT_TRUE(scale.any_process_basis());
  const Repeat& u = SizeOf(scale, 1).repeats[0];
  EXPECT_EQ(u.basis, Basis::kNone);
  EXPECT_FALSE(u.calls_per_second);
  EXPECT_FALSE(SizeOf(scale, 1).calls_per_second);
}

TEST(ScaleTest, AFleetThatCannotStandForItsSizeIsLeftOutWithTheReason) {
  FleetRuns missing = Fleet("missing", 4, 1'000'000);
  missing.clients.pop_back();
  FleetRuns extra = Fleet("extra", 2, 1'000'000);
  extra.clients.push_back(Client(2, 1'000'000, 2, 0, 10, 1, 9));
  FleetRuns disagree = Fleet("disagree", 2, 1'000'000);
  disagree.clients[1].record->fleet_size = 8;
  // Without a size in its records, a fleet is as large as its runs are many.
  FleetRuns unsaid = Fleet("unsaid", 3, 1'000'000);
  for (RunSamples& run : unsaid.clients) run.record->fleet_size.reset();
  const Scale scale =
      MakeScale({missing, extra, disagree, unsaid, FleetRuns{.name = "empty", .clients = {}}});
  ASSERT_EQ(scale.left_out.size(), 4u);
  EXPECT_EQ(scale.left_out[0].name, "missing");
  EXPECT_EQ(scale.left_out[0].why, "expected 4, found 3");
  EXPECT_EQ(scale.left_out[1].why, "expected 2, found 3");
  EXPECT_EQ(scale.left_out[2].why, "its records disagree on the fleet's size (2, 8)");
  EXPECT_EQ(scale.left_out[3].why, "no runs");
  ASSERT_EQ(scale.sizes.size(), 1u);
  EXPECT_EQ(scale.sizes[0].clients, 3);
}

TEST(ScaleTest, TheFitRecoversTheCurveAndItsPeakAndSaysWhenThereIsNone) {
  const auto curve = [](double lambda, double sigma, double kappa) {
    std::vector<std::pair<double, double>> points;
    for (double n : {1, 2, 4, 8, 16, 32}) {
      points.emplace_back(n, lambda * n / (1 + sigma * (n - 1) + kappa * n * (n - 1)));
    }
    return points;
  };
  const ScaleFit peaked = FitScalability(curve(800, 0.05, 0.002));
  ASSERT_TRUE(peaked.fitted);
  EXPECT_NEAR(peaked.lambda, 800, 1e-6);
  EXPECT_NEAR(peaked.sigma, 0.05, 1e-9);
  EXPECT_NEAR(peaked.kappa, 0.002, 1e-9);
  ASSERT_TRUE(peaked.peak);
  EXPECT_NEAR(*peaked.peak, std::sqrt(0.95 / 0.002), 1e-6);
  EXPECT_FALSE(peaked.poor);

  const ScaleFit flat = FitScalability(curve(800, 0.1, 0));
  ASSERT_TRUE(flat.fitted);
  EXPECT_FALSE(flat.peak);

  // Calls per second that grow faster than the clients (a cache warming over the sweep) would
  // fit a negative contention, a curve with no meaning; it is held at 0, and the peak that the
  // crosstalk gives stays.
  const ScaleFit superlinear = FitScalability(curve(800, -0.05, 0.002));
  ASSERT_TRUE(superlinear.fitted);
  EXPECT_EQ(superlinear.sigma, 0);
  EXPECT_GT(superlinear.kappa, 0);
  EXPECT_TRUE(superlinear.peak);
  const ScaleFit falling = FitScalability({{1, 1000}, {2, 900}, {4, 800}, {8, 700}, {16, 600}});
  ASSERT_TRUE(falling.fitted);
  EXPECT_GE(falling.sigma, 0);
  EXPECT_GE(falling.kappa, 0);

  // A zigzag the curve cannot follow.
  const ScaleFit poor = FitScalability({{1, 100}, {2, 400}, {4, 150}, {8, 900}, {16, 200}});
  EXPECT_TRUE(!poor.fitted || poor.poor);

  const ScaleFit few = FitScalability({{1, 100}, {2, 190}, {4, 350}, {4, 360}});
  EXPECT_FALSE(few.fitted);
  EXPECT_EQ(few.why, "fewer than 4 sizes");
}

}  // namespace
}  // namespace s3timer::report
