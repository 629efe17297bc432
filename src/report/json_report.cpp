/*
 * Builds the report's JSON by appending to strings, with no JSON library, so each function is
 * answerable for its own commas, brackets and quotes. JsonReport walks the report and calls one
 * helper per object: runs first, then a pool's clients with their spread, timing and fleet check,
 * then the comparisons. Names, hosts and verdict texts pass through JsonString, while numbers are
 * written bare by the formatters. Some helpers return a whole value and others a fragment that
 * opens with a comma, so the order of the calls is part of the syntax. Nothing is shared between
 * the functions but the report, which they only read.
 */
#include "report/json_report.h"

#include <cmath>
#include <cstdio>

#include "report/units.h"

namespace s3timer::report {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test against
    // 0x20 as a control character; the unsigned copy keeps it out of that branch.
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
  // Indices 0 and 2 give [1, 3]; no indices give [].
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
  // Without a default, a compiler that warns of unhandled enumerators points here when an answer
  // is added. The cases that break share the "unjudged" after the switch, kMixed among them.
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
  // Both keys are written either way, so a reader can rely on finding them; with no reason, `runs`
  // is ignored. The fragment opens with a comma and therefore has to follow a key already written
  // in the same object.
  if (why == UndecidedReason::kNone)
    return ", \"undecided_reason\": null, \"runs_to_decide\": null";
  return ", \"undecided_reason\": " + JsonString(UndecidedReasonName(why)) +
         ", \"runs_to_decide\": " + std::to_string(runs);
}

// The spreads, standard error and degrees behind a quantile's interval, or null where the quantile
// carries none.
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

