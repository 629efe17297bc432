// The row reader s3timer-client puts behind s3timer (`s3timer | s3timer-report --tee FILE`):
// it keeps every byte s3timer writes, as --live --save does, and notes when the first and the
// last row of samples arrived. A row's line ends when its call has ended, so those two instants
// bound the client's timed calls on the wall clock, which the process's own start and end do
// not (its set-up and bucket removal lie outside them, and take seconds on a slow store).
//
// Thread-safety: CopyRows runs on the calling thread; the rest are plain functions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/error.h"

namespace s3timer::report {

// Nanoseconds since the epoch, on the wall clock.
using WallClockSource = std::function<int64_t()>;
int64_t WallClockNow();

struct RowTimes {
  // When the first and the last data row (a line after the header that is not empty) arrived:
  // the read that brought its line's end, or for a last line without one, its last byte.
  std::optional<int64_t> first_row_ns;
  std::optional<int64_t> last_row_ns;
  // Why the copy or the input failed, and the exit status that says so: 1 where output_fd
  // refused a write (nothing more is written to it then), 2 where the input could not be read.
  std::optional<Error> failure;
  int exit_status = 0;
};

// Copies input_fd to its end into output_fd (or, with output_fd -1, nowhere: the file could not
// be opened), each chunk with write(2) the moment it is read, before anything else. After a
// failed write the input is still read to its end, so that the program writing it is never
// stopped by a closed pipe before it has removed what it made. output_name names the file in
// a failure's text.
RowTimes CopyRows(int input_fd, int output_fd, const std::string& output_name,
                  const WallClockSource& clock);

// "FIRST LAST\n" in seconds since the epoch with 9 fraction digits, or "\n" when no row arrived.
std::string FormatRowTimes(const RowTimes& times);

}  // namespace s3timer::report
