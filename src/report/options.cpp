/*
 * Turns the command line into an Options value or a message that says why it was refused.
 * ParseOptions walks the arguments; TakeArgument sorts each into a FILE, a switch from kFlags or
 * an option from kValued, whose setter checks and stores the value. After the walk
 * CheckCombination holds the result against kRules, since a conflict can show only once the
 * arguments have been read. The first failure ends the parse, so the caller gets a complete
 * Options or an error, never a half-filled one. A new option needs its field, a row in one of the
 * tables and its text in kHelp.
 */
#include "report/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

#include "util/quote.h"

namespace s3timer::report {

// A raw string: quotes, backslashes and line breaks stand for themselves, and a closing
// parenthesis directly followed by a double quote would end it early. The defaults and limits
// quoted in it are plain text, so a change to a value in code has to be repeated here by hand.
const std::string_view kHelp = R"(Usage: s3timer-report [OPTIONS] FILE...
       s3timer-report [OPTIONS] --baseline FILE [--baseline FILE]... FILE...
       s3timer | s3timer-report --live [--save FILE] [OPTIONS]
       s3timer-report [OPTIONS] --scale DIR...
       s3timer | s3timer-report --tee FILE

Summarises, compares and draws the runs s3timer wrote (its CSV: the header line
"endpoint,nanoseconds", then one row "label,nanoseconds" per call, the phases in s3timer's order,
at most 100 calls each). FILE - is standard input. Never talks to an object store.

One FILE: per operation, in the run's phase order, the calls, min, p50, p90, p99, max, mean,
standard deviation (n-1) and the first call of the phase on its own.

Several FILEs: each run against the first, one run a side. Per operation the ratios of p50, p90
and p99 with bootstrap intervals (2000 resamples, fixed seed: the same input prints the same
output; each column's heading names the level its intervals hold at), each quantile's answer,
and a verdict naming the quantiles that moved. One run a side cannot show how much runs of one
store differ, so a quantile counts as moved only beyond a threshold such runs stay within (see
--threshold) and where its 95 % interval excludes 1; anything else is undecided.

With --baseline: the FILEs, as one side, against the --baseline runs as the other. With several
runs a side each run's own quantile is the unit, so the intervals include the spread between
runs: the ratio is that of the sides' geometric means and the interval Welch's t on the runs'
log quantiles (the 5 % is split over the quantiles judged, so that their intervals hold at 95 %
together); give three or more runs a side, made the same way.
A p90 is judged with 100 calls a side, a p99 with 1000.

Each judged quantile, and each operation, is slower or faster (its interval excludes 1),
equivalent (several runs a side only: the whole interval within the margin, [1/(1+m), 1+m]) or
undecided, with why and what would decide it: "spread unknown: make 5 runs a side" with one run
a side, "interval too wide: about 9 runs a side would tell ±10 % apart" with several. An
operation is mixed where one quantile is slower and another faster, and equivalent only where
every judged quantile is. With several runs a side a table shows what the comparison could see:
per operation and quantile each side's spread between runs (± % of the quantile), the smallest
change it would have called with 95 % power, and the runs a side that would tell the margin
apart. Where every run of one side ended before the first of the other began (by the files'
modification times, or s3timer-client's records beside them), a warning says that a drift of the
store or host would read as a change: interleave the runs (A B B A ...).

Latency against clients (--scale): a fleet's size is its records' "clients" (else its number of
runs), and fleets of one size are repeats; a fleet whose records disagree on its size, or whose
runs are fewer or more than it, is named with "expected N, found M" and left out. Per operation
and size: the repeats, p50 and p99 (each repeat's clients pooled; across repeats the geometric
mean and Student's t 95 % interval on the logs, repeats - 1 degrees of freedom; one repeat gives
no interval) and the p50's growth over the smallest size. Calls per second: a repeat's calls
over its clients' timed span (first timed call's start to last row, from the records; their
whole processes where a record lacks the rows' times), with the same interval. The knee: the
size before the first whose p50 interval lies wholly above the smallest size's. With four sizes
or more, a fit of calls per second X(N) = lambda N / (1 + sigma (N-1) + kappa N (N-1)) and its
peak N* = sqrt((1 - sigma) / kappa). --format, --svg (the charts) and --html apply.

Quantiles interpolate linearly between order statistics, x[h] at h = (n-1)p (type 7, the default
of R and numpy).

Options:
  -f, --format FORMAT  text (aligned, the default), markdown (or md), csv or json; csv and json
                       carry nanoseconds as plain numbers, json every ratio, interval, level,
                       answer and what the comparison could see
      --baseline FILE  a run of the baseline side; give it once per run
      --threshold Q=R  with one run on a side: the ratio quantile Q (p50, p90 or p99) must pass
                       to count as moved, R > 1 or "off" (defaults: p50=3.5, p90=8, p99=off,
                       measured on runs of one store); repeat or separate with commas
      --margin PCT     the margin of "equivalent", in per cent, symmetric on the log scale:
                       within [1/(1+m), 1+m] (default 10)
      --budget PCT     with several runs a side: the error budget of each operation, in per
                       cent, split over the quantiles judged (default 5); a comparison that is
                       one of L looks at a growing sequence of runs takes 5/L
      --fail-on-slower exit with status 3 when an operation is judged slower, 4 when one is
                       undecided or has too few calls or none (a run that stopped early, a
                       store that was down), or nothing was compared
      --max-slowdown R exit with status 3 unless every judged quantile's interval lies below
                       R (with one run a side no interval bounds a slowdown: status 4)
      --allow-undecided
                       with --fail-on-slower or --max-slowdown: do not exit with status 4
      --merge          pool all FILEs into one run (several clients measured at once), each
                       client beside the pool; with s3timer-client's records
                       (run-0007.client beside run-0007.csv) also how long their timed calls
                       ran side by side, who began or ended apart and why, and which clients
                       are missing, failed (with the last line of run-0007.err) or of another
                       fleet; refuses records of fleets of different sizes (see --scale)
      --scale          read each FILE as a DIR: a fleet folder (run-*.csv with the clients'
                       .client records) or a sweep folder (folders of fleets; one such DIR
                       alone picks --scale by itself), and report latency against the number
                       of clients; see "Latency against clients" above
      --svg FILE       write the charts: a comparison's ratios with their intervals and answers
                       and each run's median first; then per operation, latency by percentile
                       on a log "nines" axis and latency by call, each side's or the pool's
                       runs faint under its pooled curve; with --scale, per operation latency
                       against clients (log axes, intervals, the knee) and calls per second
      --html FILE      write one self-contained page with the tables and the charts
      --live           read s3timer's output as it arrives on standard input; while standard
                       error is a terminal show the phase, the calls, the running median and
                       the time since the first row; summarise at the end (with --baseline:
                       compare the run with the baseline)
      --save FILE      with --live: write every byte to FILE the moment it arrives; FILE
                       must not exist (a run saved before is never overwritten)
      --tee FILE       the row reader of s3timer-client: append every byte of standard input
                       to FILE the moment it arrives (FILE is made if missing, never
                       truncated), ignore TERM, INT and HUP, and at the input's end print
                       "FIRST LAST", the wall-clock seconds at which the first and the last
                       row after the header arrived, or an empty line when none did; takes no
                       other option and no FILE
  -h, --help           show this text
      --version        show the version

An option's value may also follow "=" (--format=json); after "--" every argument is a FILE.

Exit status: 0 reported (a run that stopped early is reported as such), 1 an output file or
standard output could not be written (or the file --save names exists), 2 bad usage or a bad input file (the message
names the file and the line), 3 with --fail-on-slower: an operation was judged slower, or with
--max-slowdown: a slowdown was not shown below R, 4 with either: the comparison could not decide
(the operations and the runs a side that would decide are named on standard error; the report is
written all the same).
)";

namespace {

// Matches exactly and with regard to case, so "JSON" is unknown; "md" is a second spelling of
// markdown. The empty result leaves the wording of the refusal to SetFormat.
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
  // A pointer to member, so that one line in TakeArgument can set whichever bool the row names,
  // without a branch for each switch.
  bool Options::*on;
};
// Two spellings of one switch are two rows with the same field, as for -h and --help. Giving a
// switch twice is harmless, since it is merely set to true again.
constexpr FlagOption kFlags[] = {{"-h", &Options::help},
                                 {"--help", &Options::help},
                                 {"--merge", &Options::merge},
                                 {"--scale", &Options::scale},
                                 {"--version", &Options::version},
                                 {"--fail-on-slower", &Options::fail_on_slower},
                                 {"--allow-undecided", &Options::allow_undecided},
                                 {"--live", &Options::live}};

// "p50=1.3,p99=off": each named quantile's threshold replaced.
Status ParseThresholds(std::string_view text, Thresholds& thresholds) {
  // One item is taken per turn, up to the next comma, and the loop leaves by returning: on a bad
  // item, or after the last one.
  while (true) {
    const size_t comma = text.find(',');
    // Without a comma the position is npos, and substr then yields the whole remainder as the last
    // item. An empty text, or the nothing left after a trailing comma as in "p50=2,", gives an
    // empty item, which is refused for lack of "=".
    const std::string_view item = text.substr(0, comma);
    const size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const auto quantile = std::ranges::find(kJudgedQuantiles, name, &JudgedQuantile::name);
    // Without "=" the name is the entire item, so a bare "p50" would be found in the table; the
    // test on equals is what refuses it, and it also protects the substr below from npos + 1.
    if (equals == std::string_view::npos || quantile == std::end(kJudgedQuantiles)) {
      return Fail("--threshold takes Q=RATIO with Q p50, p90 or p99, found \"" +
                  util::DisplayName(item) + "\"");
    }
    const std::string_view value = item.substr(equals + 1);
    // "off" leaves the infinity in place. SpreadNote recognises such a quantile by its ratio not
    // being finite and lists it as needing several runs a side.
    double ratio = std::numeric_limits<double>::infinity();
    if (value != "off") {
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ratio);
      // Requires the parse to consume the whole value, so "1.3x" is refused. The isfinite test is
      // needed because from_chars also accepts "inf" and "nan": infinity may be asked for only as
      // "off", and a NaN would pass the comparison with 1.
      if (error != std::errc{} || end != value.data() + value.size() || !std::isfinite(ratio) ||
          ratio <= 1) {
        return Fail("--threshold " + std::string(name) +
                    " needs a ratio above 1 or \"off\", found \"" + util::DisplayName(value) +
                    "\"");
      }
    }
    // The position in kJudgedQuantiles is the index into ratio. Quantiles not named keep their
    // earlier value, and one named twice takes the later value.
    thresholds.ratio[quantile - std::begin(kJudgedQuantiles)] = ratio;
    // No comma means that this was the last item; otherwise the item and its comma are cut off and
    // the loop goes on.
    if (comma == std::string_view::npos) return {};
    text.remove_prefix(comma + 1);
  }
}

// A number from the whole text, or nothing.
std::optional<double> ParseNumber(std::string_view text) {
  // Text before or after the number makes the result empty: "", " 5", "5x" and "+5" all fail, as
  // from_chars skips no blanks and takes no plus sign. Non-finite values are turned away here, so
  // the setters need only check their ranges.
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// "10" or "10%": per cent, or nothing.
std::optional<double> ParsePercent(std::string_view text) {
  // One sign at most is removed: "10%" becomes 10, while "10%%" leaves "10%", which ParseNumber
  // refuses. A lone "%" leaves an empty text and is refused too.
  if (text.ends_with('%')) text.remove_suffix(1);
  return ParseNumber(text);
}

// Each of these stores the value of the option called `name` in the options, or refuses it.

Status SetFormat(std::string_view /*name*/, std::string_view value, Options& options) {
  const std::optional<Format> format = ParseFormat(value);
  if (!format) {
    // The user's text is quoted in its display form, so control characters in an argument do not
    // reach the message raw.
    return Fail("unknown format \"" + util::DisplayName(value) +
                "\" (text, markdown, csv or json)");
  }
  options.format = *format;
  return {};
}

Status AddBaseline(std::string_view name, std::string_view path, Options& options) {
  // An empty name can come from "--baseline=" or from an empty argument; it is refused here, where
  // the message can still name the option.
  if (path.empty()) return Fail("option " + std::string(name) + " needs a file name");
  // Appends, so each --baseline adds a run; the options that hold a single value keep the last one
  // given.
  options.baseline_files.emplace_back(path);
  return {};
}

Status SetThresholds(std::string_view /*name*/, std::string_view text, Options& options) {
  // Works on the thresholds already in the options, which lets several --threshold options build
  // on one another just as a comma list does.
  return ParseThresholds(text, options.thresholds);
}

Status SetMargin(std::string_view /*name*/, std::string_view text, Options& options) {
  const std::optional<double> percent = ParsePercent(text);
  // The empty result is tested first, since the comparisons dereference it. The bounds are those
  // of the typed per cent: 100 is allowed and 0 is not.
  if (!percent || *percent <= 0 || *percent > 100) {
    return Fail("--margin needs a per cent above 0 and at most 100, found \"" +
                util::DisplayName(text) + "\"");
  }
  // Stored as a fraction: 10 becomes 0.1, for a range of [1/1.1, 1.1], and the largest, 100,
  // becomes 1, for [1/2, 2].
  options.thresholds.margin = *percent / 100;
  return {};
}

Status SetBudget(std::string_view /*name*/, std::string_view text, Options& options) {
  const std::optional<double> percent = ParsePercent(text);
  // Unlike the margin's, the upper bound is excluded: 49.9 passes and 50 does not.
  if (!percent || *percent <= 0 || *percent >= 50) {
    return Fail("--budget needs a per cent above 0 and below 50, found \"" +
                util::DisplayName(text) + "\"");
  }
  // Stored as a fraction as well, so "5" and "5%" both become 0.05.
  options.thresholds.budget = *percent / 100;
  return {};
}

Status SetMaxSlowdown(std::string_view /*name*/, std::string_view text, Options& options) {
  const std::optional<double> ratio = ParseNumber(text);
  // Exactly 1 is refused too. The rules below test max_slowdown for being set, and a stored value
  // above 1 cannot be mistaken for an unset one.
  if (!ratio || *ratio <= 1) {
    return Fail("--max-slowdown needs a ratio above 1, found \"" + util::DisplayName(text) + "\"");
  }
  options.max_slowdown = *ratio;
  return {};
}

// The path field is a template argument because kValued holds plain function pointers, which
// cannot carry a captured field; each instantiation is a function of its own with the common
// signature.
template <std::string Options::*kPath>
Status SetPath(std::string_view name, std::string_view path, Options& options) {
  if (path.empty()) return Fail("option " + std::string(name) + " needs a file name");
  // Assigns rather than appends, so a repeated option keeps its last path. Since the empty path
  // was refused above, an empty field goes on meaning "not given", as kRules relies on.
  options.*kPath = path;
  return {};
}

// The options that take a value, from "--name=value" or else the next argument.
struct ValuedOption {
  std::string_view name;
  // The name is passed along because one setter can serve several options and its message must
  // quote the one that was written.
  Status (*set)(std::string_view name, std::string_view value, Options& options);
};
// Searched only after kFlags, by exact name: abbreviations such as "--form" match nothing.
constexpr ValuedOption kValued[] = {{"-f", SetFormat},
                                    {"--format", SetFormat},
                                    {"--baseline", AddBaseline},
                                    {"--threshold", SetThresholds},
                                    {"--margin", SetMargin},
                                    {"--budget", SetBudget},
                                    {"--max-slowdown", SetMaxSlowdown},
                                    {"--svg", SetPath<&Options::svg_path>},
                                    {"--html", SetPath<&Options::html_path>},
                                    {"--save", SetPath<&Options::save_path>},
                                    {"--tee", SetPath<&Options::tee_path>}};

// An option as written: "--name=value" carries its value, any other form none. A short option
// keeps an "=" in its name, where no option matches it.
struct WrittenOption {
  std::string_view name;
  // Optional, because "--svg=" carries a value that is empty while "--svg" carries none; only the
  // second takes the next argument.
  std::optional<std::string_view> value;
};
WrittenOption SplitOption(std::string_view arg) {
  // Splits at the first "=", so "--threshold=p50=1.3" gives the value "p50=1.3". "-f=json" is left
  // whole and is then refused as an unknown option.
  const size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
  if (equals == std::string_view::npos) return {arg, std::nullopt};
  return {arg.substr(0, equals), arg.substr(equals + 1)};
}

// Takes args[i], which is not "--": a FILE, a flag, or an option and its value, where the value
// may be the next argument (then i moves onto it, whatever it looks like).
Status TakeArgument(std::span<const std::string_view> args, size_t& i, Options& options) {
  // A lone "-" stands for standard input and counts as a FILE, so it has to be caught before the
  // test for a leading dash.
  if (args[i] == "-" || !args[i].starts_with('-')) {
    options.files.emplace_back(args[i]);
    return {};
  }
  const WrittenOption written = SplitOption(args[i]);
  // Generic, so that the same comparison searches both tables although their row types differ.
  const auto named = [&](const auto& option) { return written.name == option.name; };
  if (const auto flag = std::ranges::find_if(kFlags, named); flag != std::end(kFlags)) {
    // "--live=no" is refused rather than taken as switching the option on.
    if (written.value) return Fail("option " + std::string(written.name) + " takes no value");
    options.*flag->on = true;
    return {};
  }
  const auto valued = std::ranges::find_if(kValued, named);
  if (valued == std::end(kValued)) return Fail("unknown option " + util::DisplayName(written.name));
  // Guards the read of args[++i] below: the last argument has nothing after it to serve as its
  // value.
  if (!written.value && i + 1 >= args.size()) {
    return Fail("option " + std::string(written.name) + " needs a value");
  }
  // The increment moves the caller's index, so ParseOptions does not visit the value again. A
  // value is not checked for a leading dash: "--baseline -" names standard input, and "--svg --"
  // takes "--" as a file name.
  return valued->set(written.name, written.value ? *written.value : args[++i], options);
}

// How the options go together, in the order they are checked: the first rule broken is refused.
struct Rule {
  // A plain function pointer; lambdas without captures convert to it, which lets the whole table
  // be constexpr.
  bool (*broken)(const Options& options);
  std::string_view refusal;
};
// Special cases stand before general ones so that the message fits: --scale without a DIR is told
// so before the general "no FILE" rule is reached, and --baseline without FILEs has its own
// refusal just ahead of that rule.
constexpr Rule kRules[] = {
    {[](const Options& o) { return o.scale && (o.live || o.merge || !o.baseline_files.empty()); },
     "--scale reads fleet and sweep folders: --live, --merge and --baseline do not apply"},
    {[](const Options& o) { return o.scale && (o.fail_on_slower || o.max_slowdown); },
     "--scale judges no comparison: --fail-on-slower and --max-slowdown do not apply"},
    {[](const Options& o) { return o.scale && o.files.empty(); },
     "--scale needs a DIR: a fleet folder or a sweep folder"},
    // The row reader only copies: anything more would be a report its caller never reads.
    {[](const Options& o) {
       // --scale needs no mention: without a DIR the rule above has already refused it, and with
       // one the test on files does so here.
       return !o.tee_path.empty() &&
              (o.live || o.merge || !o.files.empty() || !o.baseline_files.empty() ||
               !o.save_path.empty() || !o.svg_path.empty() || !o.html_path.empty() ||
               o.fail_on_slower || o.max_slowdown || o.allow_undecided ||
               o.format != Format::kText);
     },
     "--tee copies standard input to FILE: it takes no other option and no FILE"},
    {[](const Options& o) { return o.live && !o.files.empty(); },
     "--live reads standard input: give no FILE"},
    {[](const Options& o) { return o.live && o.merge; },
     "--live reads one run: --merge does not apply"},
    // Standard input is the live run's, and nothing may read it before --save is ready.
    {[](const Options& o) {
       // Searches the whole list, since "-" may be given with any one of several --baseline
       // options.
       return o.live && std::ranges::find(o.baseline_files, "-") != o.baseline_files.end();
     },
     "--live reads the run from standard input: a --baseline cannot be -"},
    {[](const Options& o) { return !o.live && !o.save_path.empty(); }, "--save needs --live"},
    {[](const Options& o) { return !o.live && o.files.empty() && !o.baseline_files.empty(); },
     "--baseline needs FILEs to compare with it (- reads standard input)"},
    {[](const Options& o) { return !o.live && o.tee_path.empty() && o.files.empty(); },
     "no FILE given (- reads standard input)"},
    {[](const Options& o) { return o.allow_undecided && !o.fail_on_slower && !o.max_slowdown; },
     "--allow-undecided goes with --fail-on-slower or --max-slowdown"},
    {[](const Options& o) { return o.merge && !o.baseline_files.empty(); },
     "--merge pools the FILEs into one run: it does not go with --baseline"}};

// Refuses options that do not go together; --help and --version answer whatever else is given.
Status CheckCombination(const Options& options) {
  // Stands before the rules because "--help" alone has no FILE and would otherwise be refused. A
  // malformed or unknown option is still an error, as it fails earlier, in TakeArgument.
  if (options.help || options.version) return {};
  // Reports one conflict at a time: a command line that breaks several rules gets the message of
  // the earliest in the table.
  const auto broken =
      std::ranges::find_if(kRules, [&](const Rule& rule) { return rule.broken(options); });
  if (broken != std::end(kRules)) return Fail(std::string(broken->refusal));
  return {};
}

}  // namespace

// The arguments are those after the program's name, since the first one is already treated as a
// FILE or an option. The options may stand before, between or after the FILEs.
Result<Options> ParseOptions(std::span<const std::string_view> args) {
  Options options;
  // TakeArgument may advance i as well, by one, when it uses the next argument as a value.
  for (size_t i = 0; i < args.size(); ++i) {
    // An option's value was taken with its option, so this "--" is no value: the rest are FILEs.
    if (args[i] == "--") {
      // Starts one past the "--" itself; where it is the last argument the range is empty and
      // nothing is added. Names with a leading dash become FILEs this way without passing through
      // TakeArgument.
      options.files.insert(options.files.end(), args.begin() + i + 1, args.end());
      break;
    }
    // A false Status holds the message, which is handed on unchanged as the error of the Result.
    if (Status taken = TakeArgument(args, i, options); !taken) {
      return std::unexpected(taken.error());
    }
  }
  // Has to follow the loop: "--save out --live" is valid, yet a check made after its first option
  // would refuse it.
  if (Status combined = CheckCombination(options); !combined) {
    return std::unexpected(combined.error());
  }
  return options;
}

}  // namespace s3timer::report
