// The command line of s3timer-report and its help text.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"
#include "util/error.h"

namespace s3timer::report {

struct Options {
  Format format = Format::kText;
  bool merge = false;
  bool live = false;
  bool help = false;
  std::string save_path;  // empty: not saved
  std::string svg_path;   // empty: no picture
  std::string html_path;  // empty: no page
  std::vector<std::string> files;
};

extern const std::string_view kHelp;

// The arguments after the program's name. The error text names the bad argument.
Result<Options> ParseOptions(std::span<const std::string_view> args);

}  // namespace s3timer::report
