#include "report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "report/notes.h"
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
  EXPECT_TRUE(csv.starts_with(
      "run,operation,calls,min_ns,p50_ns,p90_ns,p99_ns,max_ns,mean_ns,stddev_ns,first_ns,"
      "p50_ratio,ratio_low_95,ratio_high_95,verdict,ratio_level,p50_answer,answer,"
      "undecided_reason,runs_to_decide,baseline_spread,compared_spread,pooled_spread,"
      "detectable_ratio,runs_for_margin,order_warning\n"
      "\"early, \"\"cut\"\".csv\",listbuckets,2,1000000,2000000,2800000,2980000,3000000,2000000,"
      "1414213.562,3000000" +
      std::string(15, ',') + "\n"))
      << csv;
  EXPECT_NE(csv.find("\n\"early, \"\"cut\"\".csv\",getobject,0" + std::string(23, ',') + "\n"),
            std::string::npos);
  // b against the early run: five calls of putobject set against one.
  EXPECT_NE(csv.find("\nb.csv,listbuckets,100,"), std::string::npos);
  EXPECT_NE(csv.find(",too few calls,,unjudged,too few calls,"), std::string::npos);
  EXPECT_EQ(std::ranges::count(csv, '\n'), 11);

  const std::string json = FormatReport(report, Format::kJson);
  EXPECT_NE(json.find("{\"name\": \"early, \\\"cut\\\".csv\", \"calls\": 3, \"complete\": false"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"operation\": \"putobject\", \"calls\": 1, \"min_ns\": 58000000, "),
            std::string::npos);
  EXPECT_NE(json.find("{\"operation\": \"listobjects\", \"calls\": 0}"), std::string::npos);
  EXPECT_NE(json.find("\"against_first\": {\"p50_ratio\": "), std::string::npos);
}

TEST(ReportTest, ComparisonTextShowsEachRunAgainstTheFirst) {
  // Thresholds a steady store would allow; the defaults hold a single run to the spread of runs
  // on a busy machine.
  const Report report = MakeReport(
      {test_support::SyntheticRun("a.csv", 2e6), test_support::SyntheticRun("b.csv", 3e6)}, 0,
      Thresholds{{1.25, 1.4, std::numeric_limits<double>::infinity()}});
  const std::string text = FormatReport(report, Format::kText);
  EXPECT_NE(text.find("  1  a.csv: 500 calls, complete\n  2  b.csv: 500 calls, complete\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("operation     run  calls      p50      p90  p50 ratio  95% interval  p50 answer  "
                "verdict\n"
                "listbuckets     1    100  2.00 ms  2.31 ms          1                            "
                "baseline\n"
                "                2    100  3.00 ms  3.47 ms       1.50   1.43 – 1.58  slower      "
                "slower\n"),
      std::string::npos)
      << text;
  const std::string markdown = FormatReport(report, Format::kMarkdown);
  EXPECT_NE(markdown.find("| operation | run | calls | p50 | p90 | p50 ratio | 95% interval | "
                          "p50 answer | verdict |\n|---|---:|---:|---:|---:|---:|---:|---|---|\n"),
            std::string::npos)
      << markdown;
}

