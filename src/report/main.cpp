// s3timer-report: summarises, compares and draws the runs that s3timer wrote.
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "report/chart.h"
#include "report/client_record.h"
#include "report/gate.h"
#include "report/live.h"
#include "report/options.h"
#include "report/page.h"
#include "report/report.h"
#include "report/run_reader.h"
#include "report/scale.h"
#include "report/scale_folders.h"
#include "report/scale_page.h"
#include "report/scale_report.h"
#include "report/tee.h"
#include "report/write_all.h"
#include "s3timer_version.h"
#include "util/quote.h"

namespace {

using namespace s3timer::report;
using s3timer::util::DisplayName;

constexpr std::string_view kProgram = "s3timer-report: ";

void Say(std::string_view text) {
  // Nowhere is left to tell of a failure to write to standard error.
  (void)WriteAll(STDERR_FILENO, std::string(kProgram) + std::string(text) + "\n");
}

bool WriteFile(const std::string& path, std::string_view text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Say("cannot create " + DisplayName(path) + ": " + std::strerror(errno));
    return false;
  }
  const int error = WriteAll(fd, text);
  if (close(fd) != 0 || error != 0) {
    Say("cannot write " + DisplayName(path) + ": " + std::strerror(error != 0 ? error : errno));
    return false;
  }
  return true;
}

// Reads each file as a run, beside its client's record where one lies there, onto `runs`; false
// once every bad file has been named. The caller reports nothing then: a comparison with a run
// left out would mislead.
bool ReadRuns(const std::vector<std::string>& paths, bool merge, std::vector<RunSamples>& runs) {
  bool bad = false;
  for (const std::string& path : paths) {
    s3timer::Result<RunSamples> run = ReadRunFile(path);
    if (!run) {
      Say(run.error().text());
      bad = true;
      continue;
    }
    // A fleet's client leaves a record of where and when it ran beside its samples. A pool
    // shows it and needs it whole; a comparison only asks when the run was made, which the
    // file's time tells well enough where the record is unreadable.
    s3timer::Result<std::optional<ClientRecord>> record = ReadClientRecord(path);
    if (!record && merge) {
      Say(record.error().text());
      bad = true;
      continue;
    }
    if (record && *record) {
      run->recorded = WallClock{(*record)->start_ns, (*record)->end_ns};
      if (merge) run->record = std::move(*record);
    }
    // A client that failed said why on its standard error, beside its samples.
    if (merge) run->fatal_line = ReadFatalLine(path);
    runs.push_back(std::move(*run));
  }
  return !bad;
}

// The descriptor --save writes to, -1 without --save, or the exit status once it is refused.
std::expected<int, int> OpenSaveFile(const std::string& path) {
  if (path.empty()) return -1;
  // Samples already measured are never lost to a second run saved under the same name (as
  // s3timer-client never overwrites them either); and the file is made before a byte of the
  // run is read, so a refusal costs the run nothing.
  // Named first, so that nothing but open() sets the errno told.
  const std::string name = DisplayName(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    Say("will not overwrite " + name + ": --save writes a new file, and this one exists");
    return std::unexpected(1);
  }
  if (fd < 0) {
    Say("cannot create " + name + ": " + std::strerror(errno));
    return std::unexpected(1);
  }
  return fd;
}

// The run s3timer writes to standard input as it arrives, saved where --save asks; the exit
// status once it cannot be read or saved.
std::expected<RunSamples, int> ReadLiveRun(const std::string& save_path) {
  // The saved file is how the run is found again, so it is what the report calls it.
  const std::string save_name = DisplayName(save_path);
  const std::expected<int, int> save_fd = OpenSaveFile(save_path);
  if (!save_fd) return std::unexpected(save_fd.error());
  const bool typed = isatty(STDIN_FILENO) != 0;
  if (typed) Say(kTerminalInputWarning);
  const int progress_fd = isatty(STDERR_FILENO) && !typed ? STDERR_FILENO : -1;
  auto run = ReadLive(STDIN_FILENO, *save_fd, progress_fd, save_name);
  if (*save_fd >= 0 && close(*save_fd) != 0 && run) {
    Say("cannot write " + save_name + ": " + std::strerror(errno));
    return std::unexpected(1);
  }
  if (!run) {
    Say(run.error().error.text());
    return std::unexpected(run.error().exit_status);
  }
  if (!run->complete()) {
    Say("the input ended after " + std::to_string(run->calls()) + " of the " +
        std::to_string(kCallsPerRun) + " calls");
  }
  if (!save_path.empty()) run->name = save_name;
  return std::move(*run);
}

// The row reader: standard input into `path`, then when its first and last rows arrived.
int CopyRowsTo(const std::string& path) {
  // The client behind it decides what a signal means: it passes it on to s3timer, whose end
  // ends this input. Stopping here would lose the rows still under way, and stop s3timer on a
  // closed pipe before it removes its bucket.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) std::signal(signal, SIG_IGN);
  const std::string name = DisplayName(path);
  // Appended to, never truncated: the client makes the file itself first, so that a second
  // client of one index stops before anything runs.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const int open_error = errno;
  RowTimes times = CopyRows(STDIN_FILENO, fd, name, WallClockNow);
  if (fd < 0) {
    times.failure = s3timer::Error::Plain("cannot open " + name + ": " + std::strerror(open_error));
    times.exit_status = 1;
  } else if (close(fd) != 0 && !times.failure) {
    times.failure = s3timer::Error::Plain("cannot write " + name + ": " + std::strerror(errno));
    times.exit_status = 1;
  }
  if (times.failure) Say(times.failure->text());
  if (const int error = WriteAll(STDOUT_FILENO, FormatRowTimes(times)); error != 0) {
    Say(std::string("cannot write to standard output: ") + std::strerror(error));
    return times.failure ? times.exit_status : 1;
  }
  return times.exit_status;
}

