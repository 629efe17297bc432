// The report's text, Markdown, CSV and JSON of a few inputs, pinned byte for byte: real runs of
// the corpus, alone, each against the first and three against three, a run that stopped early, a
// run without calls and fleets' clients with their records: side by side, apart, one that
// removed its bucket or started late, clients missing or killed, and two fleets given as one.
// Any change to what a format writes shows here as a diff against golden/NAME.txt; when the
// change is meant, rewrite the files with S3TIMER_UPDATE_GOLDEN=1 and read the diff before
// committing it.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "report/golden_support.h"
#include "report/report.h"
#include "report/run_reader.h"
#include "report/run_test_support.h"

namespace s3timer::report {
namespace {

// A corpus run under its file's name alone, so that the pinned text names no folder.
RunSamples CorpusRun(const std::string& file) {
  Result<RunSamples> run = ReadRunFile(std::string(CORPUS_DIR) + "/" + file);
  EXPECT_TRUE(run) << run.error().text();
  if (!run) return {};
  run->name = file;
  // The checkout's file times are no part of what is pinned: a case that needs times sets them.
  run->modified_ns.reset();
  return std::move(*run);
}

// The run as made from `start_s` to `end_s` seconds after an instant.
RunSamples MadeAt(RunSamples run, int64_t start_s, int64_t end_s) {
  constexpr int64_t kInstant = 1'797'890'366'000'000'000;
  run.recorded = WallClock{kInstant + start_s * 1'000'000'000, kInstant + end_s * 1'000'000'000};
  return run;
}

// A run cut in its second phase, named as a script's output might be: a comma and quotes for
// the CSV, markup for the page.
RunSamples StoppedEarly() {
  RunSamples run = CorpusRun("03-quiet-plain.csv");
  run.name = "cut, \"early\" <3>.csv";
  run.operations[PhaseIndex(Operation::kPutObject)].sorted.resize(37);
  run.operations[PhaseIndex(Operation::kPutObject)].in_order.resize(37);
  for (Operation op : {Operation::kListObjects, Operation::kGetObject, Operation::kRemoveObject}) {
    run.operations[PhaseIndex(op)] = {};
  }
  return run;
}

// A fleet's client: its samples and its record of when it ran, in milliseconds from an instant.
RunSamples Client(RunSamples run, int64_t index, int64_t start_ms, int64_t end_ms) {
  constexpr int64_t kInstant = 1'797'890'366'000'000'000;
  run.record = ClientRecord{.index = index,
                            .host = "node" + std::to_string(index),
                            .start_ns = kInstant + start_ms * 1'000'000,
                            .end_ns = kInstant + end_ms * 1'000'000,
                            .exit_status = 0};
  return run;
}

RunSamples Client(const std::string& file, int64_t index, int64_t start_ms, int64_t end_ms) {
  RunSamples run = CorpusRun(file);
  run.name = "run-" + std::to_string(index) + ".csv";
  return Client(std::move(run), index, start_ms, end_ms);
}

// A client of a named fleet of `size` whose record tells when its timed calls ran: its process
// from `start_ms` to `end_ms`, its calls from `calls_ms` to `calls_end_ms`.
RunSamples FleetClient(const std::string& file, int64_t index, int64_t start_ms, int64_t calls_ms,
                       int64_t calls_end_ms, int64_t end_ms, std::string fleet = "local-1-2",
                       int64_t size = 4) {
  constexpr int64_t kInstant = 1'797'890'366'000'000'000;
  RunSamples run = CorpusRun(file);
  run.name = "run-000" + std::to_string(index) + ".csv";
  run = Client(std::move(run), index, start_ms, end_ms);
  run.record->fleet = std::move(fleet);
  run.record->fleet_size = size;
  run.record->first_row_ns =
      kInstant + calls_ms * 1'000'000 + run.of(Operation::kListBuckets).first;
  run.record->last_row_ns = kInstant + calls_end_ms * 1'000'000;
  return run;
}

// The run with every phase's fastest `body` share of calls `body_factor` times as long and the
// rest `tail_factor` times, in ascending order.
RunSamples Reshaped(const RunSamples& run, std::string name, double body, double body_factor,
                    double tail_factor) {
  RunSamples reshaped = run;
  reshaped.name = std::move(name);
  for (OperationSamples& samples : reshaped.operations) {
    const size_t cut = static_cast<size_t>(body * static_cast<double>(samples.sorted.size()));
    for (size_t i = 0; i < samples.sorted.size(); ++i) {
      const double factor = i < cut ? body_factor : tail_factor;
      samples.sorted[i] = static_cast<int64_t>(static_cast<double>(samples.sorted[i]) * factor);
    }
    samples.in_order = samples.sorted;
    samples.first = samples.in_order.front();
  }
  return reshaped;
}

// A run without a single call.
RunSamples Named(std::string name) {
  RunSamples run;
  run.name = std::move(name);
  return run;
}

struct Case {
  std::string name;
  Report report;
};

std::vector<Case> Cases() {
  const double off = std::numeric_limits<double>::infinity();
  std::vector<Case> cases;
  cases.push_back({"one-run", MakeReport({CorpusRun("01-quiet-plain.csv")})});
  cases.push_back({"stopped-early", MakeReport({StoppedEarly()})});
  cases.push_back({"no-calls", MakeReport({Named("empty.csv")})});
  cases.push_back({"each-against-first",
                   MakeReport({CorpusRun("01-quiet-plain.csv"), CorpusRun("02-quiet-slow.csv"),
                               CorpusRun("04-quiet-slower.csv"), StoppedEarly(), Named("e")})});
  cases.push_back({"own-thresholds",
                   MakeReport({CorpusRun("33-busy-plain.csv"), CorpusRun("36-busy-slower.csv")}, 0,
                              Thresholds{{1.05, off, off}})});
  // Made one side after the other, so the order is warned of.
  cases.push_back(
      {"three-against-three", MakeReport({MadeAt(CorpusRun("01-quiet-plain.csv"), 0, 10),
                                          MadeAt(CorpusRun("03-quiet-plain.csv"), 20, 30),
                                          MadeAt(CorpusRun("05-quiet-plain.csv"), 40, 50),
                                          MadeAt(CorpusRun("02-quiet-slow.csv"), 60, 70),
                                          MadeAt(CorpusRun("04-quiet-slower.csv"), 80, 90),
                                          MadeAt(CorpusRun("06-quiet-slow.csv"), 100, 110)},
                                         3)});
  // Interleaved: nothing to warn of.
  cases.push_back(
      {"sides-of-unequal-runs",
       MakeReport({MadeAt(CorpusRun("33-busy-plain.csv"), 0, 10), MadeAt(StoppedEarly(), 40, 41),
                   MadeAt(CorpusRun("34-busy-slow.csv"), 20, 30)},
                  2)});
  // Verdicts that name several quantiles, and so hold commas: a thousand calls a phase, as pooled
  // clients give, let the p99 be judged with one run a side.
  const RunSamples thousand = test_support::SyntheticRun("base.csv", 2e6, 1000);
  cases.push_back(
      {"named-quantiles", MakeReport({thousand, Reshaped(thousand, "body-faster.csv", 0.95, 0.5, 1),
                                      Reshaped(thousand, "tail-slower.csv", 0.97, 0.5, 2)},
                                     0, Thresholds{{1.1, 1.1, 1.1}})});
  // Side by side for most of the span, then a fleet whose clients started far apart, one of
  // them stopped early.
  cases.push_back({"fleet", MakePooledReport({Client("09-quiet-plain.csv", 2, 150, 2000),
                                              Client("07-quiet-plain.csv", 0, 0, 1900),
                                              Client("05-quiet-plain.csv", 1, 100, 1950)})});
  std::vector<RunSamples> apart = {Client("09-quiet-plain.csv", 0, 0, 900),
                                   Client("07-quiet-plain.csv", 1, 700, 1600),
                                   Client(StoppedEarly(), 2, 400, 500)};
  apart.back().record->exit_status = 1;
  cases.push_back({"fleet-apart", MakePooledReport(std::move(apart))});
  // One client's bucket removal took 5 s: the timed calls ran side by side all the same.
  cases.push_back({"fleet-late-remover",
                   MakePooledReport({FleetClient("05-quiet-plain.csv", 0, 0, 40, 600, 640),
                                     FleetClient("07-quiet-plain.csv", 1, 6, 46, 606, 5660),
                                     FleetClient("09-quiet-plain.csv", 2, 12, 52, 612, 652),
                                     FleetClient("11-quiet-plain.csv", 3, 18, 58, 618, 658)})});
  // One client's process was started 1.2 s after the others'.
  cases.push_back({"fleet-late-starter",
                   MakePooledReport({FleetClient("05-quiet-plain.csv", 0, 0, 40, 600, 640),
                                     FleetClient("07-quiet-plain.csv", 1, 6, 46, 606, 646),
                                     FleetClient("09-quiet-plain.csv", 2, 1200, 1240, 1800, 1840),
                                     FleetClient("11-quiet-plain.csv", 3, 18, 58, 618, 658)})});
  // Four of a fleet of seven left samples: run-0002 was killed before it wrote its record,
  // run-0003 by a signal after, and run-0005 and run-0006 are missing.
  {
    std::vector<RunSamples> clients = {
        FleetClient("05-quiet-plain.csv", 0, 0, 40, 600, 640, "local-1-2", 7),
        FleetClient("07-quiet-plain.csv", 1, 6, 46, 606, 646, "local-1-2", 7),
        FleetClient("09-quiet-plain.csv", 4, 12, 52, 612, 652, "local-1-2", 7)};
    RunSamples killed = StoppedEarly();
    killed.name = "run-0002.csv";
    killed.fatal_line = "s3timer: interrupted";
    clients.push_back(std::move(killed));
    RunSamples signalled = FleetClient("11-quiet-plain.csv", 3, 18, 58, 300, 310, "local-1-2", 7);
    signalled.operations[PhaseIndex(Operation::kRemoveObject)] = {};
    signalled.record->exit_status = 143;
    clients.push_back(std::move(signalled));
    cases.push_back({"fleet-missing-and-killed", MakePooledReport(std::move(clients))});
  }
  // Two fleets of two clients each, given together; one of the second's records is of a larger
  // fleet's client.
  {
    std::vector<RunSamples> clients = {
        FleetClient("05-quiet-plain.csv", 0, 0, 40, 600, 640, "local-1-2", 2),
        FleetClient("07-quiet-plain.csv", 1, 6, 46, 606, 646, "local-1-2", 2),
        FleetClient("09-quiet-plain.csv", 0, 12, 52, 612, 652, "local-9-9", 2),
        FleetClient("11-quiet-plain.csv", 3, 18, 58, 618, 658, "local-9-9", 2)};
    clients[2].name = "b/run-0000.csv";
    clients[3].name = "b/run-0003.csv";
    cases.push_back({"fleet-two-fleets", MakePooledReport(std::move(clients))});
  }
  cases.push_back({"pool-without-records", MakePooledReport({CorpusRun("10-quiet-slow.csv"),
                                                             CorpusRun("11-quiet-plain.csv")})});
  return cases;
}

std::string AllFormats(const Report& report) {
  std::string out;
  for (const auto& [name, format] : {std::pair{"text", Format::kText},
                                     {"markdown", Format::kMarkdown},
                                     {"csv", Format::kCsv},
                                     {"json", Format::kJson}}) {
    out += "=== " + std::string(name) + "\n" + FormatReport(report, format);
  }
  return out;
}

TEST(GoldenTest, EveryFormatOfEachInputIsWhatItWas) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    test_support::ExpectGolden(c.name + ".txt", AllFormats(c.report));
  }
}

}  // namespace
}  // namespace s3timer::report
