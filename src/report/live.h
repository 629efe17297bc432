// Live mode: reading s3timer's output while the run goes, saving it as it arrives and showing
// its progress on one redrawn line.
//
// Every chunk read from the input is written to the saved file with write(2) before anything
// else is done with it, so killing the report (or the run) loses nothing already received. The
// progress line is redrawn at most ten times a second, also while no row arrives, so the time
// since the first row keeps moving through a slow call.
//
// Thread-safety: ReadLive runs on the calling thread; the other types are plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <queue>
#include <string>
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

// "phase 2 of 5 putobject: 37 of 100 calls, median 2.21 ms, 1.3 s since the first row"
std::string FormatProgress(const Progress& progress);

struct LiveFailure {
  Error error;
  int exit_status;  // 2 for bad input, 1 for a save that failed
};

// Reads the run from input_fd until its end. save_fd (or -1) receives every byte as it arrives;
// progress_fd (or -1) the progress line, cleared again at the end.
std::expected<RunSamples, LiveFailure> ReadLive(int input_fd, int save_fd, int progress_fd,
                                                const std::string& save_name);

}  // namespace s3timer::report
