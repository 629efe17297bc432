// A run as s3timer-report sees it: the samples of each operation, read from s3timer's CSV.
//
// s3timer times its operations in the fixed phase order of util/run_shape.h, kCallsPerPhase calls
// each. RunSamples keeps, per operation, every sample twice: in the order the calls were made
// (where warm-up, drift and stalls show) and sorted (what every statistic reads), one 8-byte value
// each and nothing else per sample.
//
// Plain values: safe to share between threads for reading.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/run_shape.h"

namespace s3timer::report {

// The run's shape, as s3timer writes it.
using util::kCallsPerPhase;
using util::kCallsPerRun;
using util::kOperationCount;
using util::kPhaseOrder;
using util::Label;
using util::Operation;
using util::OperationFromLabel;
using util::PhaseIndex;

struct OperationSamples {
  // Every sample in nanoseconds, ascending.
  std::vector<int64_t> sorted;
  // The phase's first call in arrival order; meaningful only while `sorted` is not empty.
  int64_t first = 0;
  // The same samples in the order the calls were made, call 1 first; empty where there is no
  // single call order (a pooled run), so that nothing draws an order that never happened. (Its
  // default lets designated initializers leave it out without GCC's missing-initializer warning.)
  std::vector<int64_t> in_order = {};

  int64_t calls() const { return static_cast<int64_t>(sorted.size()); }
};

// Where and when a client of a fleet ran, as s3timer-client records it beside the client's
// samples.
struct ClientRecord {
  int64_t index = 0;
  std::string host;
  // On the wall clock, in nanoseconds since the epoch: from just before s3timer started to just
  // after it ended, its untimed set-up and bucket removal included.
  int64_t start_ns = 0;
  int64_t end_ns = 0;
  // s3timer's exit status as the shell gives it: 128 + N when signal N ended it; 125 when the
  // client refused to run it.
  int exit_status = 0;
  // The fleet the client was started in, as its launcher named it, and how many clients that
  // fleet started; empty and nullopt in a record that does not say.
  std::string fleet = {};
  std::optional<int64_t> fleet_size = std::nullopt;
  // On the wall clock, when s3timer's first and its last row of samples arrived: the end of its
  // first and of its last timed call. Nothing where it wrote no row, or the record does not say.
  std::optional<int64_t> first_row_ns = std::nullopt;
  std::optional<int64_t> last_row_ns = std::nullopt;
};

// When a run was made, on the wall clock in nanoseconds since the epoch.
struct WallClock {
  int64_t start_ns = 0;
  int64_t end_ns = 0;
};

struct RunSamples {
  // How the run is shown: the file's name as given, in the form of util::DisplayName (so that
  // every output may write it as it stands), or "standard input".
  std::string name;
  // Indexed by PhaseIndex.
  std::array<OperationSamples, kOperationCount> operations;

  // For a pool of several runs (clients): how many it holds, and the names of those that
  // stopped early.
  int64_t members = 1;
  std::vector<std::string> incomplete_members;
  // A fleet client's record, when one lay beside its samples, and the last line of its standard
  // error beside them (client_record.h's ReadFatalLine).
  std::optional<ClientRecord> record = std::nullopt;
  std::optional<std::string> fatal_line = std::nullopt;
  // When the run's file was last written, in nanoseconds since the epoch: about when the run
  // ended. Nothing for standard input, a live run and a pool.
  std::optional<int64_t> modified_ns = std::nullopt;
  // When the run was made, as its client's record beside it tells, where one does (also
  // without --merge, where `record` stays empty).
  std::optional<WallClock> recorded = std::nullopt;

  const OperationSamples& of(Operation op) const { return operations[PhaseIndex(op)]; }
  int64_t calls() const;
  // The calls a complete run (or pool) has: 500 for each member.
  int64_t expected_calls() const { return kCallsPerRun * members; }
  // A run that did not stop early: every phase has its hundred calls (of every member).
  bool complete() const;
};

// Pools several runs into one, as when several clients measured the same store at once. The
// pooled run is complete only when every run is. Its first call of each phase is the median of
// the runs' first calls; its `in_order` stays empty, because calls of clients running side by
// side have no one order.
RunSamples MergeRuns(std::span<const RunSamples> runs, std::string name);

// Orders names as people number files: runs of digits by their value, so "run-2" comes before
// "run-10".
bool NaturalLess(std::string_view a, std::string_view b);

}  // namespace s3timer::report
