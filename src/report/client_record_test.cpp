#include "report/client_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include <fstream>
#include <string>
#include <vector>

#include "report/notes.h"
#include "report/process_test_support.h"
#include "report/report.h"
#include "report/run_test_support.h"

namespace s3timer::report {
namespace {

TEST(ClientRecordTest, ReadsWhatTheClientWritesAndRefusesTheRest) {
  const Result<ClientRecord> record = ParseClientRecord(
      "index,host,start,end,exit\n7,node-12.cluster,1797890366.7226,1797890368.405757430,1\n",
      "run-0007.client");
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(record->index, 7);
  EXPECT_EQ(record->host, "node-12.cluster");
  EXPECT_EQ(record->start_ns, 1797890366722600000);
  EXPECT_EQ(record->end_ns, 1797890368405757430);
  EXPECT_EQ(record->exit_status, 1);
  // Whole seconds, from a date that cannot tell fractions, and no last line feed.
  EXPECT_TRUE(ParseClientRecord("index,host,start,end,exit\n0,h,10,12,0", "r"));

  // The fields by name, in any order, with one this reader does not know passed over; empty
  // fleet fields say nothing.
  const Result<ClientRecord> full = ParseClientRecord(
      "last_row,index,later,host,start,end,exit,fleet,clients,first_row\n"
      "13.5,3,x,h,10,14,143,f-17:4711.a_b,16,10.25\n",
      "r");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->index, 3);
  EXPECT_EQ(full->exit_status, 143);
  EXPECT_EQ(full->fleet, "f-17:4711.a_b");
  EXPECT_EQ(full->fleet_size, 16);
  EXPECT_EQ(full->first_row_ns, 10'250'000'000);
  EXPECT_EQ(full->last_row_ns, 13'500'000'000);
  const Result<ClientRecord> bare =
      ParseClientRecord(std::string(kClientRecordHeader) + "\n0,h,10,14,125,,,,\n", "r");
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(bare->fleet, "");
  EXPECT_FALSE(bare->fleet_size || bare->first_row_ns || bare->last_row_ns);

  const struct {
    std::string text;
    std::string error;
  } kCases[] = {
      {"", "r:1: expected a header line naming index, host, start, end and exit"},
      {"index,host,start,end\n0,h,1,2,0\n", "r:1: expected a header line naming"},
      {"index,host,start,end,exit,host\n0,h,1,2,0,h\n", "r:1: the field host is named twice"},
      {"index,host,start,end,exit\n", "r:2: the client's row is missing"},
      {"index,host,start,end,exit\n0,h,1,2\n", "r:2: expected 5 fields, as the header names"},
      {"index,host,start,end,exit,fleet\n0,h,1,2,0\n", "r:2: expected 6 fields"},
      {"index,host,start,end,exit\n0,h,1,2,0\n1,h,1,2,0\n", "r:3: a record has one row"},
      {"index,host,start,end,exit\n-1,h,1,2,0\n", "r:2: the index is not a number"},
      {"index,host,start,end,exit\n0,,1,2,0\n", "r:2: the host is not a host name"},
      {"index,host,start,end,exit\n0,a\x1b[2Jb,1,2,0\n", "r:2: the host is not a host name"},
      // s3timer-client writes every other byte as \xNN, two lower-case hex digits; nothing else
      // that starts with a backslash is its.
      {"index,host,start,end,exit\n0,h\\x0A,1,2,0\n", "r:2: the host is not a host name"},
      {"index,host,start,end,exit\n0,h\\x0,1,2,0\n", "r:2: the host is not a host name"},
      {"index,host,start,end,exit\n0,h\\xg0,1,2,0\n", "r:2: the host is not a host name"},
      {"index,host,start,end,exit\n0,h\\\\x41,1,2,0\n", "r:2: the host is not a host name"},
      {"index,host,start,end,exit\n0,h\\u0041,1,2,0\n", "r:2: the host is not a host name"},
      {"index,host,start,end,exit\n0,h,1.5.2,2,0\n", "r:2: the start and end must be"},
      {"index,host,start,end,exit\n0,h,1.1234567890,2,0\n", "r:2: the start and end must be"},
      {"index,host,start,end,exit\n0,h,99999999999999999999,2,0\n", "r:2: the start and end"},
      {"index,host,start,end,exit\n0,h,5,4.9,0\n", "r:2: the client ended before it started"},
      {"index,host,start,end,exit\n0,h,1,2,256\n", "r:2: the exit status is not 0 to 255"},
      {"index,host,start,end,exit,fleet\n0,h,1,2,0,a/b\n", "r:2: the fleet's name is not"},
      {"index,host,start,end,exit,fleet\n0,h,1,2,0," + std::string(129, 'f') + "\n",
       "r:2: the fleet's name is not"},
      {"index,host,start,end,exit,clients\n0,h,1,2,0,0\n", "r:2: the fleet's number of clients"},
      {"index,host,start,end,exit,clients\n0,h,1,2,0,1000000001\n",
       "r:2: the fleet's number of clients"},
      {"index,host,start,end,exit,first_row,last_row\n0,h,1,4,0,2,\n",
       "r:2: the first and last rows must both be"},
      {"index,host,start,end,exit,first_row,last_row\n0,h,1,4,0,3,2\n",
       "r:2: the first and last rows must lie in order"},
      {"index,host,start,end,exit,first_row,last_row\n0,h,1,4,0,0.5,2\n",
       "r:2: the first and last rows must lie in order"},
      {"index,host,start,end,exit,first_row,last_row\n0,h,1,4,0,2,4.1\n",
       "r:2: the first and last rows must lie in order"},
  };
  for (const auto& c : kCases) {
    const Result<ClientRecord> bad = ParseClientRecord(c.text, "r");
    ASSERT_FALSE(bad) << c.text;
    EXPECT_TRUE(bad.error().text().starts_with(c.error)) << bad.error().text();
  }
  // The host as s3timer-client writes it, kept as written.
  for (const std::string host : {R"(node\x0a1)", R"(h\x2cx)", R"(\x00)", R"(a\xff\xc3\xa9.b)"}) {
    const Result<ClientRecord> escaped =
        ParseClientRecord("index,host,start,end,exit\n0," + host + ",1,2,0\n", "r");
    EXPECT_EQ(escaped ? escaped->host : escaped.error().text(), host);
  }
  EXPECT_EQ(ClientRecordPath("out/run-0003.csv"), "out/run-0003.client");
  EXPECT_EQ(ClientRecordPath("run.txt"), "");
}

// A record beside samples named run-NNNN.csv, as s3timer-client names them, is that client's
// only when it says index NNNN; beside samples named otherwise any index goes.
TEST(ClientRecordTest, ARecordMustNameTheIndexItsSamplesFileDoes) {
  const test_support::TemporaryDirectory scratch;
  const std::string& directory = scratch.path();
  const struct {
    std::string samples;  // the samples' file, in the directory
    int index;            // the index the record beside it says
    std::string error;    // "" when the record is taken
  } kCases[] = {
      {"run-0007.csv", 7, ""},
      {"run-0007.csv", 3,
       "/run-0007.client:2: the index is 3, but the samples run-0007.csv are client 7's"},
      {"run-0000.csv", 1,
       "/run-0000.client:2: the index is 1, but the samples run-0000.csv are client 0's"},
      {"run-12345.csv", 12345, ""},
      {"run-00012345678901234567890.csv", 1,
       "/run-00012345678901234567890.client:2: the index is 1, but the samples "
       "run-00012345678901234567890.csv are client 12345678901234567890's"},
      {"samples.csv", 3, ""},
      {"run-7b.csv", 3, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.samples + " " + std::to_string(c.index));
    const std::string samples = directory + "/" + c.samples;
    std::ofstream(ClientRecordPath(samples)) << "index,host,start,end,exit\n"
                                             << c.index << ",h,1,2,0\n";
    const Result<std::optional<ClientRecord>> record = ReadClientRecord(samples);
    const std::string said = !record   ? record.error().text()
                             : *record ? "index " + std::to_string((*record)->index)
                                       : "no record";
    EXPECT_EQ(said, c.error.empty() ? "index " + std::to_string(c.index) : directory + c.error);
  }
}

// A synthetic run with a record attached. The record's times are set freely and have no tie to the
// run's samples, so a test can choose any overlap.
RunSamples Client(int index, double start_s, double end_s) {
  RunSamples client = test_support::SyntheticRun("run-" + std::to_string(index) + ".csv", 1e6);
  client.record = ClientRecord{.index = index,
                               .host = "node",
                               .start_ns = static_cast<int64_t>(start_s * 1e9),
                               .end_ns = static_cast<int64_t>(end_s * 1e9),
                               .exit_status = 0};
  return client;
}

TEST(ClientRecordTest, TheFleetsWallClockShowsHowLongTheClientsRanTogether) {
  // Three clients over 10 s: all three ran from 1 s to 9 s.
  std::vector<RunSamples> clients = {Client(0, 0, 9), Client(1, 1, 10), Client(2, 0.5, 9.5)};
  Report report = MakePooledReport(clients);
  ASSERT_TRUE(report.timing);
  EXPECT_EQ(report.timing->start_spread_ns, 1'000'000'000);
  EXPECT_EQ(report.timing->end_spread_ns, 1'000'000'000);
  EXPECT_EQ(report.timing->span_ns, 10'000'000'000);
  EXPECT_EQ(report.timing->overlap_ns, 8'000'000'000);
  EXPECT_DOUBLE_EQ(report.timing->calls_per_second, 150);
  // Markdown, which leaves the paragraph unwrapped.
  std::string text = FormatReport(report, Format::kMarkdown);
  EXPECT_NE(text.find("the starts spread over 1.00 s, the ends over 1.00 s; all 3 clients ran at"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("80 % of the 10.0 s"), std::string::npos) << text;
  EXPECT_NE(text.find("150 calls/s over that span, which includes each client's untimed set-up"),
            std::string::npos);
  EXPECT_EQ(text.find("Warning"), std::string::npos);
  EXPECT_NE(FormatReport(report, Format::kJson)
                .find("\"timing\": {\"start_spread_ns\": 1000000000, \"end_spread_ns\": "
                      "1000000000, \"span_ns\": 10000000000, \"overlap_ns\": 8000000000, "
                      "\"overlap_share\": 0.8, \"calls_per_second\": 150, \"overlap_warning\": "
                      "false"),
            std::string::npos);

  // One client started after another had ended: no moment with all of them, and a warning.
  clients.push_back(Client(3, 9.8, 12));
  report = MakePooledReport(clients);
  ASSERT_TRUE(report.timing);
  EXPECT_EQ(report.timing->overlap_ns, 0);
  text = FormatReport(report, Format::kMarkdown);
  EXPECT_NE(text.find("ran at once for 0 % of the 12.0 s"), std::string::npos) << text;
  EXPECT_NE(text.find("Warning: the clients ran at once for less than 80 % of the span"),
            std::string::npos);
  EXPECT_NE(FormatReport(report, Format::kJson).find("\"overlap_warning\": true"),
            std::string::npos);

  // A client without its record (one killed before it wrote it) is named, and the others' wall
  // clock still shown.
  clients[1].record.reset();
  report = MakePooledReport(clients);
  ASSERT_TRUE(report.timing);
  EXPECT_EQ(report.timing->clients, 3);
  text = FormatReport(report, Format::kMarkdown);
  EXPECT_NE(text.find("3 of 4 clients left a record: run-1.csv did not. Wall clock"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("all 3 clients ran at once for"), std::string::npos);
}

// A client of eight, on the wall clock in milliseconds: its process, and within it its timed
// calls (nothing where its record is an older one, which does not tell).
struct Stretch {
  double start, calls_start, calls_end, end;
};

RunSamples TimedClient(int index, const Stretch& s, bool rows) {
  RunSamples client = Client(index, s.start / 1e3, s.end / 1e3);
  if (rows) {
    // The first row comes when the first call (1 ms in every phase) has ended.
    client.record->first_row_ns = static_cast<int64_t>((s.calls_start + 1) * 1e6);
    client.record->last_row_ns = static_cast<int64_t>(s.calls_end * 1e6);
  }
  return client;
}

TEST(ClientRecordTest, TheWallClockIsTheTimedCallsAndNamesTheClientApartWithItsCause) {
  const struct {
    std::string name;
    Stretch odd;  // client 3's, where the others' starts lie 2.5 ms apart
    bool rows;    // the records tell when the rows came
    std::vector<std::string> said;
    std::vector<std::string> unsaid;
  } kCases[] = {
      {"with the others",
       {7.5, 57.5, 1057.5, 1107.5},
       true,
       {"Wall clock of the timed calls", "all 8 clients ran at once for 97 %"},
       {"Warning", "after the others", "--start-at", "untimed"}},
      // A removal of 5 s once read as clients that ran at once for a fifth of the span, with
      // advice to start them together.
      {"a long removal",
       {7.5, 57.5, 1057.5, 6107.5},
       true,
       {"all 8 clients ran at once for 97 %",
        "run-3.csv ended 4.99 s after the others, 5.05 s of it removing its bucket: nothing is "
        "wrong with its timed calls"},
       {"Warning", "--start-at"}},
      {"a late start",
       {600, 650, 1650, 1700},
       true,
       {"run-3.csv started 583 ms after the others: its process was started late; start the "
        "clients at one instant (s3timer-client --start-at",
        "Warning: the clients ran at once for less than 80 %"},
       {"ran slower"}},
      {"a long set-up",
       {7.5, 650, 1650, 1700},
       true,
       {"run-3.csv began its timed calls 583 ms after the others, 643 ms of its process spent "
        "setting up",
        "their processes started within 17.5 ms of each other, so starting them at one instant "
        "would not help"},
       {"--start-at", "ran slower"}},
      {"slow calls",
       {7.5, 57.5, 1650, 1700},
       true,
       {"run-3.csv ended its timed calls 583 ms after the others: the client ran slower."},
       {"--start-at", "removing"}},
      {"older records",
       {7.5, 57.5, 1057.5, 6107.5},
       false,
       {"Wall clock of the whole processes",
        "run-3.csv ended 4.99 s after the others; its record does not tell",
        "includes each client's untimed set-up"},
       {"removing"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<RunSamples> clients;
    for (int k = 0; k < 8; ++k) {
      const double at = 2.5 * k;
      clients.push_back(
          TimedClient(k, k == 3 ? c.odd : Stretch{at, at + 50, at + 1050, at + 1100}, c.rows));
    }
    const Report report = MakePooledReport(clients);
    const std::string note = TimingNote(report);
    for (const std::string& text : c.said) EXPECT_NE(note.find(text), std::string::npos) << note;
    for (const std::string& text : c.unsaid) EXPECT_EQ(note.find(text), std::string::npos) << note;
    if (c.rows && c.odd.calls_end < 1100) {
      // The pool's 4000 calls over about a second of timed calls.
      EXPECT_GT(report.timing->calls_per_second, 3500) << note;
    }
  }
}

TEST(ClientRecordTest, AFailedClientIsToldByItsStatusAndItsLastLine) {
  const struct {
    int status;
    std::string text;
  } kStatuses[] = {{1, "exit 1"},
                   {143, "killed by SIGTERM (exit 143)"},
                   {137, "killed by SIGKILL (exit 137)"},
                   {125, "not run: the client refused (exit 125)"},
                   {127, "not run: s3timer was not found (exit 127)"},
                   {200, "killed by signal 72 (exit 200)"}};
  for (const auto& c : kStatuses) EXPECT_EQ(ExitText(c.status), c.text);

  const test_support::TemporaryDirectory scratch;
  const std::string run = scratch.path() + "/run-0002.csv";
  const std::string err = scratch.path() + "/run-0002.err";
  EXPECT_EQ(ReadFatalLine(run), std::nullopt);
  // The last line, its control bytes escaped; a tail longer than is read stays bounded.
  std::ofstream(err) << std::string(10000, 'x') << "\nwarming up\ns3timer: failed \x1b[2J put\n\n";
  EXPECT_EQ(ReadFatalLine(run), "s3timer: failed \\x1b[2J put");
  std::ofstream(err) << std::string(10000, 'y');
  EXPECT_EQ(ReadFatalLine(run), "…" + std::string(4096, 'y'));
  std::ofstream(err) << "";
  EXPECT_EQ(ReadFatalLine(run), std::nullopt);
  // Not a regular file: never opened, so a FIFO holds nothing up.
  std::remove(err.c_str());
  ASSERT_EQ(mkfifo(err.c_str(), 0600), 0);
  EXPECT_EQ(ReadFatalLine(run), std::nullopt);
}

}  // namespace
}  // namespace s3timer::report
