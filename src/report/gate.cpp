#include "report/gate.h"

#include <cmath>

#include "report/units.h"

namespace s3timer::report {

namespace {

void Append(std::string& list, const std::string& item) {
  list += (list.empty() ? "" : "; ") + item;
}

}  // namespace

GateOutcome JudgeGate(const Report& report, const GateRules& rules) {
  GateOutcome outcome;
  if (!rules.any()) return outcome;
  if (report.comparisons.empty()) {
    if (!rules.allow_undecided) {
      outcome.result = GateResult::kUndecided;
      outcome.lines.push_back(
          "undecided: nothing was compared (give a --baseline, or a second FILE)");
    }
    return outcome;
  }
  std::string slower;
  std::string beyond;
  std::string undecided;
  for (const Comparison& comparison : report.comparisons) {
    // Each run against the first: which run it was.
    const std::string where =
        report.baseline_runs == 0 ? " in run " + std::to_string(comparison.compared[0] + 1) : "";
    for (Operation op : kPhaseOrder) {
      const OperationVerdict& operation = comparison.operations[PhaseIndex(op)];
      const std::string name(Label(op));
      if (operation.answer == Answer::kNoCalls || operation.answer == Answer::kTooFewCalls) {
        Append(undecided, name + " " + std::string(AnswerName(operation.answer)) + where);
        continue;
      }
      bool doubt = false;  // the answer or the bound is undecided
      UndecidedReason why = operation.why;
      int64_t runs = operation.runs_to_decide;
      if (rules.fail_on_slower) {
        if (operation.answer == Answer::kSlower || operation.answer == Answer::kMixed) {
          Append(slower, name + " " + AnswerText(operation, comparison.margin) + where);
        }
        doubt |= operation.answer == Answer::kUndecided;
      }
      if (rules.max_slowdown) {
        const double most = *rules.max_slowdown;
        std::string exceeded;
        for (int q = 0; q < kJudgedCount; ++q) {
          const QuantileRatio& r = (*operation.quantiles)[q];
          if (r.answer == Answer::kUnjudged) continue;
          const std::string quantile(kJudgedQuantiles[q].name);
          if (r.sensitivity) {
            if (r.high >= most) {
              Append(exceeded, quantile + " up to ×" + FormatSignificant(r.high));
            }
          } else if (r.answer == Answer::kSlower && r.low >= most) {
            Append(exceeded, quantile + " ×" + FormatSignificant(r.ratio));
          } else {
            // One run a side bounds no slowdown.
            doubt = true;
            why = UndecidedReason::kSpreadUnknown;
            runs = std::max<int64_t>(runs, kRunsToLearnSpread);
          }
        }
        if (!exceeded.empty()) {
          for (size_t at = 0; (at = exceeded.find("; ", at)) != std::string::npos; at += 2) {
            exceeded.replace(at, 2, ", ");
          }
          Append(beyond, name + " " + exceeded + where);
        }
      }
      if (doubt) {
        Append(undecided,
               name + where + " (" + WhatWouldDecide(why, runs, comparison.margin) + ")");
      }
    }
  }
  if (!slower.empty()) outcome.lines.push_back("judged slower: " + slower);
  if (!beyond.empty()) {
    outcome.lines.push_back("slowdown not shown below ×" + FormatPlain(*rules.max_slowdown, 6) +
                            ": " + beyond);
  }
  if (!slower.empty() || !beyond.empty()) {
    outcome.result = GateResult::kFailed;
  } else if (!undecided.empty() && !rules.allow_undecided) {
    outcome.result = GateResult::kUndecided;
  }
  if (!undecided.empty() && !rules.allow_undecided) {
    outcome.lines.push_back("undecided: " + undecided);
  }
  return outcome;
}

}  // namespace s3timer::report
