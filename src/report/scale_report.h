// Latency against the number of clients (scale.h) in the report's formats: for people, per
// operation a table of the sizes (clients, repeats, p50 and p99 with their intervals, the p50's
// growth over the smallest size), then calls per second, the knees, the fit and notes that say
// what each figure is over; for scripts, CSV with one line per size and operation and JSON with
// everything, nanoseconds as plain numbers.
//
// Pure functions of the model; safe to call from any thread.
#pragma once

#include <string>

#include "report/report.h"
#include "report/scale.h"
#include "report/table.h"

namespace s3timer::report {

// Per operation: each size with its repeats, p50 and p99 with their intervals and the p50's
// growth.
Table ScaleLatencyTable(const Scale& scale, Operation op);
// Each size's calls per second with its interval, and what it is over.
Table ScaleThroughputTable(const Scale& scale);

// Per operation its knee, and the size from which its p50 grew beyond the spread (or why the
// knee cannot be told).
Table ScaleKneeTable(const Scale& scale);

// The paragraphs the formats for people set after the tables, in order: the fit, then what each
// figure is over and what was left out.
std::string ScaleFitLine(const Scale& scale);
std::vector<std::string> ScaleNotes(const Scale& scale);
// "5 sizes from 1 to 32 clients, 15 fleets".
std::string DescribeScale(const Scale& scale);

std::string FormatScale(const Scale& scale, Format format);

}  // namespace s3timer::report
