// The command line of s3timer-report and its help text.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/comparison.h"
#include "report/report.h"
#include "util/error.h"

namespace s3timer::report {

struct Options {
  Format format = Format::kText;
  bool merge = false;
  // Latency against the number of clients: the FILEs are fleet or sweep folders (scale.h).
  bool scale = false;
  bool live = false;
  bool help = false;
  bool version = false;
  // The gate: exit with kExitSlower where an operation is judged slower, or its slowdown is not
  // shown below --max-slowdown; with kExitUndecided where the gate cannot decide, unless
  // --allow-undecided (gate.h).
  bool fail_on_slower = false;
  std::optional<double> max_slowdown;
  bool allow_undecided = false;
  // With the margin of --margin.
  Thresholds thresholds = kDefaultThresholds;
  // The runs of the baseline side; empty: each FILE is compared with the first.
  std::vector<std::string> baseline_files;
  std::string save_path;  // empty: not saved
  std::string svg_path;   // empty: no picture
  std::string html_path;  // empty: no page
  std::string tee_path;   // empty: not the row reader (tee.h)
  std::vector<std::string> files;
};

extern const std::string_view kHelp;

// The exit status of --fail-on-slower when an operation was judged slower, and of --max-slowdown
// when a slowdown was not shown below it.
inline constexpr int kExitSlower = 3;
// The exit status of either when it could not decide: an operation undecided, with too few calls
// or none, or nothing compared (not with --allow-undecided).
inline constexpr int kExitUndecided = 4;

// The arguments after the program's name. The error text names the bad argument.
Result<Options> ParseOptions(std::span<const std::string_view> args);

}  // namespace s3timer::report
