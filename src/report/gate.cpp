#include "report/gate.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "report/units.h"

namespace s3timer::report {

namespace {

void Append(std::string& list, const std::string& item, std::string_view separator = "; ") {
  if (!list.empty()) list += separator;
  list += item;
}

// What the gate found over every comparison, each list of operations "; "-separated.
struct Findings {
  std::string slower;     // judged slower or mixed (--fail-on-slower)
  std::string beyond;     // a slowdown not shown below --max-slowdown
  std::string undecided;  // what neither could decide
};

// What --max-slowdown finds of one operation's judged quantiles.
struct SlowdownBound {
  std::string exceeded;    // "p50 up to ×1.79, p90 ×2.1": those not shown below the bound
  bool unbounded = false;  // one run a side left some quantile's slowdown unbounded
};

// Which judged quantiles of the operation reach `most`: with the spread between runs known, by
// the interval's upper limit; with one run a side only a quantile called slower at or beyond it.
SlowdownBound BoundSlowdown(const OperationVerdict& operation, double most) {
  SlowdownBound bound;
  for (int q = 0; q < kJudgedCount; ++q) {
    const QuantileRatio& r = (*operation.quantiles)[q];
    if (r.answer == Answer::kUnjudged) continue;
    const std::string quantile(kJudgedQuantiles[q].name);
    if (r.sensitivity) {
      if (r.high >= most) {
        Append(bound.exceeded, quantile + " up to ×" + FormatSignificant(r.high), ", ");
      }
    } else if (r.answer == Answer::kSlower && r.low >= most) {
      Append(bound.exceeded, quantile + " ×" + FormatSignificant(r.ratio), ", ");
    } else {
      // One run a side bounds no slowdown.
      bound.unbounded = true;
    }
  }
  return bound;
}

// Adds to `found` what the rules make of one operation of a comparison; `where` names the run
// when each run is compared with the first.
void JudgeOperation(const OperationVerdict& operation, const std::string& name,
                    const std::string& where, double margin, const GateRules& rules,
                    Findings& found) {
  if (operation.answer == Answer::kNoCalls || operation.answer == Answer::kTooFewCalls) {
    Append(found.undecided, name + " " + std::string(AnswerName(operation.answer)) + where);
    return;
  }
  bool doubt = false;  // the answer or the bound is undecided
  UndecidedReason why = operation.why;
  int64_t runs = operation.runs_to_decide;
  if (rules.fail_on_slower) {
    if (operation.answer == Answer::kSlower || operation.answer == Answer::kMixed) {
      Append(found.slower, name + " " + AnswerText(operation, margin) + where);
    }
    doubt |= operation.answer == Answer::kUndecided;
  }
  if (rules.max_slowdown) {
    const SlowdownBound bound = BoundSlowdown(operation, *rules.max_slowdown);
    if (bound.unbounded) {
      doubt = true;
      why = UndecidedReason::kSpreadUnknown;
      runs = std::max<int64_t>(runs, kRunsToLearnSpread);
    }
    if (!bound.exceeded.empty()) Append(found.beyond, name + " " + bound.exceeded + where);
  }
  if (doubt)
    Append(found.undecided, name + where + " (" + WhatWouldDecide(why, runs, margin) + ")");
}

// The outcome and its lines: what failed the gate, then what it could not decide, unless allowed.
GateOutcome Conclude(const Findings& found, const GateRules& rules) {
  GateOutcome outcome;
  if (!found.slower.empty()) outcome.lines.push_back("judged slower: " + found.slower);
  if (!found.beyond.empty()) {
    outcome.lines.push_back("slowdown not shown below ×" + FormatPlain(*rules.max_slowdown, 6) +
                            ": " + found.beyond);
  }
  const bool undecided = !found.undecided.empty() && !rules.allow_undecided;
  if (!found.slower.empty() || !found.beyond.empty()) {
    outcome.result = GateResult::kFailed;
  } else if (undecided) {
    outcome.result = GateResult::kUndecided;
  }
  if (undecided) outcome.lines.push_back("undecided: " + found.undecided);
  return outcome;
}

}  // namespace

GateOutcome JudgeGate(const Report& report, const GateRules& rules) {
  if (!rules.any()) return {};
  if (report.comparisons.empty()) {
    GateOutcome outcome;
    if (!rules.allow_undecided) {
      outcome.result = GateResult::kUndecided;
      outcome.lines.push_back(
          "undecided: nothing was compared (give a --baseline, or a second FILE)");
    }
    return outcome;
  }
  Findings found;
  for (const Comparison& comparison : report.comparisons) {
    // Each run against the first: which run it was.
    const std::string where =
        report.baseline_runs == 0 ? " in run " + std::to_string(comparison.compared[0] + 1) : "";
    for (Operation op : kPhaseOrder) {
      JudgeOperation(comparison.operations[PhaseIndex(op)], std::string(Label(op)), where,
                     comparison.margin, rules, found);
    }
  }
  return Conclude(found, rules);
}

}  // namespace s3timer::report