// The fields of one CSV line, quotes undone.
std::vector<std::string> CsvFields(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Every CSV line has the header's columns, whatever its verdict says: one that names several
// quantiles holds commas.
TEST(ReportTest, CsvVerdictsThatNameSeveralQuantilesKeepTheirColumns) {
  RunSamples base = test_support::SyntheticRun("base.csv", 2e6, 1000);
  RunSamples mixed = base;
  mixed.name = "mixed.csv";
  for (OperationSamples& samples : mixed.operations) {
    // The fastest 97 % of the calls twice as fast, the rest twice as slow.
    for (size_t i = 0; i < samples.sorted.size(); ++i) samples.sorted[i] *= i < 970 ? 1 : 4;
    for (int64_t& value : samples.sorted) value /= 2;
  }
  const Report report = MakeReport({base, mixed}, 0, Thresholds{{1.1, 1.1, 1.1}});
  const std::string csv = FormatReport(report, Format::kCsv);
  std::vector<std::vector<std::string>> lines;
  for (size_t at = 0, end; (end = csv.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(CsvFields(std::string_view(csv).substr(at, end - at)));
  }
  const std::vector<std::string>& header = lines.front();
  const size_t verdict = std::ranges::find(header, "verdict") - header.begin();
  const size_t answer = std::ranges::find(header, "answer") - header.begin();
  ASSERT_LT(answer, header.size());
  for (const std::vector<std::string>& fields : lines) {
    ASSERT_EQ(fields.size(), header.size()) << csv;
  }
  EXPECT_EQ(lines.back()[verdict], "mixed (p50 faster, p90 faster, p99 slower)");
  EXPECT_EQ(lines.back()[answer], "mixed");
}

// `count` runs of one steady store, their medians `drift` apart in turn (1, 1+d, 1-d, ...).
std::vector<RunSamples> SteadyRuns(int count, double median_ns, double drift) {
  std::vector<RunSamples> runs;
  for (int k = 0; k < count; ++k) {
    const double factor = 1 + drift * ((k + 1) / 2) * (k % 2 == 1 ? 1 : -1);
    runs.push_back(test_support::SyntheticRun("run" + std::to_string(k), median_ns * factor));
  }
  return runs;
}

std::vector<RunSamples> Joined(std::vector<RunSamples> a, const std::vector<RunSamples>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the text and the JSON answer, with the reason and the runs a side that would decide an
// undecided answer; nothing that cannot bound the next run is ever equivalent.
TEST(ReportTest, EveryFormatGivesTheFourAnswersAndWhatWouldDecide) {
  RunSamples tripled = test_support::SyntheticRun("tripled", 2e6);
  test_support::SlowDown(
      tripled,
      [] {
        std::vector<int> all(100);
        for (int i = 0; i < 100; ++i) all[i] = i + 1;
        return all;
      }(),
      3);
  const struct {
    std::string name;
    std::vector<RunSamples> runs;
    size_t baseline_runs;
    std::vector<std::string> in_text;
    std::vector<std::string> in_json;
  } kCases[] = {
      {"one run a side, tripled",
       {test_support::SyntheticRun("base", 2e6), tripled},
       1,
       {"  undecided (spread unknown: make 5 runs a side)\n"},
       {"\"answer\": \"undecided\", \"undecided_reason\": \"spread unknown\", "
        "\"runs_to_decide\": 5",
        "\"change\": \"none\", \"answer\": \"undecided\", \"level\": 0.95, \"within_margin\": "
        "false, \"undecided_reason\": \"spread unknown\", \"runs_to_decide\": 5, "
        "\"sensitivity\": null}"}},
      {"five steady runs a side",
       Joined(SteadyRuns(5, 2e6, 0.01), SteadyRuns(5, 2e6, 0.01)),
       5,
       {"  equivalent  equivalent\n", "runs a side for ±10 %\n"},
       {"\"verdict\": \"equivalent\", \"answer\": \"equivalent\", \"undecided_reason\": null, "
        "\"runs_to_decide\": null",
        "\"within_margin\": true", "\"sensitivity\": {\"baseline_spread\": "}},
      {"three drifting runs a side",
       Joined(SteadyRuns(3, 2e6, 0.3), SteadyRuns(3, 2e6, 0.3)),
       3,
       {"  undecided (interval too wide: about ", " runs a side would tell ±10 % apart)\n"},
       {"\"answer\": \"undecided\", \"undecided_reason\": \"interval too wide\", "
        "\"runs_to_decide\": "}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Report report = MakeReport(c.runs, c.baseline_runs);
    const std::string text = FormatReport(report, Format::kText);
    const std::string json = FormatReport(report, Format::kJson);
    for (const std::string& part : c.in_text) EXPECT_NE(text.find(part), std::string::npos) << text;
    for (const std::string& part : c.in_json) EXPECT_NE(json.find(part), std::string::npos) << json;
    if (c.baseline_runs == 1) {
      EXPECT_EQ(text.find("equivalent"), std::string::npos) << text;
      EXPECT_EQ(json.find("equivalent"), std::string::npos);
    }
    for (const std::string& format : {text, json, FormatReport(report, Format::kCsv),
                                      FormatReport(report, Format::kMarkdown)}) {
      EXPECT_EQ(format.find("no clear difference"), std::string::npos);
    }
  }
}

// An interval column names the level its intervals hold at, or each interval its own where the
// operations' differ: a quantile without enough calls leaves more of the budget to the others.
TEST(ReportTest, IntervalHeadingsNameTheLevelTheyHoldAt) {
  std::vector<RunSamples> runs = Joined(SteadyRuns(3, 2e6, 0.01), SteadyRuns(3, 2e6, 0.01));
  const auto text_of = [](const std::vector<RunSamples>& runs) {
    return FormatReport(MakeReport(runs, 3), Format::kText);
  };
  const std::string alike = text_of(runs);
  EXPECT_NE(alike.find("p50 ratio  97.5% interval  p50 answer"), std::string::npos) << alike;
  EXPECT_NE(alike.find("p90 ratio  97.5% interval  p90 answer  p99 ratio  interval"),
            std::string::npos);
  EXPECT_TRUE(SpreadNote(MakeReport(runs, 3)).ends_with("hold at 95 % together (each at 97.5 %)."));
  // Thirty calls of getobject a run: its p90 has too few calls, its p50 the whole budget.
  for (RunSamples& run : runs) {
    OperationSamples& get = run.operations[PhaseIndex(Operation::kGetObject)];
    get.sorted.resize(30);
    get.in_order.resize(30);
  }
  const std::string apart = text_of(runs);
  EXPECT_NE(apart.find(" interval  p50 answer"), std::string::npos) << apart;
  EXPECT_TRUE(SpreadNote(MakeReport(runs, 3))
                  .ends_with("hold at 95 % together (each at the level named beside it)."));
  EXPECT_NE(apart.find(" at 97.5%  equivalent"), std::string::npos);
  EXPECT_NE(apart.find(" at 95%  equivalent"), std::string::npos);
  EXPECT_EQ(apart.find("95% interval"), std::string::npos);
}

// The times a run carries, in milliseconds from an instant: from a record, or a file's modification
// time alone; none for standard input.
struct Made {
  enum { kRecorded, kModified, kUnknown } kind;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

// Each side measured wholly before the other is warned of, in every format; sides that
// interleave, runs whose times are unknown and one run a side are not.
TEST(ReportTest, SidesMadeOneAfterTheOtherAreWarnedOf) {
  constexpr int64_t kInstant = 1'797'890'366'000'000'000;
  constexpr int64_t kMillisecond = 1'000'000;
  // A run's calls take 100 ms here (five phases of 100 calls of 0.2 ms).
  const auto run = [&](const Made& made) {
    RunSamples r = test_support::SyntheticRun("r", 2e5);
    if (made.kind == Made::kRecorded) {
      r.recorded =
          WallClock{kInstant + made.start_ms * kMillisecond, kInstant + made.end_ms * kMillisecond};
    } else if (made.kind == Made::kModified) {
      r.modified_ns = kInstant + made.end_ms * kMillisecond;
    }
    return r;
  };
  const Made unknown = {Made::kUnknown};
  // Recorded in seconds; a file's time in milliseconds.
  const auto recorded = [](int64_t start_s, int64_t end_s) {
    return Made{Made::kRecorded, start_s * 1000, end_s * 1000};
  };
  const auto modified = [](int64_t at_ms) { return Made{Made::kModified, 0, at_ms}; };
  const std::string kBaselineFirst =
      "Warning: every baseline run ended before the first compared run began: a drift of the "
      "store or host would read as a change; interleave the runs (A B B A …).";
  const std::string kComparedFirst =
      "Warning: every compared run ended before the first baseline run began: a drift of the "
      "store or host would read as a change; interleave the runs (A B B A …).";
  const struct {
    std::string name;
    std::vector<Made> runs;
    size_t baseline_runs;
    std::string order;
    std::string warning;  // "" for none
  } kCases[] = {
      {"A A B B",
       {recorded(0, 1), recorded(2, 3), recorded(4, 5), recorded(6, 7)},
       2,
       "baseline first",
       kBaselineFirst},
      {"B B A A",
       {recorded(4, 5), recorded(6, 7), recorded(0, 1), recorded(2, 3)},
       2,
       "compared first",
       kComparedFirst},
      {"A B B A",
       {recorded(0, 1), recorded(6, 7), recorded(2, 3), recorded(4, 5)},
       2,
       "interleaved",
       ""},
      {"A A then B B, by the files' times",
       {modified(1000), modified(2000), modified(3000), modified(4000)},
       2,
       "baseline first",
       kBaselineFirst},
      // Files copied one after the other: written a few milliseconds apart, less than their
      // calls took, so nothing says they were made apart.
      {"files copied in order",
       {modified(0), modified(5), modified(10), modified(15)},
       2,
       "interleaved",
       ""},
      {"one run from standard input",
       {recorded(0, 1), recorded(2, 3), recorded(4, 5), unknown},
       2,
       "unknown",
       ""},
      {"one run a side", {recorded(0, 1), recorded(2, 3)}, 1, "baseline first", ""},
      {"each against the first",
       {recorded(0, 1), recorded(2, 3), recorded(4, 5)},
       0,
       "unknown",
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<RunSamples> runs;
    for (const Made& made : c.runs) runs.push_back(run(made));
    const Report report = MakeReport(std::move(runs), c.baseline_runs);
    const std::string json = FormatReport(report, Format::kJson);
    EXPECT_NE(json.find("\"order\": \"" + c.order +
                        "\", \"order_warning\": " + (c.warning.empty() ? "false" : "true")),
              std::string::npos)
        << json;
    const std::string markdown = FormatReport(report, Format::kMarkdown);
    const std::string csv = FormatReport(report, Format::kCsv);
    if (c.warning.empty()) {
      EXPECT_EQ(markdown.find("Warning"), std::string::npos) << markdown;
      EXPECT_TRUE(csv.ends_with(",\n")) << csv;
    } else {
      EXPECT_NE(markdown.find("\n\n" + c.warning + "\n\n"), std::string::npos) << markdown;
      EXPECT_TRUE(csv.ends_with("," + c.order + "\n")) << csv;
    }
  }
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

namespace s3timer::report {
namespace {

// A client whose calls scatter about `median_ns` as a store's do: log-normal, with a spread of
// about 15 %, drawn from its own seed.
RunSamples DrawnClient(int index, double median_ns, uint64_t seed) {
  RunSamples run;
  run.name = "run-" + std::to_string(index) + ".csv";
  uint64_t state = seed * 0x9e37'79b9'7f4a'7c15 + 1;
  const auto uniform = [&] {
    state = state * 6364136223846793005 + 1442695040888963407;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  for (OperationSamples& samples : run.operations) {
    for (int i = 0; i < 100; ++i) {
      const double normal = std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307 * uniform());
      samples.in_order.push_back(static_cast<int64_t>(median_ns * std::exp(0.15 * normal)));
    }
    samples.first = samples.in_order.front();
    samples.sorted = samples.in_order;
    std::ranges::sort(samples.sorted);
  }
  return run;
}

TEST(PoolTest, TheSlowestClientIsNamedOnlyBeyondTheClientsOwnSpread) {
  // The textbook ranks of a median's 95 % interval from a hundred samples: the 40th and 61st.
  std::vector<int64_t> ranks(100);
  for (int i = 0; i < 100; ++i) ranks[i] = i + 1;
  EXPECT_EQ(MedianInterval(ranks, 0.95), (std::array<double, 2>{40, 61}));

  // Twenty fleets of sixteen clients of one store: the highest p50 lies some 5 to 10 % above the
  // lowest by the luck of the draws alone, and no client may be called the slowest for it.
  int named = 0;
  for (uint64_t fleet = 0; fleet < 20; ++fleet) {
    std::vector<RunSamples> clients;
    for (int k = 0; k < 16; ++k) clients.push_back(DrawnClient(k, 1e6, fleet * 100 + k));
    const Report report = MakePooledReport(clients);
    for (const std::optional<ClientSpread>& spread : report.between_clients) {
      ASSERT_TRUE(spread);
      EXPECT_FALSE(spread->highest.empty());
      named += spread->slowest.empty() ? 0 : 1;
    }
    if (fleet == 0) {
      const std::string text = FormatReport(report, Format::kMarkdown);
      EXPECT_NE(text.find("| 16 | "), std::string::npos);
      EXPECT_NE(text.find(" | – |\n"), std::string::npos) << text;
      EXPECT_NE(text.find("each at 99.7 % (the budget of 5 % split"), std::string::npos) << text;
      EXPECT_NE(FormatReport(report, Format::kJson).find("\"slowest\": null, \"slowest_level\": "),
                std::string::npos);
    }
  }
  EXPECT_LE(named, 2) << "of 100 operations of clients that differ in nothing";

  // A client 15 % slower than fifteen others is.
  std::vector<RunSamples> clients;
  for (int k = 0; k < 16; ++k) clients.push_back(DrawnClient(k, k == 9 ? 1.15e6 : 1e6, k));
  const Report report = MakePooledReport(clients);
  for (const std::optional<ClientSpread>& spread : report.between_clients) {
    EXPECT_EQ(spread->slowest, "run-9.csv");
  }
}

// A client of a fleet with its record.
RunSamples FleetClient(int index, std::string fleet, int64_t size, int exit_status = 0) {
  RunSamples client = test_support::SyntheticRun(
      "run-" + std::string(index < 10 ? "000" : "00") + std::to_string(index) + ".csv", 1e6);
  client.record = ClientRecord{.index = index,
                               .host = "h",
                               .start_ns = 1'000'000'000,
                               .end_ns = 3'000'000'000,
                               .exit_status = exit_status,
                               .fleet = std::move(fleet),
                               .fleet_size = size};
  return client;
}

TEST(PoolTest, TheRecordsTellWhatIsMissingWhatFailedAndWhatIsOfAnotherFleet) {
  // Eight of a fleet of sixteen; client 3 killed, client 5 with no record left; client 0 failed
  // with its fatal line.
  std::vector<RunSamples> clients;
  for (int k = 0; k < 8; ++k) clients.push_back(FleetClient(k, "local-1-2", 16));
  clients[0].record->exit_status = 1;
  clients[0].fatal_line = "s3timer: failed put \\x1b";
  clients[3].record->exit_status = 143;
  clients[5].record.reset();
  clients[5].operations[4] = {};
  Report report = MakePooledReport(clients);
  std::string note = FleetNote(report);
  EXPECT_EQ(note,
            "The fleet: expected 16 clients, found 8; missing run-0008 … run-0015. Failed: "
            "run-0000.csv, exit 1: \"s3timer: failed put \\x1b\". Failed: run-0003.csv, killed "
            "by SIGTERM (exit 143). Failed: run-0005.csv, no record, stopped early.");
  EXPECT_NE(TimingNote(report).find("7 of 8 clients left a record: run-0005.csv did not."),
            std::string::npos);
  const std::string json = FormatReport(report, Format::kJson);
  EXPECT_NE(
      json.find("\"fleet_check\": {\"fleets\": [{\"fleet\": \"local-1-2\", \"expected\": 16, "
                "\"found\": 8, \"missing\": [[8, 15]], \"beyond\": 0}], \"mixed_fleets\": false, "
                "\"failed\": [{\"name\": \"run-0000.csv\", \"exit_status\": 1, \"signal\": "
                "null, \"fatal_line\": \"s3timer: failed put \\\\x1b\"}, {\"name\": "
                "\"run-0003.csv\", \"exit_status\": 143, \"signal\": \"SIGTERM\", "
                "\"fatal_line\": null}, {\"name\": \"run-0005.csv\", \"exit_status\": null, "
                "\"signal\": null, \"fatal_line\": null}], \"without_record\": "
                "[\"run-0005.csv\"]}"),
      std::string::npos)
      << json;
  // Gaps between and at the start, each a range or one name.
  clients.erase(clients.begin() + 6);
  clients.erase(clients.begin());
  EXPECT_NE(
      FleetNote(MakePooledReport(clients)).find("missing run-0000, run-0006, run-0008 … run-0015."),
      std::string::npos);

  // Eight of one fleet and eight of another of the same size, each half missing: said so, by
  // name, and not read as one complete fleet.
  clients.clear();
  for (int k = 0; k < 8; ++k) clients.push_back(FleetClient(k, "local-1-2", 16));
  for (int k = 0; k < 8; ++k) clients.push_back(FleetClient(k + 8, "local-3-4", 16));
  report = MakePooledReport(clients);
  note = FleetNote(report);
  EXPECT_NE(note.find("Warning: the records name 2 fleets, pooled here as one: local-1-2 (8 "
                      "clients); local-3-4 (8 clients). A pool of two fleets mixes two "
                      "measurements: give one fleet's runs. Fleet local-1-2: expected 16 "
                      "clients, found 8; missing run-0008 … run-0015. Fleet local-3-4: expected "
                      "16 clients, found 8; missing run-0000 … run-0007."),
            std::string::npos)
      << note;
  EXPECT_NE(FormatReport(report, Format::kJson).find("\"mixed_fleets\": true"), std::string::npos);
  // Of equal size: --merge need not refuse them; of unequal, it does, pointing to --scale.
  EXPECT_EQ(MixedFleetSizes(clients), "");
  clients.back().record->fleet_size = 8;
  EXPECT_EQ(MixedFleetSizes(clients),
            "the runs' records name fleets of 2 sizes: 16 clients (run-0000.csv and 14 more); 8 "
            "clients (run-0015.csv). --merge pools one fleet; to see how latency grows with "
            "the number of clients, give the fleets' folders to s3timer-report --scale");

  // A complete fleet, and files without records, have nothing to say.
  clients.clear();
  for (int k = 0; k < 4; ++k) clients.push_back(FleetClient(k, "f", 4));
  EXPECT_EQ(FleetNote(MakePooledReport(clients)), "");
  for (RunSamples& client : clients) client.record.reset();
  EXPECT_EQ(FleetNote(MakePooledReport(clients)), "");
}

}  // namespace
}  // namespace s3timer::report
