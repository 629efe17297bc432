// The record s3timer-client writes beside a client's samples (run-0007.csv beside
// run-0007.client): a header line and one row,
//
//   index,host,start,end,exit,fleet,clients,first_row,last_row
//   7,node12,1797890366.722601830,1797890368.405757430,0,f-1797890361-4711,16,1797890366.9,1797890368.3
//
// with the times on the wall clock in seconds since the epoch: the start and end of the whole
// s3timer process, and when its first and last rows of samples arrived (empty where it wrote
// none). `fleet` names the fleet the client was started in and `clients` how many that fleet
// started, so that a set of records tells what is missing and what belongs to another fleet.
// The header names the fields: they are read by name, in any order, and a field not known here
// is passed over, so that a newer client's record still reads. An older record with only the
// first five is read too.
//
// Also what the wall clock of a whole fleet shows from the records of all its clients.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/run.h"
#include "util/error.h"

namespace s3timer::report {

// The header s3timer-client writes; of its fields, index, host, start, end and exit are required.
inline constexpr std::string_view kClientRecordHeader =
    "index,host,start,end,exit,fleet,clients,first_row,last_row";

// The record's file for a run's file: the name with ".client" in place of ".csv"; "" for a name
// that does not end in ".csv".
std::string ClientRecordPath(std::string_view run_path);

// Reads the record beside `run_path`: nullopt when there is none, an error "NAME:LINE: ..."
// when it is not a record (a required field missing, a field twice, a row of another width, a
// value out of its form), is not a regular file, or names another index than the samples'
// file does (run-0007.csv's record must say 7; a file named otherwise may hold any index). The
// host may be written with \xNN escapes, as s3timer-client writes every byte outside
// [A-Za-z0-9._-]; it is kept as written. A fleet's name is 1 to 128 bytes of [A-Za-z0-9._:-],
// its size 1 to 1000000000, and first_row is never after last_row, nor either outside the
// start and end.
Result<std::optional<ClientRecord>> ReadClientRecord(std::string_view run_path);
Result<ClientRecord> ParseClientRecord(std::string_view text, std::string_view name);

// Below this share of the span, the clients did not run side by side for most of it.
inline constexpr double kMinOverlapShare = 0.8;

struct FleetTiming {
  int64_t start_spread_ns = 0;  // the last start after the first
  int64_t end_spread_ns = 0;    // the last end after the first
  int64_t span_ns = 0;          // from the first start to the last end
  int64_t overlap_ns = 0;       // while every client ran: the first end after the last start
  double overlap_share = 0;     // of the span
  double calls_per_second = 0;  // the pool's calls over the span
  // The clients ran side by side for less than kMinOverlapShare of the span.
  bool overlap_warning = false;
};

// The fleet's timing, when every client has a record; else nullopt.
std::optional<FleetTiming> TimeFleet(const std::vector<RunSamples>& clients, int64_t calls);

}  // namespace s3timer::report
