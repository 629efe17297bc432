/*
 * Turns the figures of a finished report into the sentences that explain its tables. Each public
 * note function reads the Report, picks its wording from enums, flags and optional fields already
 * settled there, and returns a string; where a note has nothing to tell, that string is empty.
 * They keep no state and do not call one another, so they can run in whichever order the caller
 * likes. Little is computed here beyond wording: distinct client counts, failures grouped by
 * cause, and rounded shares. FleetNote and TimingNote both pass client names through NameList,
 * which bounds how long a sentence can grow.
 */
#include "report/notes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "report/table.h"
#include "report/units.h"

namespace s3timer::report {

// Two separate texts: with several runs a side the function returns early and never looks at the
// thresholds; the rest is the wording for one run a side, where the thresholds decide.
std::string SpreadNote(const Report& report) {
  if (report.spread == Spread::kBetweenRuns) {
    // More than one distinct level means no single figure is true of all the intervals, so the
    // sentence points at the level beside each one instead of printing interval_level.
    const std::vector<double> levels = IntervalLevels(report);
    return "Judged against the spread between runs: each run's own quantiles are compared, the "
           "ratio being that of the sides' geometric means; Welch's t allows for the few runs a "
           "side, and the three quantiles' intervals hold at " +
           FormatPercent(report.verdict_level) + " % together (each at " +
           (levels.size() > 1 ? std::string("the level named beside it")
                              : FormatPercent(report.interval_level) + " %") +
           ").";
  }
  // "×1.25 (p50) or ×1.4 (p90)", and the quantiles never judged with one run a side.
  std::vector<std::string> judged;
  // Names the quantiles whose threshold is not finite; they are told apart at the end of the note
  // rather than dropped silently.
  std::string unjudged;
  // The same index q reads both kJudgedQuantiles and thresholds.ratio, so the two must keep one
  // order; ParseThresholds stores by that index too.
  for (int q = 0; q < kJudgedCount; ++q) {
    const std::string name(kJudgedQuantiles[q].name);
    // An infinite ratio is how "off" is stored: no measured ratio can lie beyond it, so the
    // quantile cannot count as moved.
    if (std::isfinite(report.thresholds.ratio[q])) {
      judged.push_back("×" + FormatSignificant(report.thresholds.ratio[q]) + " (" + name + ")");
    } else {
      // The separator is added only from the second name on: "p99" alone, "p90 and p99" for two.
      unjudged += (unjudged.empty() ? "" : " and ") + name;
    }
  }
  std::string text =
      "One run on a side: the spread between runs of one store is unknown, so a quantile counts as "
      "moved only where its ratio lies beyond ";
  for (size_t i = 0; i < judged.size(); ++i) {
    // Commas between the items and "or" before the last: two give "a or b", three give "a, b or
    // c".
    if (i > 0) text += i + 1 == judged.size() ? " or " : ", ";
    text += judged[i];
  }
  text += " and its " + FormatPercent(report.interval_level) + " % interval excludes 1";
  if (!unjudged.empty()) text += "; " + unjudged + " only with several runs a side";
  return text + ". Several runs a side (--baseline) are judged against their own spread.";
}

// Empty unless the spread between runs was measured, since the power figures described here are
// drawn from that spread.
std::string SightNote(const Report& report) {
  if (report.spread != Spread::kBetweenRuns) return "";
  return "What the comparison could see: how far one run's quantile strays from run to run on "
         "each side and on both pooled (± % of it), the smallest change it would have called "
         "with " +
         FormatPercent(kPower) +
         " % power (×r: a slowdown of r times, or a speed-up to 1/r), and the runs a side at "
         "which a change of " +
         MarginText(report.thresholds.margin) + " would be called at that spread.";
}

// Stops at the first comparison that carries the warning, so several affected comparisons still
// give one sentence, worded by that first one's order.
std::string OrderNote(const Report& report) {
  for (const Comparison& comparison : report.comparisons) {
    if (!comparison.order_warning) continue;
    // One flag fills both blanks with opposite sides: when true, "every baseline run ended before
    // the first compared run began", otherwise the two words swap.
    const bool baseline_first = comparison.order == RunOrder::kBaselineFirst;
    return std::string("Warning: every ") + (baseline_first ? "baseline" : "compared") +
           " run ended before the first " + (baseline_first ? "compared" : "baseline") +
           " run began: a drift of the store or host would read as a change; interleave the "
           "runs (A B B A …).";
  }
  return "";
}

std::string BetweenNote(const Report& report) {
  // The level depends on how many clients had calls of the operation.
  std::vector<int64_t> counts;
  // Operations without a client spread are skipped, and a count already seen is not added again,
  // so counts.size() > 1 below means that the operations really differ in their number of clients.
  for (const std::optional<ClientSpread>& spread : report.between_clients) {
    if (spread && std::ranges::find(counts, spread->clients) == counts.end()) {
      counts.push_back(spread->clients);
    }
  }
  // Sorting puts the largest count last, where the next line takes it.
  std::ranges::sort(counts);
  // The fallback of 1 covers a report with no client spread: back() on an empty vector is
  // undefined, and the value is a divisor below.
  const int64_t most = counts.empty() ? 1 : counts.back();
  // The budget is divided by the number of clients, so more clients mean a stricter level: a
  // budget of 0.05 over 10 clients would give 1 - 0.05/10 = 0.995 for each.
  const std::string level = FormatPercent(1 - kErrorBudget / static_cast<double>(most)) + " %";
  // With differing counts the sentence gives the rule with k and the level for the largest count
  // as its example; with one count that level holds throughout and is stated outright.
  return std::string(kBetweenNote) +
         " The slowest (p50) is named only where its p50 lies beyond what the clients' own "
         "sampling explains: where the order-statistic interval of its median lies above that of "
         "the other clients' calls pooled, each at " +
         (counts.size() > 1 ? "1−" + FormatPercent(kErrorBudget) +
                                  " %/k for the k clients with calls of the operation (" + level +
                                  " for " + std::to_string(most) + ")"
                            : level + " (the budget of " + FormatPercent(kErrorBudget) +
                                  " % split over the clients)") +
         "; \"" + std::string(kNoneText) + "\" where the highest p50 is within that spread.";
}

namespace {

// "a, b, c" of at most kMaxNamed names, then how many more.
constexpr size_t kMaxNamed = 8;
// Ten names give the first eight and then " and 2 more"; exactly eight are listed in full with no
// tail, and no names give an empty string.
std::string NameList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < kMaxNamed; ++i) out += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > kMaxNamed) out += " and " + std::to_string(names.size() - kMaxNamed) + " more";
  return out;
}