// One comparison as an object: which runs were compared and on what terms, then a verdict for each
// operation in phase order, with its quantiles nested under their own names.
std::string JsonComparison(const Report& report, const Comparison& comparison) {
  std::string out = "    {\"baseline\": " + JsonRunNumbers(comparison.baseline) +
                    ", \"compared\": " + JsonRunNumbers(comparison.compared) + ", \"spread\": \"" +
                    (comparison.spread == Spread::kBetweenRuns ? "between runs" : "unknown") + "\"";
  // Thresholds are written only where the spread between runs is unknown; otherwise the key is
  // left out, not set to null.
  if (comparison.spread == Spread::kUnknown) {
    out += ", \"thresholds\": {";
    for (int q = 0; q < kJudgedCount; ++q) {
      const double threshold = report.thresholds.ratio[q];
      // JSON has no infinity, so a quantile whose threshold is infinite is written as null.
      // Thresholds of 1.05, infinity and infinity give a number for the first quantile and null
      // for the other two.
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
    // The comma depends on kPhaseOrder starting with the operation whose PhaseIndex is 0. Were the
    // order changed without the index, the list would open with a comma and lack one further on.
    out += PhaseIndex(op) == 0 ? "\n" : ",\n";
    out += "      {\"operation\": \"" + std::string(Label(op)) +
           "\", \"verdict\": " + JsonString(AnswerText(operation, comparison.margin)) +
           ", \"answer\": " + JsonString(AnswerName(operation.answer)) +
           JsonUndecided(operation.why, operation.runs_to_decide);
    // An operation without quantiles ends after its answer, with no quantile keys at all.
    if (operation.quantiles) {
      for (int q = 0; q < kJudgedCount; ++q) {
        const QuantileRatio& r = (*operation.quantiles)[q];
        const bool judged = r.answer != Answer::kUnjudged;
        out += ", \"" + std::string(kJudgedQuantiles[q].name) +
               "\": {\"ratio\": " + FormatRatio(r.ratio);
        // An unjudged quantile still shows its ratio, but its interval's keys are left out, while
        // "level" below stays and turns null.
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
  // "clients" and "client" below are separate: the first counts the members of a pooled run, the
  // second holds the record of a single client.
  std::string out = "    {\"name\": " + JsonString(run.name) +
                    ", \"calls\": " + std::to_string(run.calls()) +
                    ", \"complete\": " + (run.complete() ? "true" : "false");
  if (run.members > 1) {
    // std::ssize keeps the subtraction signed. With five members, two of them incomplete,
    // "complete_clients" is 3 and "incomplete" lists the two names.
    out += ", \"clients\": " + std::to_string(run.members) + ", \"complete_clients\": " +
           std::to_string(run.members - std::ssize(run.incomplete_members)) + ", \"incomplete\": [";
    for (size_t i = 0; i < run.incomplete_members.size(); ++i) {
      out += (i == 0 ? "" : ", ") + JsonString(run.incomplete_members[i]);
    }
    out += "]";
  }
  if (run.record) {
    const ClientRecord& r = *run.record;
    // The index is written as recorded, without the 1 that run numbers gain. Whatever the record
    // lacks (fleet name, fleet size, row times) becomes null, so the object's keys are the same
    // for every client.
    out += ", \"client\": {\"index\": " + std::to_string(r.index) +
           ", \"host\": " + JsonString(r.host) + ", \"start_ns\": " + std::to_string(r.start_ns) +
           ", \"end_ns\": " + std::to_string(r.end_ns) +
           ", \"exit_status\": " + std::to_string(r.exit_status) +
           ", \"fleet\": " + (r.fleet.empty() ? "null" : JsonString(r.fleet)) +
           ", \"clients\": " + (r.fleet_size ? std::to_string(*r.fleet_size) : "null") +
           ", \"first_row_ns\": " + (r.first_row_ns ? std::to_string(*r.first_row_ns) : "null") +
           ", \"last_row_ns\": " + (r.last_row_ns ? std::to_string(*r.last_row_ns) : "null") + "}";
  }
  out += ", \"operations\": [";
  for (Operation op : kPhaseOrder) {
    const OperationSamples& samples = run.of(op);
    out += PhaseIndex(op) == 0 ? "\n" : ",\n";
    out += "      {\"operation\": \"" + std::string(Label(op)) +
           "\", \"calls\": " + std::to_string(samples.calls());
    // Without a summary the operation keeps its name and call count and has no "_ns" keys.
    if (const std::optional<Summary>& s = figures.of(op)) {
      for (const SummaryField& field : kSummaryFields) {
        out += ", \"" + std::string(field.name) + "_ns\": " + FormatNanoseconds((*s).*field.value);
      }
    }
    if (against != nullptr) {
      const OperationVerdict& verdict = against->operations[PhaseIndex(op)];
      if (verdict.quantiles) {
        // Only the first judged quantile, the p50, is shown here; the verdict beside it is the
        // whole operation's and may name other quantiles. The comparison's own object holds the
        // rest.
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
    // An operation without a spread is still listed, with 0 clients and none of the keys below.
    out += ", \"clients\": " + std::to_string(spread ? spread->clients : 0);
    if (spread) {
      // The pairs hold pointers, so both sets of figures go through one body without being copied.
      // Each set is ordered minimum, median, maximum: 2 ms and 8 ms at its ends give a
      // "max_over_min" of 4.
      for (const auto& [name, figures] :
           {std::pair{"p50", &spread->p50}, std::pair{"p99", &spread->p99}}) {
        out += ", \"" + std::string(name) + "\": {\"min_ns\": " + FormatNanoseconds((*figures)[0]) +
               ", \"median_ns\": " + FormatNanoseconds((*figures)[1]) +
               ", \"max_ns\": " + FormatNanoseconds((*figures)[2]) +
               ", \"max_over_min\": " + FormatRatio((*figures)[2] / (*figures)[0]) + "}";
      }
      out += ", \"first_max_ns\": " + FormatNanoseconds(spread->first_max) +
             ", \"highest_p50\": " + JsonString(spread->highest) +
             ", \"slowest\": " + (spread->slowest.empty() ? "null" : JsonString(spread->slowest)) +
             ", \"slowest_level\": " + FormatRatio(spread->level);
    }
    out += "}";
  }
  return out + "\n  ]";
}

// kLateEnd leaves the switch for the return after it, which also gives the function a value on
// every path.
std::string_view CauseName(Straggler::Cause cause) {
  switch (cause) {
    case Straggler::Cause::kLateProcess:
      return "late process";
    case Straggler::Cause::kLongSetUp:
      return "long set-up";
    case Straggler::Cause::kSlowCalls:
      return "slow calls";
    case Straggler::Cause::kLongRemoval:
      return "long removal";
    case Straggler::Cause::kLateEnd:
      break;
  }
  return "late end";
}

// "over" and "includes_untimed_work" both come from over_timed_calls: measured over timed calls,
// the figures include no untimed work; measured over whole processes, they do.
std::string JsonTiming(const FleetTiming& t) {
  std::string out = "{\"start_spread_ns\": " + std::to_string(t.start_spread_ns) +
                    ", \"end_spread_ns\": " + std::to_string(t.end_spread_ns) +
                    ", \"span_ns\": " + std::to_string(t.span_ns) +
                    ", \"overlap_ns\": " + std::to_string(t.overlap_ns) +
                    ", \"overlap_share\": " + FormatRatio(t.overlap_share) +
                    ", \"calls_per_second\": " + FormatRatio(t.calls_per_second) +
                    ", \"overlap_warning\": " + (t.overlap_warning ? "true" : "false") +
                    ", \"includes_untimed_work\": " + (t.over_timed_calls ? "false" : "true") +
                    ", \"over\": " + (t.over_timed_calls ? "\"timed calls\"" : "\"processes\"") +
                    ", \"clients\": " + std::to_string(t.clients) +
                    ", \"process_start_spread_ns\": " + std::to_string(t.process_start_spread_ns) +
                    ", \"starts_apart\": " + (t.starts_apart ? "true" : "false") +
                    ", \"stragglers\": [";
  for (size_t i = 0; i < t.stragglers.size(); ++i) {
    const Straggler& s = t.stragglers[i];
    // The std::string is needed because two C string pointers cannot be added with +.
    out += (i == 0 ? "" : ", ") + std::string("{\"name\": ") + JsonString(s.name) +
           ", \"cause\": " + JsonString(CauseName(s.cause)) +
           ", \"late_ns\": " + std::to_string(s.late_ns) +
           ", \"untimed_ns\": " + std::to_string(s.untimed_ns) + "}";
  }
  return out + "]}";
}

// What the fleet's records reveal about its clients: the count per fleet, those that failed and
// those without a record. The three lists are always present, empty where there is nothing to
// tell.
std::string JsonFleetCheck(const FleetCheck& check) {
  std::string out = "{\"fleets\": [";
  for (size_t f = 0; f < check.fleets.size(); ++f) {
    const FleetCount& fleet = check.fleets[f];
    out += (f == 0 ? "" : ", ") + std::string("{\"fleet\": ") +
           (fleet.fleet.empty() ? "null" : JsonString(fleet.fleet)) +
           ", \"expected\": " + (fleet.expected ? std::to_string(*fleet.expected) : "null") +
           ", \"found\": " + std::to_string(fleet.found) + ", \"missing\": [";
    for (size_t m = 0; m < fleet.missing.size(); ++m) {
      // Each entry is a pair of numbers and becomes an inner array, so the single pair 5 and 6 is
      // written as [[5, 6]].
      out += (m == 0 ? "[" : ", [") + std::to_string(fleet.missing[m][0]) + ", " +
             std::to_string(fleet.missing[m][1]) + "]";
    }
    out += "], \"beyond\": " + std::to_string(fleet.beyond) + "}";
  }
  out +=
      "], \"mixed_fleets\": " + std::string(check.mixed() ? "true" : "false") + ", \"failed\": [";
  for (size_t i = 0; i < check.failed.size(); ++i) {
    const FailedClient& failed = check.failed[i];
    // An empty name stands for no signal, whether the status is unknown or SignalName gives none,
    // and is written as null.
    const std::string signal = failed.exit_status ? SignalName(*failed.exit_status) : "";
    out += (i == 0 ? "" : ", ") + std::string("{\"name\": ") + JsonString(failed.name) +
           ", \"exit_status\": " +
           (failed.exit_status ? std::to_string(*failed.exit_status) : "null") +
           ", \"signal\": " + (signal.empty() ? "null" : JsonString(signal)) +
           ", \"fatal_line\": " +
           (failed.fatal_line.empty() ? "null" : JsonString(failed.fatal_line)) + "}";
  }
  out += "], \"without_record\": [";
  for (size_t i = 0; i < check.without_record.size(); ++i) {
    out += (i == 0 ? "" : ", ") + JsonString(check.without_record[i]);
  }
  return out + "]}";
}

}  // namespace

std::string JsonReport(const Report& report) {
  std::string out = "{\n  \"runs\": [";
  for (size_t k = 0; k < report.runs.size(); ++k) {
    out += k == 0 ? "\n" : ",\n";
    // Unless the report compares sides, comparison k - 1 is the one that judged run k: the second
    // run takes comparisons[0], the third comparisons[1]. The first run is the baseline and has
    // none. With sides, a comparison belongs to no single run, so each run gets null.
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
    // Without timing the key is left out altogether, so the comma is written together with it.
    if (report.timing) out += ",\n  \"timing\": " + JsonTiming(*report.timing);
    out += ",\n  \"fleet_check\": " + JsonFleetCheck(report.fleet);
    out += ",\n  \"comparisons\": [";
  } else {
    // Both branches close the list before and open "comparisons", which is therefore present with
    // or without clients.
    out += "\n  ],\n  \"comparisons\": [";
  }
  for (size_t c = 0; c < report.comparisons.size(); ++c) {
    out += c == 0 ? "\n" : ",\n";
    out += JsonComparison(report, report.comparisons[c]);
  }
  // With no comparisons the bracket closes at once, giving [] on one line.
  out += report.comparisons.empty() ? "]" : "\n  ]";
  out += ",\n  \"slower_found\": " + std::string(FoundSlower(report) ? "true" : "false");
  out += "\n}\n";
  return out;
}

}  // namespace s3timer::report
