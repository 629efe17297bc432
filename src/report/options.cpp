#include "report/options.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace s3timer::report {

const std::string_view kHelp = R"(Usage: s3timer-report [OPTIONS] FILE...
       s3timer | s3timer-report --live [--save FILE] [OPTIONS]

Summarises, compares and draws the runs s3timer wrote (its CSV: the header line
"endpoint,nanoseconds", then one row "label,nanoseconds" per call). FILE - is standard input.
Never talks to an object store.

One FILE: per operation, in the run's phase order, the calls, min, p50, p90, p99, max, mean,
standard deviation (n-1) and the first call of the phase on its own. Several FILEs: each is a run;
per operation each run's p50 and p90 and, against the first run, the ratio of the medians with a
95 % bootstrap interval (2000 resamples, fixed seed: the same input prints the same output) and a
verdict: faster, slower (the interval lies below or above 1), no clear difference.

Quantiles interpolate linearly between order statistics, x[h] at h = (n-1)p (type 7, the default
of R and numpy).

Options:
  -f, --format FORMAT  text (aligned, the default), markdown, csv or json; csv and json carry
                       nanoseconds as plain numbers
      --merge          pool all FILEs into one run (several clients measured at once)
      --svg FILE       write a chart per operation of the latency distribution (ECDF, log time)
      --html FILE      write one self-contained page with the tables and the charts
      --live           read s3timer's output as it arrives on standard input; while standard
                       error is a terminal show the phase, the calls, the running median and
                       the time since the first row; summarise at the end
      --save FILE      with --live: write every byte to FILE the moment it arrives
  -h, --help           show this text

Exit status: 0 reported (a run that stopped early is reported as such), 1 an output file could
not be written, 2 bad usage or a bad input file (the message names the file and the line).
)";

namespace {

std::optional<Format> ParseFormat(std::string_view name) {
  if (name == "text") return Format::kText;
  if (name == "markdown" || name == "md") return Format::kMarkdown;
  if (name == "csv") return Format::kCsv;
  if (name == "json") return Format::kJson;
  return std::nullopt;
}

// The options that only switch something on.
struct FlagOption {
  std::string_view name;
  bool Options::*on;
};
constexpr FlagOption kFlags[] = {{"-h", &Options::help},
                                 {"--help", &Options::help},
                                 {"--merge", &Options::merge},
                                 {"--live", &Options::live}};

// The options whose value names a file.
struct PathOption {
  std::string_view name;
  std::string Options::*path;
};
constexpr PathOption kPaths[] = {{"--svg", &Options::svg_path},
                                 {"--html", &Options::html_path},
                                 {"--save", &Options::save_path}};

}  // namespace

Result<Options> ParseOptions(std::span<const std::string_view> args) {
  Options options;
  bool only_files = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (only_files || arg == "-" || !arg.starts_with('-')) {
      options.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    // "--name=value" and "--name value" both work for options with a value.
    std::optional<std::string_view> inline_value;
    if (arg.starts_with("--")) {
      if (const size_t equals = arg.find('='); equals != std::string_view::npos) {
        inline_value = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
      }
    }
    const auto value = [&]() -> Result<std::string> {
      if (inline_value) return std::string(*inline_value);
      if (i + 1 >= args.size()) return Fail("option " + std::string(arg) + " needs a value");
      return std::string(args[++i]);
    };
    const auto named = [&](const auto& option) { return arg == option.name; };
    if (const auto flag = std::ranges::find_if(kFlags, named); flag != std::end(kFlags)) {
      if (inline_value) return Fail("option " + std::string(arg) + " takes no value");
      options.*flag->on = true;
    } else if (arg == "-f" || arg == "--format") {
      Result<std::string> name = value();
      if (!name) return std::unexpected(name.error());
      const std::optional<Format> format = ParseFormat(*name);
      if (!format) return Fail("unknown format \"" + *name + "\" (text, markdown, csv or json)");
      options.format = *format;
    } else if (const auto path_option = std::ranges::find_if(kPaths, named);
               path_option != std::end(kPaths)) {
      Result<std::string> path = value();
      if (!path) return std::unexpected(path.error());
      if (path->empty()) return Fail("option " + std::string(arg) + " needs a file name");
      options.*path_option->path = *path;
    } else {
      return Fail("unknown option " + std::string(arg));
    }
  }
  if (options.help) return options;
  if (options.live) {
    if (!options.files.empty()) return Fail("--live reads standard input: give no FILE");
    if (options.merge) return Fail("--live reads one run: --merge does not apply");
  } else {
    if (!options.save_path.empty()) return Fail("--save needs --live");
    if (options.files.empty()) return Fail("no FILE given (- reads standard input)");
  }
  return options;
}

}  // namespace s3timer::report
