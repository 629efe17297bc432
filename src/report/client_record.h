// The record s3timer-client writes beside a client's samples (run-0007.csv beside
// run-0007.client): a header line and one row,
//
//   index,host,start,end,exit
//   7,node12,1797890366.722601830,1797890368.405757430,0
//
// with the start and end on the wall clock in seconds since the epoch, and what the wall clock
// of a whole fleet shows from the records of all its clients.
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

inline constexpr std::string_view kClientRecordHeader = "index,host,start,end,exit";

// The record's file for a run's file: the name with ".client" in place of ".csv"; "" for a name
// that does not end in ".csv".
std::string ClientRecordPath(std::string_view run_path);

// Reads the record beside `run_path`: nullopt when there is none, an error "NAME:LINE: ..."
// when it is not a record, is not a regular file, or names another index than the samples'
// file does (run-0007.csv's record must say 7; a file named otherwise may hold any index). The
// host may be written with \xNN escapes, as s3timer-client writes every byte outside
// [A-Za-z0-9._-]; it is kept as written.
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