// Both ends of a range are included. Two neighbours such as {3, 4} are written as two single
// entries, while {3, 5} stays one range; a neighbour pair therefore uses two of NameList's eight
// places.
std::string Ranges(const std::vector<std::array<int64_t, 2>>& ranges) {
  std::vector<std::string> parts;
  for (const std::array<int64_t, 2>& range : ranges) {
    if (range[1] == range[0] + 1) {
      parts.push_back(IndexRange({range[0], range[0]}));
      parts.push_back(IndexRange({range[1], range[1]}));
    } else {
      parts.push_back(IndexRange(range));
    }
  }
  return NameList(parts);
}

std::string FleetName(const FleetCount& fleet) {
  return fleet.fleet.empty() ? std::string("of no name") : fleet.fleet;
}

}  // namespace

// Gathers whole sentences first and joins them last, in a fixed order: the mixed-fleet warning,
// each fleet's count, then the failures. With nothing gathered the join yields "".
std::string FleetNote(const Report& report) {
  const FleetCheck& check = report.fleet;
  std::vector<std::string> sentences;
  if (check.mixed()) {
    std::string text = "Warning: the records name " + std::to_string(check.fleets.size()) +
                       " fleets, pooled here as one:";
    for (size_t f = 0; f < check.fleets.size(); ++f) {
      const FleetCount& fleet = check.fleets[f];
      text += (f == 0 ? " " : "; ") + FleetName(fleet) + " (" + std::to_string(fleet.found) +
              (fleet.found == 1 ? " client" : " clients") + ")";
    }
    sentences.push_back(text +
                        ". A pool of two fleets mixes two measurements: give one fleet's runs.");
  }
  for (const FleetCount& fleet : check.fleets) {
    // The test for a known size comes first because *fleet.expected is read below. A fleet with no
    // stated size, or with nobody missing or beyond it, gets no sentence.
    if (!fleet.expected || (fleet.missing.empty() && fleet.beyond == 0)) continue;
    // The fleet is named only where several are pooled; with a single one "The fleet" is
    // unambiguous.
    std::string text = (check.mixed() ? "Fleet " + FleetName(fleet) : std::string("The fleet")) +
                       ": expected " + std::to_string(*fleet.expected) + " clients, found " +
                       std::to_string(fleet.found);
    // Client numbers start at 0, so with 10 expected the valid ones are 0 to 9 and number 10 is
    // already beyond.
    if (fleet.beyond > 0) {
      text += ", " + std::to_string(fleet.beyond) + " of them numbered " +
              std::to_string(*fleet.expected) + " or more";
    }
    if (!fleet.missing.empty()) text += "; missing " + Ranges(fleet.missing);
    sentences.push_back(text + ".");
  }
  // Failed clients with one cause together.
  std::vector<std::pair<std::string, std::vector<std::string>>> causes;
  for (const FailedClient& failed : check.failed) {
    std::string cause = failed.exit_status ? ExitText(*failed.exit_status)
                                           : std::string("no record, stopped early");
    // The last line becomes part of the grouping key, so two clients with equal exit status but
    // different messages get separate sentences.
    if (!failed.fatal_line.empty()) cause += ": \"" + failed.fatal_line + "\"";
    // A linear search over a vector keeps the causes in the order they first appear, which a
    // sorted map would not.
    auto at = std::ranges::find(causes, cause, [](const auto& c) { return c.first; });
    if (at == causes.end()) {
      causes.push_back({cause, {failed.name}});
    } else {
      at->second.push_back(failed.name);
    }
  }
  for (const auto& [cause, names] : causes) {
    sentences.push_back("Failed: " + NameList(names) + ", " + cause + ".");
  }
  std::string out;
  for (const std::string& sentence : sentences) out += (out.empty() ? "" : " ") + sentence;
  return out;
}

