#include "report/notes.h"

#include <cmath>
#include <vector>

#include "report/units.h"

namespace s3timer::report {

std::string SpreadNote(const Report& report) {
  if (report.spread == Spread::kBetweenRuns) {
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
  std::string unjudged;
  for (int q = 0; q < kJudgedCount; ++q) {
    const std::string name(kJudgedQuantiles[q].name);
    if (std::isfinite(report.thresholds.ratio[q])) {
      judged.push_back("×" + FormatSignificant(report.thresholds.ratio[q]) + " (" + name + ")");
    } else {
      unjudged += (unjudged.empty() ? "" : " and ") + name;
    }
  }
  std::string text =
      "One run on a side: the spread between runs of one store is unknown, so a quantile counts as "
      "moved only where its ratio lies beyond ";
  for (size_t i = 0; i < judged.size(); ++i) {
    if (i > 0) text += i + 1 == judged.size() ? " or " : ", ";
    text += judged[i];
  }
  text += " and its " + FormatPercent(report.interval_level) + " % interval excludes 1";
  if (!unjudged.empty()) text += "; " + unjudged + " only with several runs a side";
  return text + ". Several runs a side (--baseline) are judged against their own spread.";
}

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

std::string OrderNote(const Report& report) {
  for (const Comparison& comparison : report.comparisons) {
    if (!comparison.order_warning) continue;
    const bool baseline_first = comparison.order == RunOrder::kBaselineFirst;
    return std::string("Warning: every ") + (baseline_first ? "baseline" : "compared") +
           " run ended before the first " + (baseline_first ? "compared" : "baseline") +
           " run began: a drift of the store or host would read as a change; interleave the "
           "runs (A B B A …).";
  }
  return "";
}

std::string TimingNote(const Report& report) {
  if (!report.timing) return "";
  const FleetTiming& t = *report.timing;
  const auto percent = [](double share) {
    return std::to_string(static_cast<int>(share * 100 + 0.5)) + " %";
  };
  std::string out =
      "Wall clock, from the clients' records: the starts spread over " +
      FormatDuration(static_cast<double>(t.start_spread_ns)) + ", the ends over " +
      FormatDuration(static_cast<double>(t.end_spread_ns)) + "; all " +
      std::to_string(report.clients.size()) + " clients ran at once for " +
      percent(t.overlap_share) + " of the " + FormatDuration(static_cast<double>(t.span_ns)) +
      " from the first start to the last end. " + FormatSignificant(t.calls_per_second) +
      " calls/s over that span, which includes each client's untimed set-up and "
      "bucket removal.";
  if (t.overlap_warning) {
    out += " Warning: the clients ran at once for less than " + percent(kMinOverlapShare) +
           " of the span, so the pool mixes calls made side by side with calls made alone; "
           "start them at one instant (s3timer-client --start-at).";
  }
  return out;
}

std::string RunCount(size_t runs) { return std::to_string(runs) + (runs == 1 ? " run" : " runs"); }

}  // namespace s3timer::report
