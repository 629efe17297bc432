// How latency grows with the number of clients: many fleets of one store, of several sizes and
// repeats, as plain data computed once by MakeScale; the formats (scale_report.h, scale_page.h)
// only read it.
//
// A fleet's size is what its clients' records say in `clients`, else the number of its runs;
// fleets of one size are repeats of it. Each repeat pools its clients (MergeRuns) and gives, per
// operation, the pool's p50 and p99. Across the repeats of a size the unit is the repeat: a
// size's figure is the geometric mean of its repeats' figures, and its interval Student's t on
// their logs (df = repeats - 1, 95 %), as a comparison treats runs; one repeat gives no interval.
//
// Calls per second are a repeat's calls over its timed span: each client's window runs from its
// first timed call's start (first_row minus that call's duration) to its last row; the span from
// the first window's start to the last window's end. Where a client's record lacks the rows'
// times, every client's whole process (start to end, set-up and removal included) stands in.
//
// The knee of an operation is the largest size whose p50 has not yet grown beyond the spread
// between repeats: the size before the first one whose p50 interval lies wholly above the
// smallest size's. The scalability fit models calls per second as
// X(N) = lambda N / (1 + sigma (N - 1) + kappa N (N - 1)).
//
// Pure functions; safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/run.h"

namespace s3timer::report {

// The level of every interval across repeats.
inline constexpr double kScaleLevel = 0.95;
// The fewest sizes the scalability fit takes: it has three parameters.
inline constexpr size_t kMinFitSizes = 4;
// Above this root-mean-square relative error of the fitted calls per second, the fit is poor.
inline constexpr double kPoorFitError = 0.10;

// One fleet folder as read: its name as shown, and its clients' runs with their records.
struct FleetRuns {
  std::string name;
  std::vector<RunSamples> clients;
};

// A geometric mean across repeats and its interval; no interval with one repeat.
struct Estimate {
  double value = 0;
  std::optional<double> low = std::nullopt;
  std::optional<double> high = std::nullopt;
  // The repeats it is over.
  int64_t repeats = 0;
};

// What a repeat's calls per second were measured over.
enum class Basis {
  kWindows,    // the clients' timed windows
  kProcesses,  // the clients' whole processes: a record lacks the rows' times
  kNone,       // a client has no record: no calls per second
};

// One fleet used as a repeat of its size.
struct Repeat {
  std::string name;
  int64_t clients = 0;  // runs read
  int64_t calls = 0;
  // The clients that stopped early, by name.
  std::vector<std::string> stopped_early = {};
  // Per operation (PhaseIndex): the pool's p50 and p99; nothing without calls.
  std::array<std::optional<double>, kOperationCount> p50 = {};
  std::array<std::optional<double>, kOperationCount> p99 = {};
  Basis basis = Basis::kNone;
  int64_t span_ns = 0;
  std::optional<double> calls_per_second = std::nullopt;
};

struct OperationAtSize {
  Estimate p50;
  Estimate p99;
  // The p50 over the smallest size's p50 (of this operation).
  std::optional<double> p50_growth = std::nullopt;
};

struct SizePoint {
  int64_t clients = 0;
  // In the order the folders came.
  std::vector<Repeat> repeats;
  // Per operation (PhaseIndex); nothing where no repeat has calls of it.
  std::array<std::optional<OperationAtSize>, kOperationCount> operations = {};
  // Over the repeats with a calls-per-second figure.
  std::optional<Estimate> calls_per_second = std::nullopt;
};

// A fleet left out of every figure, and why: "expected 8, found 7".
struct LeftOut {
  std::string name;
  std::string why;
};

enum class KneeKind {
  kFound,    // at `clients`
  kFlat,     // no size's p50 grew beyond the spread: the knee lies at or beyond the largest
  kUntold,   // an interval is missing (one repeat) or there is one size: `why` says which
  kNoCalls,  // no size has calls of the operation
};
struct Knee {
  KneeKind kind = KneeKind::kNoCalls;
  int64_t clients = 0;  // kFound: the knee; kFlat: the largest size
  // kFound: the first size beyond the spread; kUntold: the size without an interval, or 0 for
  // a single size.
  int64_t grown_at = 0;
};

struct ScaleFit {
  // Fitted; without `fitted`, `why` says why there is no fit.
  bool fitted = false;
  std::string why = {};
  double lambda = 0;  // calls per second of one client alone
  double sigma = 0;   // contention
  double kappa = 0;   // crosstalk
  // sqrt((1 - sigma) / kappa), where kappa > 0 and sigma < 1; else nothing: no peak.
  std::optional<double> peak = std::nullopt;
  // Of the fitted calls per second against each repeat's own.
  double relative_error = 0;
  bool poor = false;
  size_t points = 0;
};

struct Scale {
  // Ascending by clients.
  std::vector<SizePoint> sizes;
  std::vector<LeftOut> left_out;
  // Per operation (PhaseIndex).
  std::array<Knee, kOperationCount> knees = {};
  ScaleFit fit;

  // Whether some size has only one repeat, or some repeat's calls per second stands on whole
  // processes.
  bool any_single_repeat() const;
  bool any_process_basis() const;
};

// Builds the model. Fleets that cannot stand for a size are left out with the reason: one whose
// records disagree on the fleet's size, whose runs are fewer (or more) than its size, or that has
// no runs.
Scale MakeScale(std::vector<FleetRuns> fleets);

// The least-squares scalability fit of calls per second against clients, over (clients, calls
// per second) points of at least kMinFitSizes sizes.
ScaleFit FitScalability(const std::vector<std::pair<double, double>>& points);

}  // namespace s3timer::report
