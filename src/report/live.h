// Live mode: reading s3timer's output while the run goes, saving it as it arrives and showing
// its progress on one redrawn line.
//
// Every chunk read from the input is written to the saved file with write(2) before anything
// else is done with it, so killing the report (or the run) loses nothing already received. The
// progress line is redrawn at most ten times a second, also while no row arrives, so the time
// since the first row keeps moving through a slow call.
//
// The progress line shares its terminal with s3timer, which writes one time-stamped line there
// when a run fails, and with whatever ran before. So the cursor never rests at the end of the
// line: each draw is one write(2) of "\r", the text, "erase to the end of the line" and "\r",
// and between draws the cursor waits at column 0, where a line from another program starts
// cleanly over the progress text. Where that line is shorter than the progress line, the end of
// the progress text stays visible after it on that row: once the line has moved the cursor down,
// only moving up could reach that row, and what stands above the cursor is not ours to know, so
// the report never moves up. The line is kept short instead (at most kProgressWidth columns,
// about 45 in a usual run), which s3timer's fatal line, 20 columns of time stamp and its message,
// nearly always covers. The line is cleared before ReadLive returns, on every path, so that
// nothing the report writes afterwards (its messages, the summary) lands on it.
//
// Thread-safety: ReadLive runs on the calling thread; the other types are plain values.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "report/run.h"
#include "util/error.h"

namespace s3timer::report {

// The median of the values added so far, kept in two heaps: O(log n) per value.
class RunningMedian {
 public:
  void Add(int64_t value);
  // Type-7 median (the mean of the middle two for an even count); 0 while empty.
  double Median() const;
  int64_t count() const { return static_cast<int64_t>(lower_.size() + upper_.size()); }

 private:
  // Invariant: every value of lower_ <= every value of upper_, and lower_ holds as many values
  // as upper_ or one more.
  std::priority_queue<int64_t> lower_;
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> upper_;
};

struct Progress {
  bool started = false;  // a row has arrived
  Operation operation = Operation::kListBuckets;
  int64_t calls_in_phase = 0;
  double median = 0;
  std::chrono::nanoseconds since_first_row{0};
};

// Columns the progress line takes at most, whatever the operation and figures; a narrower
// terminal cuts it further.
inline constexpr size_t kProgressWidth = 60;

// "2/5 putobject  37/100  median 2.21 ms  1.3 s": the phase, the calls made in it, their
// median and the time since the first row ("1.3 s" below 100 s, whole seconds from there). At
// most kProgressWidth columns: the fields fit for any figures a real run shows (the longest
// label and a median and time of days still leave room for a phase of a billion calls); figures
// beyond that cut the line's end, never the phase at its start.
std::string FormatProgress(const Progress& progress);

// What --live says once on standard error when its standard input is a terminal: a user who
// forgot the pipe would otherwise wait on a silent screen. The report still reads the terminal,
// but draws no progress line there: it would be drawn over what is typed.
inline constexpr std::string_view kTerminalInputWarning =
    "reading s3timer's rows from the terminal (Ctrl-D ends them); to follow a run, pipe it in: "
    "s3timer | s3timer-report --live";

struct LiveFailure {
  Error error;
  int exit_status;  // 2 for bad input, 1 for a save that failed
};

// Reads the run from input_fd until its end. save_fd (or -1) receives every byte as it arrives;
// progress_fd (or -1) the progress line, cleared again before it returns, whatever the outcome.
// save_name is how a failure to save names the file.
std::expected<RunSamples, LiveFailure> ReadLive(int input_fd, int save_fd, int progress_fd,
                                                const std::string& save_name);

}  // namespace s3timer::report
