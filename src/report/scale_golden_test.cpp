// Latency against the number of clients in text, Markdown, CSV and JSON, pinned byte for byte
// for one sweep of corpus runs: four sizes given out of order, three repeats of the smaller and
// one of the largest, a repeat whose records lack the rows' times, a client that stopped early
// and a fleet missing a client. Any change to what a format writes shows as a diff against
// golden/scale-NAME.txt; when the change is meant, rewrite the files with
// S3TIMER_UPDATE_GOLDEN=1 and read the diff before committing it.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "report/golden_support.h"
#include "report/run_reader.h"
#include "report/scale.h"
#include "report/scale_report.h"

namespace s3timer::report {
namespace {

constexpr int64_t kInstant = 1'797'890'366'000'000'000;
constexpr int64_t kMillisecond = 1'000'000;

RunSamples CorpusRun(const std::string& file) {
  Result<RunSamples> run = ReadRunFile(std::string(CORPUS_DIR) + "/" + file);
  EXPECT_TRUE(run) << run.error().text();
  if (!run) return {};
  run->modified_ns.reset();
  return std::move(*run);
}

// A fleet of `size` clients, one corpus run each (taken in turn from `files`), started
// `start_ms` after an instant, each client 10 ms after the one before; their records say the
// size and when their rows arrived (each client's calls back to back after 200 ms of set-up).
FleetRuns Fleet(std::string name, int64_t size, const std::vector<std::string>& files,
                int64_t start_ms, size_t offset = 0) {
  FleetRuns fleet{.name = std::move(name), .clients = {}};
  for (int64_t i = 0; i < size; ++i) {
    RunSamples run = CorpusRun(files[(offset + static_cast<size_t>(i)) % files.size()]);
    run.name = fleet.name + "/run-" + std::to_string(i) + ".csv";
    int64_t timed = 0;
    for (const OperationSamples& samples : run.operations) {
      timed = std::accumulate(samples.in_order.begin(), samples.in_order.end(), timed);
    }
    const int64_t start = kInstant + (start_ms + 10 * i) * kMillisecond;
    const int64_t first_row = start + 200 * kMillisecond + run.operations[0].first;
    const int64_t last_row = start + 200 * kMillisecond + timed;
    run.record = ClientRecord{.index = i,
                              .host = "node" + std::to_string(i),
                              .start_ns = start,
                              .end_ns = last_row + 100 * kMillisecond,
                              .exit_status = 0,
                              .fleet = "f",
                              .fleet_size = size,
                              .first_row_ns = first_row,
                              .last_row_ns = last_row};
    fleet.clients.push_back(std::move(run));
  }
  return fleet;
}

Scale Sweep() {
  const std::vector<std::string> plain = {"01-quiet-plain.csv", "03-quiet-plain.csv",
                                          "05-quiet-plain.csv", "07-quiet-plain.csv",
                                          "09-quiet-plain.csv", "11-quiet-plain.csv"};
  const std::vector<std::string> slow = {"02-quiet-slow.csv", "06-quiet-slow.csv",
                                         "10-quiet-slow.csv", "14-quiet-slow.csv",
                                         "18-quiet-slow.csv", "22-quiet-slow.csv"};
  const std::vector<std::string> busy = {"33-busy-plain.csv", "35-busy-plain.csv",
                                         "37-busy-plain.csv", "39-busy-plain.csv"};
  std::vector<FleetRuns> fleets;
  fleets.push_back(Fleet("clients-0008-repeat-1", 8, busy, 0));
  for (int r = 0; r < 3; ++r) {
    const std::string repeat = "-repeat-" + std::to_string(r + 1);
    const size_t offset = static_cast<size_t>(r);
    fleets.push_back(Fleet("clients-0004" + repeat, 4, slow, 1000 + 100 * r, offset));
    fleets.push_back(Fleet("clients-0001" + repeat, 1, plain, 2000 + 100 * r, offset));
    fleets.push_back(Fleet("clients-0002" + repeat, 2, plain, 3000 + 100 * r, offset + 2));
  }
  // One client's record from before the rows' times were kept: the whole processes stand in.
  FleetRuns& older = fleets[2];
  older.clients[0].record->first_row_ns.reset();
  older.clients[0].record->last_row_ns.reset();
  // A client cut in its putobject phase.
  OperationSamples& cut = fleets[3].clients[1].operations[PhaseIndex(Operation::kPutObject)];
  cut.sorted.resize(40);
  cut.in_order.resize(40);
  for (Operation op : {Operation::kListObjects, Operation::kGetObject, Operation::kRemoveObject}) {
    fleets[3].clients[1].operations[PhaseIndex(op)] = {};
  }
  FleetRuns missing = Fleet("clients-0004-repeat-4", 4, slow, 5000);
  missing.clients.pop_back();
  fleets.push_back(std::move(missing));
  return MakeScale(std::move(fleets));
}

TEST(ScaleGoldenTest, EveryFormatOfTheSweepIsWhatItWas) {
  const Scale scale = Sweep();
  std::string written;
  for (const auto& [name, format] : {std::pair{"text", Format::kText},
                                     {"markdown", Format::kMarkdown},
                                     {"csv", Format::kCsv},
                                     {"json", Format::kJson}}) {
    written += "=== " + std::string(name) + "\n" + FormatScale(scale, format);
  }
  test_support::ExpectGolden("scale-sweep.txt", written);
}

}  // namespace
}  // namespace s3timer::report