// The runs pooled where --merge is given several, else compared as the options say.
Report ReportOf(std::vector<RunSamples> runs, const Options& options) {
  if (options.merge && runs.size() > 1) return MakePooledReport(std::move(runs));
  return MakeReport(std::move(runs), options.baseline_files.size(), options.thresholds);
}

// Writes the report to standard output, then the chart and the page where asked; false once a
// write has failed and been named.
bool WriteOutputs(const Report& report, const Options& options) {
  if (const int error = WriteAll(STDOUT_FILENO, FormatReport(report, options.format)); error != 0) {
    Say(std::string("cannot write the report to standard output: ") + std::strerror(error));
    return false;
  }
  bool written = true;
  if (!options.svg_path.empty()) written &= WriteFile(options.svg_path, RenderSvg(report));
  if (!options.html_path.empty()) written &= WriteFile(options.html_path, RenderHtml(report));
  return written;
}

// The exit status the gate asks for, once its lines are on standard error.
int GateStatus(const Report& report, const Options& options) {
  const GateOutcome gate = JudgeGate(report, {.fail_on_slower = options.fail_on_slower,
                                              .max_slowdown = options.max_slowdown,
                                              .allow_undecided = options.allow_undecided});
  // What a pipeline's log shows of the gate: each operation that failed it or left it undecided.
  for (const std::string& line : gate.lines) Say(line);
  if (gate.result == GateResult::kFailed) return kExitSlower;
  if (gate.result == GateResult::kUndecided) return kExitUndecided;
  return 0;
}

// Latency against the number of clients: every fleet of the folders read, then the report.
int ScaleMain(const Options& options) {
  const s3timer::Result<std::vector<std::string>> folders = FleetFolders(options.files);
  if (!folders) {
    Say(folders.error().text());
    return 2;
  }
  std::vector<FleetRuns> fleets;
  bool bad = false;
  for (const std::string& folder : *folders) {
    const s3timer::Result<std::vector<std::string>> files = RunFiles(folder);
    if (!files) {
      Say(files.error().text());
      bad = true;
      continue;
    }
    FleetRuns& fleet = fleets.emplace_back(FleetRuns{.name = DisplayName(folder), .clients = {}});
    // Every bad file of every fleet is named before the report gives up.
    bad |= !ReadRuns(*files, /*merge=*/true, fleet.clients);
  }
  if (bad) return 2;
  const Scale scale = MakeScale(std::move(fleets));
  if (const int error = WriteAll(STDOUT_FILENO, FormatScale(scale, options.format)); error != 0) {
    Say(std::string("cannot write the report to standard output: ") + std::strerror(error));
    return 1;
  }
  bool written = true;
  if (!options.svg_path.empty()) written &= WriteFile(options.svg_path, RenderScaleSvg(scale));
  if (!options.html_path.empty()) written &= WriteFile(options.html_path, RenderScaleHtml(scale));
  return written ? 0 : 1;
}

// A single directory that holds fleets picks --scale by itself; any other argument keeps its
// meaning (a fleet folder alone is still refused as a FILE).
bool PicksScale(const Options& options) {
  return !options.scale && !options.live && !options.merge && options.baseline_files.empty() &&
         !options.fail_on_slower && !options.max_slowdown && options.files.size() == 1 &&
         KindOfFolder(options.files[0]) == FolderKind::kSweep;
}

int Main(const std::vector<std::string_view>& args) {
  s3timer::Result<Options> options = ParseOptions(args);
  if (!options) {
    Say(options.error().text());
    Say("try 's3timer-report --help'");
    return 2;
  }
  if (options->help) return WriteAll(STDOUT_FILENO, kHelp) == 0 ? 0 : 1;
  if (options->version) {
    return WriteAll(STDOUT_FILENO, "s3timer-report " S3TIMER_VERSION "\n") == 0 ? 0 : 1;
  }
  if (PicksScale(*options)) options->scale = true;
  if (options->scale) return ScaleMain(*options);

  if (!options->tee_path.empty()) return CopyRowsTo(options->tee_path);

  // The baseline's runs come first.
  std::vector<RunSamples> runs;
  if (!ReadRuns(options->baseline_files, options->merge, runs)) return 2;
  if (options->live) {
    std::expected<RunSamples, int> run = ReadLiveRun(options->save_path);
    if (!run) return run.error();
    runs.push_back(std::move(*run));
  } else if (!ReadRuns(options->files, options->merge, runs)) {
    return 2;
  }
  // Fleets of several sizes pooled would read as one fleet of their sum.
  if (options->merge) {
    if (const std::string mixed = MixedFleetSizes(runs); !mixed.empty()) {
      Say(mixed);
      return 2;
    }
  }
  const Report report = ReportOf(std::move(runs), *options);
  if (!WriteOutputs(report, *options)) return 1;
  return GateStatus(report, *options);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  return Main(args);
}
