// Reading s3timer's CSV into RunSamples, from a file, standard input, or bytes as they arrive.
//
// The input must be exactly what s3timer writes: the header line "endpoint,nanoseconds", then
// rows "label,nanoseconds" with a known label and a positive decimal integer, every line ended by
// a line feed (a carriage return before it is tolerated). The rows must also come as s3timer
// makes the calls: it runs the phases of util/run_shape.h (listbuckets, putobject, listobjects,
// getobject and removeobject) in this order, one hundred calls each, and moves to the next phase
// only after the hundredth call of the current one succeeded (any failure ends the run). So the
// first row is a listbuckets row, and every further row belongs to the current phase or, once that
// phase has its hundred calls, to the next one. A run that stopped early is simply a run with fewer
// rows. The first bad line ends the reading with an error "NAME:LINE: what is wrong".
//
// The reader keeps one 8-byte value per sample (twice once it finishes: in call order and
// sorted) and at most one line of text; no valid input has more than 500 rows.
//
// Thread-safety: a RunReader is used by one thread at a time; ReadRunFile is safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "report/run.h"
#include "util/error.h"
#include "util/run_shape.h"

namespace s3timer::report {

using util::kHeader;
// Longer than any valid row by far; bounds the memory a file without line feeds can take.
inline constexpr size_t kMaxLineLength = 256;

class RunReader {
 public:
  // Called for each valid row as it is read, in arrival order.
  using RowObserver = std::function<void(Operation, int64_t)>;

  explicit RunReader(std::string name, RowObserver observer = nullptr);

  // Reads the next bytes of the input. After an error the reader takes nothing more.
  Status Feed(std::string_view bytes);
  // Ends the input: a last line without a line feed is an error (the file was cut off).
  Result<RunSamples> Finish() &&;

  // Lines read completely so far, the header included.
  int64_t lines() const { return line_number_; }

 private:
  Status TakeLine(std::string_view line);
  // Whether a row of `op` may come next, in the order s3timer makes its calls.
  Status CheckOrder(Operation op) const;
  std::unexpected<Error> Fault(int64_t line, std::string_view what) const;

  RowObserver observer_;
  RunSamples run_;
  // The phase of the last row; -1 before the first row.
  int phase_ = -1;
  // The part of a line whose line feed has not arrived yet.
  std::string pending_;
  int64_t line_number_ = 0;
  bool failed_ = false;
};

// The name a run read from "-" is shown by.
inline constexpr std::string_view kStandardInputName = "standard input";

// Reads a whole file, which must be a regular one; "-" is standard input, which may be anything.
// The run is named by the file's name as util::DisplayName shows it, and carries the file's
// modification time (not standard input's).
Result<RunSamples> ReadRunFile(const std::string& path);

}  // namespace s3timer::report