namespace {

std::string Duration(int64_t ns) { return FormatDuration(static_cast<double>(ns)); }

// Each cause returns its own sentence, and kLateEnd breaks out to the general one below the
// switch. The field untimed_ns reads as set-up time under kLongSetUp and as bucket removal under
// kLongRemoval.
std::string StragglerText(const Straggler& s) {
  const std::string late = Duration(s.late_ns);
  switch (s.cause) {
    case Straggler::Cause::kLateProcess:
      return s.name + " started " + late +
             " after the others: its process was started late; start the clients at one instant "
             "(s3timer-client --start-at, or a job engine that places its tasks at once).";
    case Straggler::Cause::kLongSetUp:
      return s.name + " began its timed calls " + late + " after the others, " +
             Duration(s.untimed_ns) +
             " of its process spent setting up and creating its bucket: it was started with "
             "the others, so starting at one instant would not help.";
    case Straggler::Cause::kSlowCalls:
      return s.name + " ended its timed calls " + late +
             " after the others: the client ran slower.";
    case Straggler::Cause::kLongRemoval:
      return s.name + " ended " + late + " after the others, " + Duration(s.untimed_ns) +
             " of it removing its bucket: nothing is wrong with its timed calls, which ended "
             "with the others'.";
    case Straggler::Cause::kLateEnd:
      break;
  }
  return s.name + " ended " + late +
         " after the others; its record does not tell whether in its timed calls or in its "
         "bucket removal.";
}

}  // namespace

std::string TimingNote(const Report& report) {
  if (!report.timing) return "";
  const FleetTiming& t = *report.timing;
  // Rounds a non-negative share to a whole per cent by adding a half before the cast truncates:
  // 0.876 becomes 87.6, then 88.1, then "88 %".
  const auto percent = [](double share) {
    return std::to_string(static_cast<int>(share * 100 + 0.5)) + " %";
  };
  std::string out;
  if (!report.fleet.without_record.empty()) {
    // An unsigned subtraction, which relies on without_record being no longer than clients.
    const size_t recorded = report.clients.size() - report.fleet.without_record.size();
    out += std::to_string(recorded) + " of " + std::to_string(report.clients.size()) +
           " clients left a record: " + NameList(report.fleet.without_record) + " did not. ";
  }
  // The flag over_timed_calls is read twice, here for what the clock covers and below for the
  // caveat on calls per second; the two wordings must agree.
  out += t.over_timed_calls
             ? "Wall clock of the timed calls, from the clients' records (each client from the "
               "start of its first timed call to the end of its last): the starts spread over "
             : "Wall clock of the whole processes, from the clients' records (they do not tell "
               "when the timed calls began): the starts spread over ";
  out += Duration(t.start_spread_ns) + ", the ends over " + Duration(t.end_spread_ns) + "; all " +
         std::to_string(t.clients) + " clients ran at once for " + percent(t.overlap_share) +
         " of the " + Duration(t.span_ns) + " from the first start to the last end. " +
         FormatSignificant(t.calls_per_second) + " calls/s over that span" +
         (t.over_timed_calls ? "."
                             : ", which includes each client's untimed set-up and bucket removal.");
  for (const Straggler& straggler : t.stragglers) out += " " + StragglerText(straggler);
  if (t.overlap_warning) {
    out += " Warning: the clients ran at once for less than " + percent(kMinOverlapShare) +
           " of the span, so the pool mixes calls made side by side with calls made alone";
    // A late-process straggler's own sentence already advises a common start, so the warning then
    // just ends. This check has to precede starts_apart, or the advice would appear twice.
    const bool late_process = std::ranges::any_of(
        t.stragglers, [](const Straggler& s) { return s.cause == Straggler::Cause::kLateProcess; });
    if (late_process) {
      out += ".";
    } else if (t.starts_apart) {
      out += "; start them at one instant (s3timer-client --start-at).";
    } else {
      // Here the process starts were close together, so the note says outright that a common start
      // is no remedy.
      out += "; their processes started within " + Duration(t.process_start_spread_ns) +
             " of each other, so starting them at one instant would not help.";
    }
  }
  return out;
}

// Only exactly 1 is singular, so zero reads "0 runs".
std::string RunCount(size_t runs) { return std::to_string(runs) + (runs == 1 ? " run" : " runs"); }

}  // namespace s3timer::report
