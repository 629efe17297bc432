/*
 * Feeds hand-made runs through MakeReport and MakePooledReport and compares what FormatReport
 * prints in all four formats with expected strings, so a change of wording or column width shows
 * up here. The runs are built in memory: EarlyRun gives three samples whose statistics can be
 * worked out by hand, and SyntheticRun gives complete runs scaled by a duration. The number
 * formatting, the truncation to a width and the natural order of names, on which the reports rest,
 * are checked directly with tables of cases. Each test builds its own data, so they can run in any
 * order.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <limits>

#include "report/run_test_support.h"
#include "report/units.h"

namespace s3timer::report {
namespace {

// The unit is chosen after rounding: 999'600 ns is 999.6 µs, which three digits would turn into
// 1000 µs, so it moves up to 1.00 ms, while 999'499 ns stays at 999 µs. Likewise 9'996 ns becomes
// 10.0 µs, not 10.00. Below a microsecond the unit stays µs, as 500 ns shows.
TEST(UnitsTest, ThreeSignificantDigitsInTheUnitThatFits) {
  const struct {
    double ns;
    const char* text;
  } kCases[] = {
      {2'210'000, "2.21 ms"},  {845'300, "845 µs"},       {999'600, "1.00 ms"},
      {9'996, "10.0 µs"},      {58'000'000, "58.0 ms"},   {1'500, "1.50 µs"},
      {500, "0.500 µs"},       {2'500'000'000, "2.50 s"}, {999'499, "999 µs"},
      {123'456'789, "123 ms"},
  };
  for (const auto& c : kCases) EXPECT_EQ(FormatDuration(c.ns), c.text) << c.ns;
  EXPECT_EQ(FormatSignificant(0.95432), "0.954");
  EXPECT_EQ(FormatSignificant(1.1234), "1.12");
  // The tail of a double's binary rounding must not reach the scripts' output, and a whole number
  // gets no decimal point.
  EXPECT_EQ(FormatNanoseconds(2997604.6000000006), "2997604.6");
  EXPECT_EQ(FormatNanoseconds(25), "25");
}

// Columns count code points, not bytes. In UTF-8 µ takes two bytes, so cutting "2.21 µs" after six
// bytes would leave half of it; six columns keep seven bytes.
TEST(UnitsTest, TruncatingToAWidthKeepsWholeCodePoints) {
  const struct {
    std::string_view text;
    size_t columns;
    std::string_view kept;
  } kCases[] = {
      {"", 3, ""},      {"abc", 3, "abc"},        {"abcd", 3, "abc"},
      {"abc", 0, ""},   {"2.21 µs", 6, "2.21 µ"}, {"2.21 µs", 5, "2.21 "},
      {"µµµ", 2, "µµ"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TruncateToWidth(c.text, c.columns), c.kept) << c.text << " in " << c.columns;
  }
}

// A run that stopped in its third phase: two calls of listbuckets, one of putobject.
RunSamples EarlyRun() {
  // Only `sorted` and `first` are filled, which is enough for the call counts and the figures
  // expected below. The name holds a comma and quotes on purpose, to exercise the escaping of CSV
  // and JSON.
  RunSamples run;
  run.name = "early, \"cut\".csv";
  run.operations[0] = {.sorted = {1'000'000, 3'000'000}, .first = 3'000'000};
  run.operations[1] = {.sorted = {58'000'000}, .first = 58'000'000};
  return run;
}

// Quantiles interpolate between samples: for 1 and 3 ms, p90 is 1 + 0.9 × 2 = 2.80 ms and p99 is
// 2.98 ms. The deviation divides by n − 1, giving √2 = 1.41 ms, and a single call shows 0.00 µs.
// Operations without calls keep their row, with dashes in place of figures.
TEST(ReportTest, TextIsAlignedAndShowsAnEarlyStop) {
  const Report report = MakeReport({EarlyRun()});
  EXPECT_EQ(FormatReport(report, Format::kText),
            "early, \"cut\".csv: stopped early after 3 of the 500 calls (no listobjects, "
            "getobject, removeobject)\n"
            "operation     calls      min      p50      p90      p99      max     mean   stddev"
            "    first\n"
            "listbuckets       2  1.00 ms  2.00 ms  2.80 ms  2.98 ms  3.00 ms  2.00 ms  1.41 ms"
            "  3.00 ms\n"
            "putobject         1  58.0 ms  58.0 ms  58.0 ms  58.0 ms  58.0 ms  58.0 ms  0.00 µs"
            "  58.0 ms\n"
            "listobjects       0        –        –        –        –        –        –        –"
            "        –\n"
            "getobject         0        –        –        –        –        –        –        –"
            "        –\n"
            "removeobject      0        –        –        –        –        –        –        –"
            "        –\n");
}

TEST(ReportTest, CsvAndJsonCarryPlainNanosecondsAndQuoteNames) {
  const Report report = MakeReport({EarlyRun(), test_support::SyntheticRun("b.csv", 2e6)});
  const std::string csv = FormatReport(report, Format::kCsv);
  // The first run is the baseline, so its rows leave the four comparison columns empty but still
  // write their commas; each row has the same number of fields.
  EXPECT_TRUE(csv.starts_with(
      "run,operation,calls,min_ns,p50_ns,p90_ns,p99_ns,max_ns,mean_ns,stddev_ns,first_ns,"
      "p50_ratio,ratio_low_95,ratio_high_95,verdict\n"
      "\"early, \"\"cut\"\".csv\",listbuckets,2,1000000,2000000,2800000,2980000,3000000,2000000,"
      "1414213.562,3000000,,,,\n"))
      << csv;
  // Twelve empty fields: eight statistics and four comparison columns.
  EXPECT_NE(csv.find("\n\"early, \"\"cut\"\".csv\",getobject,0,,,,,,,,,,,,\n"), std::string::npos);
  // b against the early run: five calls of putobject set against one.
  EXPECT_NE(csv.find("\nb.csv,listbuckets,100,"), std::string::npos);
  EXPECT_NE(csv.find(",too few calls\n"), std::string::npos);
  // One header line plus five operations for each of two runs.
  EXPECT_EQ(std::ranges::count(csv, '\n'), 11);

  const std::string json = FormatReport(report, Format::kJson);
  EXPECT_NE(json.find("{\"name\": \"early, \\\"cut\\\".csv\", \"calls\": 3, \"complete\": false"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"operation\": \"putobject\", \"calls\": 1, \"min_ns\": 58000000, "),
            std::string::npos);
  // With no calls the object closes right after the count, so a script must expect the statistics
  // to be absent rather than zero or null.
  EXPECT_NE(json.find("{\"operation\": \"listobjects\", \"calls\": 0}"), std::string::npos);
  EXPECT_NE(json.find("\"against_first\": {\"p50_ratio\": "), std::string::npos);
}

// Run b's p50 is 3.00 ms against 2.00 ms, a ratio of 1.50 whose whole interval, 1.43 to 1.58, lies
// above 1.25. The infinite last threshold is one that no finite ratio can exceed.
TEST(ReportTest, ComparisonTextShowsEachRunAgainstTheFirst) {
  // Thresholds a steady store would allow; the defaults hold a single run to the spread of runs
  // on a busy machine.
  const Report report = MakeReport(
      {test_support::SyntheticRun("a.csv", 2e6), test_support::SyntheticRun("b.csv", 3e6)}, 0,
      Thresholds{{1.25, 1.4, std::numeric_limits<double>::infinity()}});
  const std::string text = FormatReport(report, Format::kText);
  // The numbers given to the runs here are what the table's run column refers to.
  EXPECT_NE(text.find("  1  a.csv: 500 calls, complete\n  2  b.csv: 500 calls, complete\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("operation     run  calls      p50      p90  p50 ratio  95% interval  "
                "verdict\n"
                "listbuckets     1    100  2.00 ms  2.31 ms          1                "
                "baseline\n"
                "                2    100  3.00 ms  3.47 ms       1.50   1.43 – 1.58  slower\n"),
      std::string::npos)
      << text;
  const std::string markdown = FormatReport(report, Format::kMarkdown);
  EXPECT_NE(markdown.find("| operation | run | calls | p50 | p90 | p50 ratio | 95% interval | "
                          "verdict |\n|---|---:|---:|---:|---:|---:|---:|---|\n"),
            std::string::npos)
      << markdown;
}

}  // namespace
}  // namespace s3timer::report

namespace s3timer::report {
namespace {

TEST(PoolTest, APoolIsCompleteOnlyWhenEveryClientIsAndShowsEachClient) {
  // Twelve clients, named as a shell lists them; client 7 wrote nothing but its header and
  // client 11 stopped in its third phase.
  std::vector<RunSamples> clients;
  // Built from 12 down to 1, so the ascending order expected below can only come from the pooling
  // itself. Durations grow with k, which makes the slowest client and the medians predictable.
  for (int k = 12; k >= 1; --k) {
    RunSamples client = test_support::SyntheticRun("run-" + std::to_string(k) + ".csv", 1e6 * k);
    if (k == 7) client.operations = {};
    if (k == 11) {
      // `sorted` ascends, so this keeps the 30 smallest samples, not the first 30 made; only the
      // count matters here.
      client.operations[2].sorted.resize(30);
      client.operations[3] = {};
      client.operations[4] = {};
    }
    clients.push_back(std::move(client));
  }
  const Report report = MakePooledReport(clients);
  ASSERT_EQ(report.runs.size(), 1u);
  const RunSamples& pool = report.runs[0];
  EXPECT_EQ(pool.name, "12 clients");
  EXPECT_FALSE(pool.complete());
  // Ten full clients give 5000 calls and client 11 gives 100 + 100 + 30, which makes 5230 of 12 ×
  // 500. MergeRuns lists the early stops in the order it gets the runs, so run-7 before run-11
  // also shows that the clients were sorted before they were merged.
  EXPECT_EQ(DescribeRun(pool),
            "5230 of the 6000 calls, 10 of 12 clients complete (stopped early: run-7.csv, "
            "run-11.csv)");
  // Natural order: run-2 before run-10.
  ASSERT_EQ(report.clients.size(), 12u);
  EXPECT_EQ(report.clients[1].name, "run-2.csv");
  EXPECT_EQ(report.clients[9].name, "run-10.csv");

  const std::string text = FormatReport(report, Format::kText);
  // Client 12 is the slowest everywhere but where it has no rival left; the first call is the
  // clients' median one.
  EXPECT_NE(text.find("listbuckets        11  1.00 ms     6.00 ms  12.0 ms     12.0"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("run-12.csv\n"), std::string::npos);
  // Clients 7 and 11 never reached this phase, which leaves ten.
  EXPECT_NE(text.find("removeobject       10"), std::string::npos);
  // MergeRuns skips clients without samples, so the lower median of eleven first calls is the
  // sixth, that of run-6 at index 5. Counting client 7's default 0 would shift it to run-5.
  EXPECT_EQ(pool.of(Operation::kPutObject).first,
            report.clients[5].of(Operation::kPutObject).first);

  const std::string csv = FormatReport(report, Format::kCsv);
  EXPECT_NE(csv.find("\n12 clients,listbuckets,1100,"), std::string::npos);
  EXPECT_NE(csv.find("\nrun-2.csv,listbuckets,100,"), std::string::npos);
  EXPECT_NE(csv.find("\nrun-7.csv,listbuckets,0,"), std::string::npos);
  const std::string json = FormatReport(report, Format::kJson);
  EXPECT_NE(json.find("\"clients\": 12, \"complete_clients\": 10, \"incomplete\": [\"run-7.csv\", "
                      "\"run-11.csv\"]"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"between_clients\": ["), std::string::npos);
  EXPECT_NE(json.find("\"slowest\": \"run-12.csv\""), std::string::npos);

  // Two cut runs count against the calls of both.
  const RunSamples cut[] = {EarlyRun(), EarlyRun()};
  // Names are not made unique, so two members of the same name are both listed. The operations
  // named at the end are those for which the whole pool has no call.
  EXPECT_EQ(DescribeRun(MergeRuns(cut, "two")),
            "6 of the 1000 calls, 0 of 2 clients complete (stopped early: early, \"cut\".csv, "
            "early, \"cut\".csv) (no listobjects, getobject, removeobject)");
}

// Equal values with different zeros, such as 02 and 2, fall back to comparing the whole strings,
// so distinct names do not tie. A name that is a prefix of another comes first, and a name is not
// less than itself, which sorting requires.
TEST(PoolTest, NamesSortAsPeopleNumberFiles) {
  const struct {
    std::string_view a;
    std::string_view b;
    bool less;
  } kCases[] = {{"run-2.csv", "run-10.csv", true},
                {"run-10.csv", "run-2.csv", false},
                {"run-02.csv", "run-2.csv", true},
                {"run-2.csv", "run-02.csv", false},
                {"a.csv", "b.csv", true},
                {"run-9", "run-9.csv", true},
                {"node1/run-3", "node1/run-12", true},
                {"x", "x", false}};
  for (const auto& c : kCases) EXPECT_EQ(NaturalLess(c.a, c.b), c.less) << c.a << " " << c.b;
}

}  // namespace
}  // namespace s3timer::report
