// The command line of s3timer-report and its help text.
//
// Pure functions; safe to call from any thread.
#pragma once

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
  bool live = false;
  bool help = false;
  bool version = false;
  // Exit with kExitSlower where an operation is judged slower.
  bool fail_on_slower = false;
  Thresholds thresholds = kDefaultThresholds;
  // The runs of the baseline side; empty: each FILE is compared with the first.
  std::vector<std::string> baseline_files;
  std::string save_path;  // empty: not saved
  std::string svg_path;   // empty: no picture
  std::string html_path;  // empty: no page
  std::vector<std::string> files;
};

extern const std::string_view kHelp;

// The exit status of --fail-on-slower when an operation was judged slower.
inline constexpr int kExitSlower = 3;

// The arguments after the program's name. The error text names the bad argument.
Result<Options> ParseOptions(std::span<const std::string_view> args);

}  // namespace s3timer::report
