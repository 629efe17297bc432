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
// Also what the wall clock of a whole fleet shows from its clients' records: over their timed
// calls where the records tell when the rows came, else over their whole processes; and which
// client began or ended apart from the others, and why.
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

// The client's index as its samples' file names it (7 for out/run-0007.csv, as s3timer-client
// names them); nullopt for a name of another form.
std::optional<int64_t> IndexInName(std::string_view run_path);

// The last line s3timer wrote to its standard error beside the samples (run-0007.err beside
// run-0007.csv): the fatal line of a client that failed, in the form of util::DisplayName, "…"
// before it where the line was longer than the tail read. Nothing where there is no such
// regular file or it holds no line. Only the file's last few KiB are read.
std::optional<std::string> ReadFatalLine(std::string_view run_path);

// How a client's s3timer ended, as its exit status tells: "exit 1", "killed by SIGTERM (exit
// 143)", "not run: the client refused (exit 125)".
std::string ExitText(int exit_status);
// The signal's name for a status of 128 + N ("SIGTERM"), "" for any other status.
std::string SignalName(int exit_status);

// Below this share of the span, the clients did not run side by side for most of it.
inline constexpr double kMinOverlapShare = 0.8;

// A client that began or ended apart from the others by more than a fifth of a client's usual
// timed stretch (1 - kMinOverlapShare of it: a gap that alone could bring the share below
// kMinOverlapShare), and why.
struct Straggler {
  enum class Cause {
    kLateProcess,  // its process started late: the launch placed it late
    kLongSetUp,    // its process started with the others, but its set-up took long
    kSlowCalls,    // its timed calls ended late: they ran slower than the others'
    kLongRemoval,  // its timed calls ended with the others', its bucket removal took long
    kLateEnd,      // its process ended late; the record does not tell where the time went
  };
  std::string name;
  Cause cause = Cause::kLateProcess;
  int64_t late_ns = 0;     // how far its start or end lay after the last of the others'
  int64_t untimed_ns = 0;  // its set-up (a late start) or its removal (a late end)
};

struct FleetTiming {
  // Over each client's timed calls (from the start of its first to the end of its last), where
  // every record tells when they were; else over the clients' whole processes, set-up and bucket
  // removal included.
  bool over_timed_calls = false;
  int64_t clients = 0;          // the clients timed: those with a record (and calls, over calls)
  int64_t start_spread_ns = 0;  // the last start after the first
  int64_t end_spread_ns = 0;    // the last end after the first
  int64_t span_ns = 0;          // from the first start to the last end
  int64_t overlap_ns = 0;       // while every client ran: the first end after the last start
  double overlap_share = 0;     // of the span
  double calls_per_second = 0;  // the timed clients' calls over the span
  // The clients ran side by side for less than kMinOverlapShare of the span.
  bool overlap_warning = false;
  // How far apart the clients' processes started, and whether that is wide enough that starting
  // them at one instant would help.
  int64_t process_start_spread_ns = 0;
  bool starts_apart = false;
  // At most one client that began late and one that ended late.
  std::vector<Straggler> stragglers = {};
};

// A client's timed calls on the wall clock: from the start of its first (its first row's arrival
// less that call's duration, the first call of the first phase with calls; never before the
// process started) to its last row's arrival. Nothing where the client has no record, made no
// call, or its record does not tell when its rows came.
struct TimedWindow {
  int64_t start_ns = 0;
  int64_t end_ns = 0;
};
std::optional<TimedWindow> TimedWindowOf(const RunSamples& client);

// The fleet's timing from the clients that have a record; nullopt where none has one.
std::optional<FleetTiming> TimeFleet(const std::vector<RunSamples>& clients);

}  // namespace s3timer::report
