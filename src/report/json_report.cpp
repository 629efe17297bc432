#include "report/json_report.h"

#include <cmath>
#include <cstdio>

#include "report/units.h"

namespace s3timer::report {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

namespace {

// Run numbers as every other format shows them, from 1.
std::string JsonRunNumbers(const std::vector<size_t>& indices) {
  std::string out = "[";
  for (size_t i = 0; i < indices.size(); ++i) {
    out += (i == 0 ? "" : ", ") + std::to_string(indices[i] + 1);
  }
  return out + "]";
}

// The old per-quantile key "change": "slower" or "faster" where the quantile was called so,
// "none" where it was judged and neither (equivalent or undecided), else "unjudged". Kept for
// the scripts that read it; "answer" tells the four apart.
std::string_view ChangeName(Answer answer) {
  switch (answer) {
    case Answer::kSlower:
      return "slower";
    case Answer::kFaster:
      return "faster";
    case Answer::kEquivalent:
    case Answer::kUndecided:
      return "none";
    case Answer::kMixed:
    case Answer::kUnjudged:
    case Answer::kTooFewCalls:
    case Answer::kNoCalls:
      break;
  }
  return "unjudged";
}

// An undecided answer's reason and runs a side, or nulls.
std::string JsonUndecided(UndecidedReason why, int64_t runs) {
  if (why == UndecidedReason::kNone)
    return ", \"undecided_reason\": null, \"runs_to_decide\": null";
  return ", \"undecided_reason\": " + JsonString(UndecidedReasonName(why)) +
         ", \"runs_to_decide\": " + std::to_string(runs);
}

std::string JsonSensitivity(const std::optional<Sensitivity>& sight) {
  if (!sight) return "null";
  return "{\"baseline_spread\": " + FormatRatio(sight->baseline_spread) +
         ", \"compared_spread\": " + FormatRatio(sight->compared_spread) +
         ", \"pooled_spread\": " + FormatRatio(sight->pooled_spread) +
         ", \"log_standard_error\": " + FormatRatio(sight->log_standard_error) +
         ", \"degrees\": " + FormatRatio(sight->degrees) +
         ", \"detectable_ratio\": " + FormatRatio(sight->detectable_ratio) +
         ", \"runs_for_margin\": " + std::to_string(sight->runs_for_margin) + "}";
}

std::string JsonComparison(const Report& report, const Comparison& comparison) {
  std::string out = "    {\"baseline\": " + JsonRunNumbers(comparison.baseline) +
                    ", \"compared\": " + JsonRunNumbers(comparison.compared) + ", \"spread\": \"" +
                    (comparison.spread == Spread::kBetweenRuns ? "between runs" : "unknown") + "\"";
  if (comparison.spread == Spread::kUnknown) {
    out += ", \"thresholds\": {";
    for (int q = 0; q < kJudgedCount; ++q) {
      const double threshold = report.thresholds.ratio[q];
      out += (q == 0 ? "\"" : ", \"") + std::string(kJudgedQuantiles[q].name) +
             "\": " + (std::isfinite(threshold) ? FormatRatio(threshold) : "null");
    }
    out += "}";
  }
  out += ", \"margin\": " + FormatRatio(comparison.margin) +
         ", \"runs_to_learn_spread\": " + std::to_string(kRunsToLearnSpread) +
         ", \"order\": " + JsonString(RunOrderName(comparison.order)) +
         ", \"order_warning\": " + (comparison.order_warning ? "true" : "false");
  out += ", \"operations\": [";
  for (Operation op : kPhaseOrder) {
    const OperationVerdict& operation = comparison.operations[PhaseIndex(op)];
    out += PhaseIndex(op) == 0 ? "\n" : ",\n";
    out += "      {\"operation\": \"" + std::string(Label(op)) +
           "\", \"verdict\": " + JsonString(AnswerText(operation, comparison.margin)) +
           ", \"answer\": " + JsonString(AnswerName(operation.answer)) +
           JsonUndecided(operation.why, operation.runs_to_decide);
    if (operation.quantiles) {
      for (int q = 0; q < kJudgedCount; ++q) {
        const QuantileRatio& r = (*operation.quantiles)[q];
        const bool judged = r.answer != Answer::kUnjudged;
        out += ", \"" + std::string(kJudgedQuantiles[q].name) +
               "\": {\"ratio\": " + FormatRatio(r.ratio);
        if (judged) {
          out += ", \"low_95\": " + FormatRatio(r.low) + ", \"high_95\": " + FormatRatio(r.high);
        }
        out += ", \"change\": \"" + std::string(ChangeName(r.answer)) + "\"";
        out += ", \"answer\": " + JsonString(AnswerName(r.answer)) +
               ", \"level\": " + (judged ? FormatRatio(r.level) : "null") +
               ", \"within_margin\": " + (r.within_margin ? "true" : "false") +
               JsonUndecided(r.why, r.runs_to_decide) +
               ", \"sensitivity\": " + JsonSensitivity(r.sensitivity) + "}";
      }
    }
    out += "}";
  }
  return out + "\n    ]}";
}

// One run as a JSON object; `against` is the comparison that judged it against the first run,
// or null.
std::string JsonRun(const RunSamples& run, const Figures& figures, const Comparison* against) {
  std::string out = "    {\"name\": " + JsonString(run.name) +
                    ", \"calls\": " + std::to_string(run.calls()) +
                    ", \"complete\": " + (run.complete() ? "true" : "false");
  if (run.members > 1) {
    out += ", \"clients\": " + std::to_string(run.members) + ", \"complete_clients\": " +
           std::to_string(run.members - std::ssize(run.incomplete_members)) + ", \"incomplete\": [";
    for (size_t i = 0; i < run.incomplete_members.size(); ++i) {
      out += (i == 0 ? "" : ", ") + JsonString(run.incomplete_members[i]);
    }
    out += "]";
  }
  if (run.record) {
    const ClientRecord& r = *run.record;
    out += ", \"client\": {\"index\": " + std::to_string(r.index) +
           ", \"host\": " + JsonString(r.host) + ", \"start_ns\": " + std::to_string(r.start_ns) +
           ", \"end_ns\": " + std::to_string(r.end_ns) +
           ", \"exit_status\": " + std::to_string(r.exit_status) + "}";
  }
  out += ", \"operations\": [";
  for (Operation op : kPhaseOrder) {
    const OperationSamples& samples = run.of(op);
    out += PhaseIndex(op) == 0 ? "\n" : ",\n";
    out += "      {\"operation\": \"" + std::string(Label(op)) +
           "\", \"calls\": " + std::to_string(samples.calls());
    if (const std::optional<Summary>& s = figures.of(op)) {
      for (const SummaryField& field : kSummaryFields) {
        out += ", \"" + std::string(field.name) + "_ns\": " + FormatNanoseconds((*s).*field.value);
      }
    }
    if (against != nullptr) {
      const OperationVerdict& verdict = against->operations[PhaseIndex(op)];
      if (verdict.quantiles) {
        const QuantileRatio& r = (*verdict.quantiles)[0];
        out += ", \"against_first\": {\"p50_ratio\": " + FormatRatio(r.ratio);
        if (r.answer != Answer::kUnjudged) {
          out += ", \"ratio_low_95\": " + FormatRatio(r.low) +
                 ", \"ratio_high_95\": " + FormatRatio(r.high);
        }
        out += ", \"verdict\": " + JsonString(AnswerText(verdict, against->margin)) + "}";
      }
    }
    out += "}";
  }
  return out + "\n    ]}";
}

// The spread between a pool's clients, per operation.
std::string JsonBetweenClients(const Report& report) {
  std::string out = "[";
  for (Operation op : kPhaseOrder) {
    out += PhaseIndex(op) == 0 ? "\n" : ",\n";
    out += "    {\"operation\": \"" + std::string(Label(op)) + "\"";
    const std::optional<ClientSpread>& spread = report.between_clients[PhaseIndex(op)];
    out += ", \"clients\": " + std::to_string(spread ? spread->clients : 0);
    if (spread) {
      for (const auto& [name, figures] :
           {std::pair{"p50", &spread->p50}, std::pair{"p99", &spread->p99}}) {
        out += ", \"" + std::string(name) + "\": {\"min_ns\": " + FormatNanoseconds((*figures)[0]) +
               ", \"median_ns\": " + FormatNanoseconds((*figures)[1]) +
               ", \"max_ns\": " + FormatNanoseconds((*figures)[2]) +
               ", \"max_over_min\": " + FormatRatio((*figures)[2] / (*figures)[0]) + "}";
      }
      out += ", \"first_max_ns\": " + FormatNanoseconds(spread->first_max) +
             ", \"slowest\": " + JsonString(spread->slowest);
    }
    out += "}";
  }
  return out + "\n  ]";
}

std::string JsonTiming(const FleetTiming& t) {
  return "{\"start_spread_ns\": " + std::to_string(t.start_spread_ns) +
         ", \"end_spread_ns\": " + std::to_string(t.end_spread_ns) +
         ", \"span_ns\": " + std::to_string(t.span_ns) +
         ", \"overlap_ns\": " + std::to_string(t.overlap_ns) +
         ", \"overlap_share\": " + FormatRatio(t.overlap_share) +
         ", \"calls_per_second\": " + FormatRatio(t.calls_per_second) +
         ", \"overlap_warning\": " + (t.overlap_warning ? "true" : "false") +
         ", \"includes_untimed_work\": true}";
}

}  // namespace

std::string JsonReport(const Report& report) {
  std::string out = "{\n  \"runs\": [";
  for (size_t k = 0; k < report.runs.size(); ++k) {
    out += k == 0 ? "\n" : ",\n";
    out += JsonRun(report.runs[k], report.run_figures[k],
                   report.by_sides() || k == 0 ? nullptr : &report.comparisons[k - 1]);
  }
  if (!report.clients.empty()) {
    out += "\n  ],\n  \"clients\": [";
    for (size_t k = 0; k < report.clients.size(); ++k) {
      out +=
          (k == 0 ? "\n" : ",\n") + JsonRun(report.clients[k], report.client_figures[k], nullptr);
    }
    out += "\n  ],\n  \"between_clients\": " + JsonBetweenClients(report);
    if (report.timing) out += ",\n  \"timing\": " + JsonTiming(*report.timing);
    out += ",\n  \"comparisons\": [";
  } else {
    out += "\n  ],\n  \"comparisons\": [";
  }
  for (size_t c = 0; c < report.comparisons.size(); ++c) {
    out += c == 0 ? "\n" : ",\n";
    out += JsonComparison(report, report.comparisons[c]);
  }
  out += report.comparisons.empty() ? "]" : "\n  ]";
  out += ",\n  \"slower_found\": " + std::string(FoundSlower(report) ? "true" : "false");
  out += "\n}\n";
  return out;
}

}  // namespace s3timer::report
