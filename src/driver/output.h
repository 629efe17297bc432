// The sample stream on standard output and the fatal stop on standard error.
//
// Every line goes to the inherited descriptor in one write(2) (retried on partial writes), with no
// buffer in between, so the rows measured before a failure survive it. A write that finds the
// reading end of its pipe closed ends the process by SIGPIPE, as a shell pipeline expects, even
// though the process ignores that signal so that network writes never raise it.
//
// Thread-safety: called from the driver's single thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "util/error.h"

namespace s3timer::driver {

// Writes the header line, util::kHeaderLine. A failed write (other than a closed pipe) is the fatal
// stop: a run whose samples cannot be written must not end as if it had succeeded.
void WriteHeader();
// Writes one row, "label,nanoseconds\n"; a failed write is handled as for the header.
void WriteSample(std::string_view label, int64_t nanoseconds);

// The fatal line: local date and time, a space, the message, a line feed unless the message
// already ends with one. `now` is seconds since the Unix epoch.
std::string FormatFatalLine(std::string_view message, std::time_t now);

// Writes the fatal line for prefix + error text to standard error and exits with status 1 at
// once, without clean-up.
[[noreturn]] void FatalStop(std::string_view prefix, const Error& error);

// The fatal stop for a failed allocation: the line "out of memory", written without allocating,
// and exit status 1. Installed as the new-handler, so no allocation failure ends the process
// any other way.
[[noreturn]] void OutOfMemoryStop();

// The fatal stop for an exception that nothing caught ("internal error: " and its text), in
// place of an abort without a fatal line. Installed as the terminate handler.
[[noreturn]] void UncaughtFailureStop();

// Ends the run with status 2 after a report on standard error (the random source failed).
[[noreturn]] void AbnormalEnd(std::string_view report);

}  // namespace s3timer::driver
