// The gate a pipeline sets on a comparison: what fails it, and what it cannot judge.
//
// --fail-on-slower fails where an operation is slower (or mixed). --max-slowdown R fails unless
// every judged quantile's interval lies below R: with several runs a side its upper limit must be
// below R; with one run a side the interval sees the calls within each run only, so it bounds
// nothing, and only a quantile called slower whose whole interval lies at or beyond R fails it.
// What neither can decide stops the gate as well, unless allowed: an undecided answer, too few
// calls (a run that stopped early), no calls (a store that was down), a quantile whose slowdown
// one run a side cannot bound, or no comparison at all. A gate never passes what could not fail.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/report.h"

namespace s3timer::report {

struct GateRules {
  bool fail_on_slower = false;
  std::optional<double> max_slowdown;  // > 1
  bool allow_undecided = false;

  bool any() const { return fail_on_slower || max_slowdown.has_value(); }
};

enum class GateResult { kPassed, kFailed, kUndecided };

struct GateOutcome {
  GateResult result = GateResult::kPassed;
  // For standard error, one line each, without the program's name: what failed it ("judged
  // slower: …", "beyond ×1.2: …"), and what it could not decide ("undecided: …").
  std::vector<std::string> lines;
};

GateOutcome JudgeGate(const Report& report, const GateRules& rules);

}  // namespace s3timer::report
