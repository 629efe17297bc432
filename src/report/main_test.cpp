// The command line as a user meets it: the binary run on files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "report/process_test_support.h"
#include "report/run_test_support.h"
#include "s3timer_version.h"

namespace s3timer::report {
namespace {

// Runs the built s3timer-report binary on files made in a scratch directory and judges it by what
// a user sees: exit status, standard output, standard error and any files written. A test writes
// its inputs with File(), passes the returned paths to Report(), and compares the Finished it gets
// back. GoogleTest builds a new fixture for each test, so tests share no files, but within one
// test files stay until replaced, and later steps often build on earlier ones. The statuses
// expected are 0 for success, 1 for a failed write, 2 for bad usage or input, 3 for a failed gate
// and 4 for an undecided one.
class CommandLineTest : public ::testing::Test {
 protected:
  // Writing a name a second time replaces the old content, which tests use to change a client's
  // record between runs. The stream is a temporary, so it is flushed and closed at the end of its
  // statement, before a program can be started on the path. Binary mode keeps the bytes exactly as
  // given.
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = directory_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The arguments are taken by value because the binary's own path is put in front of them; a
  // caller can pass the same vector again, or extend it for a second run.
  test_support::Finished Report(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), REPORT_BINARY);
    return test_support::RunProgram(args, input, directory_);
  }
  // Must stay declared before directory_, which is initialised from it: members are initialised in
  // the order of their declaration.
  test_support::TemporaryDirectory scratch_;
  const std::string directory_ = scratch_.path();
};

// The good file comes first on purpose: it is read without trouble, yet its report must not
// appear, because ReadRuns returns false once any file was bad and Main stops before writing.
TEST_F(CommandLineTest, ABadFileIsNamedWithItsLineAndNothingIsReported) {
  const std::string good = File("good.csv", test_support::CsvOf({{1000, 2000}}));
  const std::string bad = File("bad.csv", "endpoint,nanoseconds\nlistbuckets,12\nlistbuckets,x\n");
  const test_support::Finished done = Report({good, bad});
  EXPECT_EQ(done.status, 2);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "s3timer-report: " + bad +
                          ":3: the nanoseconds must be a positive integer, found \"x\"\n");
}

// None of these files exists, so a status of 2 alone could also come from a failed read. The
// closing hint to try --help tells the two apart: Main prints it only when ParseOptions refuses
// the arguments.
TEST_F(CommandLineTest, BadUsageExitsWithTwo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--format", "xml", "a.csv"},
                                               {"--live", "a.csv"},
                                               {"--live", "--baseline", "-"},
                                               {"--live", "--merge"},
                                               {"--save", "x.csv", "a.csv"},
                                               {"--bogus"},
                                               {"--svg"},
                                               {"--svg=", "a.csv"},
                                               {"--merge=yes", "a.csv"},
                                               {"--baseline", "a.csv"},
                                               {"--merge", "--baseline", "a.csv", "b.csv"},
                                               {"--threshold", "p50=1", "a.csv"},
                                               {"--threshold", "p50=1.2,p75=2", "a.csv"},
                                               {"--threshold=p90=fast", "a.csv"},
                                               {"--margin", "0", "a.csv"},
                                               {"--margin=ten", "a.csv"},
                                               {"--budget", "0", "a.csv"},
                                               {"--budget=50", "a.csv"},
                                               {"--max-slowdown", "1", "a.csv"},
                                               {"--allow-undecided", "a.csv"}}) {
    const test_support::Finished done = Report(args);
    // The first row has no arguments at all, so args[0] may be read only after the check for
    // empty.
    EXPECT_EQ(done.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(done.out, "");
    EXPECT_TRUE(done.err.ends_with("try 's3timer-report --help'\n")) << done.err;
  }
  const test_support::Finished help = Report({"--help"});
  EXPECT_EQ(help.status, 0);
  // The line break is part of the text looked for, so wrapping the help text differently at this
  // place fails the test.
  EXPECT_NE(help.out.find("type 7, the default\nof R and numpy"), std::string::npos);
  // --help answers even where the rest of the line would be refused.
  EXPECT_EQ(Report({"--help", "--live", "a.csv"}).status, 0);
  const test_support::Finished version = Report({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "s3timer-report " S3TIMER_VERSION "\n");
}

// Three runs a side let the verdict rest on how runs of one side differ among themselves. The
// gate's status comes after the whole report is on standard output, so a failed gate still has its
// tables to check.
TEST_F(CommandLineTest, SidesAreComparedAsWholesAndASlowerVerdictCanFailThePipeline) {
  std::vector<std::string> base;
  std::vector<std::string> slow;
  for (int k = 0; k < 3; ++k) {
    // For k = 0, 1, 2 the factor is 0.97, 1 and 1.03. The baseline medians are thus 0.97, 1 and
    // 1.03 ms and the slow ones 1.94, 2 and 2.06 ms: runs of one side differ a little, and the
    // sides differ far more.
    const double drift = 1 + 0.03 * (k - 1);
    base.push_back(File("base" + std::to_string(k) + ".csv",
                        test_support::CsvOfRun(test_support::SyntheticRun("b", 1e6 * drift))));
    slow.push_back(File("slow" + std::to_string(k) + ".csv",
                        test_support::CsvOfRun(test_support::SyntheticRun("s", 2e6 * drift))));
  }
  std::vector<std::string> args = {"--fail-on-slower"};
  // Each baseline file needs its own --baseline before it; the paths left without an option form
  // the compared side.
  for (const std::string& path : base) args.insert(args.end(), {"--baseline", path});
  args.insert(args.end(), slow.begin(), slow.end());
  const test_support::Finished judged = Report(args);
  EXPECT_EQ(judged.status, 3) << judged.err;
  EXPECT_NE(judged.out.find("Baseline, 3 runs:\n  1  " + base[0]), std::string::npos) << judged.out;
  EXPECT_NE(judged.out.find("Compared, 3 runs"), std::string::npos);
  EXPECT_NE(judged.out.find("Judged against the spread between runs"), std::string::npos);
  // A side's calls are counted together: 300 is the listbuckets calls of three runs, 100 from
  // each. The leading spaces tie the number to its column in the table.
  EXPECT_NE(judged.out.find("              compared    300"), std::string::npos) << judged.out;
  // Position 0 demands that the gate's line is the very first thing on standard error, not merely
  // somewhere in it.
  EXPECT_EQ(judged.err.find("s3timer-report: judged slower: listbuckets slower"), 0u) << judged.err;
  // The note wraps; read it as one line.
  const auto unwrapped = [](std::string text) {
    std::ranges::replace(text, '\n', ' ');
    return text;
  };
  // The two percentages belong together: 5 % of doubt in all, halved, leaves 2.5 % for each
  // interval, so each is held at 97.5 %. With --budget 1 below, the same halving gives 99 %
  // together and 99.5 % each.
  EXPECT_NE(unwrapped(judged.out).find("hold at 95 % together (each at 97.5 %)"),
            std::string::npos);

  // A smaller budget, as for one of several looks, widens the intervals and says so.
  args.insert(args.begin(), {"--budget", "1"});
  const test_support::Finished strict = Report(args);
  EXPECT_EQ(strict.status, 3) << strict.err;
  EXPECT_NE(unwrapped(strict.out).find("hold at 99 % together (each at 99.5 %)"), std::string::npos)
      << strict.out;

  // The same runs the other way round are faster, which fails nothing.
  std::vector<std::string> reversed = {"--fail-on-slower", "--format", "json"};
  for (const std::string& path : slow) reversed.insert(reversed.end(), {"--baseline", path});
  reversed.insert(reversed.end(), base.begin(), base.end());
  const test_support::Finished faster = Report(reversed);
  EXPECT_EQ(faster.status, 0) << faster.err;
  // Runs are numbered from 1 in the order they are read, and Main reads the baseline files before
  // the others. The slow files, now the baseline, are therefore runs 1 to 3, although they were
  // written second.
  EXPECT_NE(faster.out.find("\"baseline\": [1, 2, 3], \"compared\": [4, 5, 6], \"spread\": "
                            "\"between runs\""),
            std::string::npos)
      << faster.out;
  EXPECT_NE(faster.out.find("\"slower_found\": false"), std::string::npos);
}

// The order of the sides comes from the files: their modification times, or the records of
// s3timer-client beside them where there are any; standard input has no time, so nothing is said.
TEST_F(CommandLineTest, FilesMadeOneSideAfterTheOtherAreWarnedOf) {
  // All four files hold the same rows, so nothing but the time of each run can change what is said
  // about their order.
  const std::string csv = test_support::CsvOfRun(test_support::SyntheticRun("r", 1e6));
  std::vector<std::string> paths;
  for (int k = 0; k < 4; ++k) {
    paths.push_back(File("run-" + std::to_string(k) + ".csv", csv));
    // An hour apart, in the order of their names.
    const struct timespec times[2] = {{.tv_sec = 1'700'000'000 + 3600 * k, .tv_nsec = 0},
                                      {.tv_sec = 1'700'000'000 + 3600 * k, .tv_nsec = 0}};
    // The array holds the access time first and the modification time second; both are set alike.
    // Left alone, the files would carry nearly the same time, that of the test itself, and their
    // order would prove nothing.
    ASSERT_EQ(utimensat(AT_FDCWD, paths.back().c_str(), times, 0), 0);
  }
  const std::string warning = "every baseline run ended before the first compared run began";
  // The two oldest files are the baseline and the two newest the compared side, so by file times
  // the last baseline run comes an hour before the first compared one.
  const std::vector<std::string> sides = {"--format",   "json",   "--baseline", paths[0],
                                          "--baseline", paths[1], paths[2],     paths[3]};
  const test_support::Finished apart = Report(sides);
  EXPECT_EQ(apart.status, 0) << apart.err;
  EXPECT_NE(apart.out.find("\"order\": \"baseline first\", \"order_warning\": true"),
            std::string::npos)
      << apart.out;
  EXPECT_NE(Report({"--baseline", paths[0], "--baseline", paths[1], paths[2], paths[3]})
                .out.find(warning),
            std::string::npos);

  // Records that say the runs were interleaved outweigh the files' times.
  for (int k = 0; k < 4; ++k) {
    // Swaps the slots of runs 1 and 3. Starts become 100, 130, 120 and 110 s for runs 0 to 3, each
    // lasting 5 s, so in order of time they are 0, 3, 2, 1: baseline, compared, compared,
    // baseline. The files' times still say baseline first, which shows that the records win.
    const int slot = k == 1 ? 3 : k == 3 ? 1 : k;  // A B B A
    File("run-" + std::to_string(k) + ".client", "index,host,start,end,exit\n" + std::to_string(k) +
                                                     ",n," + std::to_string(100 + 10 * slot) + "," +
                                                     std::to_string(105 + 10 * slot) + ",0\n");
  }
  const test_support::Finished recorded = Report(sides);
  EXPECT_NE(recorded.out.find("\"order\": \"interleaved\", \"order_warning\": false"),
            std::string::npos)
      << recorded.out;
  // Without --merge, ReadRuns takes only the start and end from a record and does not keep the
  // record itself, so the JSON has no client to show.
  EXPECT_EQ(recorded.out.find("\"client\""), std::string::npos);

  // A compared run from standard input has no time.
  for (int k = 0; k < 4; ++k)
    unlink((directory_ + "/run-" + std::to_string(k) + ".client").c_str());
  // With the records gone the files' times count again, and they would bring the warning back.
  // Only the missing time of the run on standard input keeps it away, as its rows are the same as
  // the others'.
  const test_support::Finished piped =
      Report({"--baseline", paths[0], "--baseline", paths[1], paths[2], "-"}, csv);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out.find("Warning"), std::string::npos) << piped.out;
}

// A gate passes only what it could have failed: an answer it cannot give, a run without calls
// (a store that was down), or nothing to compare at all stop it with 4 and the runs a side that
// would decide, unless allowed.
TEST_F(CommandLineTest, TheGateFailsOnWhatItCannotDecide) {
  const auto run_file = [&](const std::string& name, double median, int calls = 100) {
    return File(name, test_support::CsvOfRun(test_support::SyntheticRun(name, median, calls)));
  };
  const std::string base = run_file("base.csv", 1e6);
  const std::string tripled = run_file("tripled.csv", 3e6);
  // Stopped in its second phase.
  std::vector<int64_t> full(100, 1000000);
  // The first phase is whole with 100 calls, the second has 2 and the later ones none. This gives
  // the gate both of its complaints in one run: too few calls for putobject, no calls for
  // listobjects.
  const std::string early = File("early.csv", test_support::CsvOf({full, {1000000, 1000000}}));
  const std::string header_only = test_support::CsvOf({});
  std::vector<std::string> three_base;
  std::vector<std::string> three_slower;
  std::vector<std::string> three_alike;
  for (int k = 0; k < 3; ++k) {
    // Medians spread by 3 % either way: 0.97, 1 and 1.03 ms for the baseline and for the runs
    // alike, 1.261, 1.3 and 1.339 ms for the slower ones.
    const double drift = 1 + 0.03 * (k - 1);
    const std::string n = std::to_string(k);
    three_base.push_back(run_file("b" + n + ".csv", 1e6 * drift));
    three_slower.push_back(run_file("s" + n + ".csv", 1.3e6 * drift));
    three_alike.push_back(run_file("a" + n + ".csv", 1e6 * drift));
  }
  const auto sides = [](std::vector<std::string> args, const std::vector<std::string>& baseline,
                        const std::vector<std::string>& compared) {
    for (const std::string& path : baseline) args.insert(args.end(), {"--baseline", path});
    args.insert(args.end(), compared.begin(), compared.end());
    return args;
  };
  // A lone run a side says nothing of the spread between runs, so even a threefold slowdown ends
  // in 4, and --allow-undecided turns the same input into 0. Under --max-slowdown a run fails with
  // 3 when its slowdown cannot be shown to stay below the limit. The expected text there stops at
  // \"×1.\" so that the bound's further digits may vary.
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;  // in its last line
  } kCases[] = {
      {"a run three times slower, one a side",
       {"--fail-on-slower", base, tripled},
       "",
       4,
       "s3timer-report: undecided: listbuckets in run 2 (spread unknown: make 5 runs a side); "
       "putobject in run 2"},
      {"the same, allowed", {"--fail-on-slower", "--allow-undecided", base, tripled}, "", 0, ""},
      {"a run that stopped early",
       {"--fail-on-slower", base, early},
       "",
       4,
       "; putobject too few calls in run 2; listobjects no calls in run 2;"},
      {"a store that was down",
       {"--live", "--baseline", base, "--fail-on-slower"},
       header_only,
       4,
       "s3timer-report: undecided: listbuckets no calls;"},
      {"nothing to compare",
       {"--fail-on-slower", base},
       "",
       4,
       "s3timer-report: undecided: nothing was compared"},
      {"30 % slower, at most ×1.2", sides({"--max-slowdown", "1.2"}, three_base, three_slower), "",
       3, "s3timer-report: slowdown not shown below ×1.2: listbuckets p50 up to ×1."},
      {"alike, at most ×1.2", sides({"--max-slowdown=1.2"}, three_base, three_alike), "", 0, ""},
      {"alike, judged within ±50 %",
       sides({"--fail-on-slower", "--margin", "50"}, three_base, three_alike), "", 0, ""},
      {"one run a side bounds no slowdown",
       {"--max-slowdown", "5", base, tripled},
       "",
       4,
       "s3timer-report: undecided: listbuckets in run 2 (spread unknown: make 5 runs a side)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const test_support::Finished done = Report(c.args, c.input);
    EXPECT_EQ(done.status, c.status) << done.err;
    // Finds the newline before the last line by starting the search at size - 2, past the final
    // newline. For \"a\\nbc\\n\", of size 5, it starts at 3, finds 1, and the last line is
    // \"bc\\n\". Below two characters the subtraction would wrap round, hence the 0; with no
    // earlier newline the whole text is the last line.
    const size_t last = done.err.rfind('\n', done.err.size() < 2 ? 0 : done.err.size() - 2);
    const std::string last_line = done.err.substr(last == std::string::npos ? 0 : last + 1);
    if (c.err.empty()) {
      EXPECT_EQ(done.err.find("undecided"), std::string::npos) << done.err;
    } else {
      EXPECT_NE(last_line.find(c.err), std::string::npos) << done.err;
    }
  }
}

TEST_F(CommandLineTest, StandardInputAndFilesMakeAComparisonAndMergePoolsThem) {
  const std::string a = File("a.csv", test_support::CsvOf({{1000, 2000, 3000}}));
  const test_support::Finished compared = Report({a, "-"}, test_support::CsvOf({{4000}}));
  EXPECT_EQ(compared.status, 0) << compared.err;
  EXPECT_NE(compared.out.find("  2  standard input: stopped early after 1 of the 500 calls"),
            std::string::npos)
      << compared.out;
  const test_support::Finished merged =
      Report({"--merge", "--format", "csv", a, "-"}, test_support::CsvOf({{4000}}));
  EXPECT_EQ(merged.status, 0) << merged.err;
  // The pool holds 1000, 2000, 3000 and 4000: 4 calls, the smallest 1000. The median lies at
  // position 1.5 counted from 0, halfway between 2000 and 3000, hence 2500.
  EXPECT_NE(merged.out.find("merged: " + a + " standard input,listbuckets,4,1000,2500,"),
            std::string::npos)
      << merged.out;
}

TEST_F(CommandLineTest, MergeReadsTheClientsRecordsBesideTheirSamples) {
  const std::string a = File("run-0000.csv", test_support::CsvOf({{1000, 2000}}));
  const std::string b = File("run-0001.csv", test_support::CsvOf({{3000}}));
  File("run-0000.client", "index,host,start,end,exit\n0,n1,100,104,0\n");
  File("run-0001.client", "index,host,start,end,exit\n1,n2,101,105,1\n");
  const test_support::Finished merged = Report({"--merge", "--format", "json", a, b});
  EXPECT_EQ(merged.status, 0) << merged.err;
  // Records give whole seconds, shown here in nanoseconds: 101 s becomes 101000000000. Columns
  // that the record's header lacks, such as fleet and clients, come out as null rather than as a
  // fault.
  EXPECT_NE(merged.out.find("\"client\": {\"index\": 1, \"host\": \"n2\", \"start_ns\": "
                            "101000000000, \"end_ns\": 105000000000, \"exit_status\": 1, "
                            "\"fleet\": null, \"clients\": null, \"first_row_ns\": null, "
                            "\"last_row_ns\": null}"),
            std::string::npos)
      << merged.out;
  // The clients ran from 100 to 104 s and from 101 to 105 s. From the first start to the last end
  // is 5 s; both were running from 101 to 104 s, which is 3 s.
  EXPECT_NE(merged.out.find("\"span_ns\": 5000000000, \"overlap_ns\": 3000000000"),
            std::string::npos);
  // Without --merge the files are runs of their own, and records mean nothing.
  EXPECT_EQ(Report({"--format", "json", a, b}).out.find("\"client\""), std::string::npos);

  // The failed client's last line on its standard error, beside its samples, tells why.
  File("run-0001.err", "s3timer: starting\ns3timer: failed put: SignatureDoesNotMatch\n");
  EXPECT_NE(
      Report({"--merge", a, b})
          .out.find("Failed: " + b + ", exit 1: \"s3timer: failed put: SignatureDoesNotMatch\"."),
      std::string::npos);

  // Fleets of two sizes are not one fleet: refused, with the way to set them side by side.
  File("run-0000.client", "index,host,start,end,exit,clients\n0,n1,100,104,0,4\n");
  File("run-0001.client", "index,host,start,end,exit,clients\n1,n2,101,105,1,8\n");
  // The records just replaced claim fleets of 4 and 8 clients. Both are read without fault, so the
  // refusal comes from MixedFleetSizes, which Main asks after reading and before making any
  // report.
  const test_support::Finished mixed = Report({"--merge", a, b});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_EQ(mixed.out, "");
  EXPECT_NE(mixed.err.find("fleets of 2 sizes: 4 clients (" + a + "); 8 clients (" + b + ")"),
            std::string::npos)
      << mixed.err;
  EXPECT_NE(mixed.err.find("s3timer-report --scale"), std::string::npos);
  // Without --merge they are runs of their own, as before.
  EXPECT_EQ(Report({a, b}).status, 0);

  // A damaged record stops the report like a damaged run.
  File("run-0001.client", "index,host,start,end,exit\n1,n2,105,101,1\n");
  // The record now ends at 101 s, before its start at 105 s. ReadRuns stops on this only under
  // --merge. The other record still claims 4 clients, but reading fails before sizes are compared,
  // so one message is all there is.
  const test_support::Finished bad = Report({"--merge", a, b});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "s3timer-report: " + directory_ +
                         "/run-0001.client:2: the client ended before it started\n");
}

// A file may be called anything. Its name must neither start a line of its own, on standard
// output or error, nor reach the terminal as an escape, nor break the JSON, SVG or HTML: every
// output shows it in its \xNN form, and otherwise exactly as it shows an ordinary name.
TEST_F(CommandLineTest, NoNameFromOutsideForgesALineOrBreaksAnOutput) {
  const std::string rows = test_support::CsvOf({{1000, 2000, 3000}});
  // Holds a newline, an escape sequence that a terminal would obey, and a byte that is not valid
  // UTF-8. A \\x escape takes in every hex digit that follows it, so the character after each one
  // here must not be such a digit.
  const std::string hostile = "a\nFORGED\x1b]0;t\x07\xff.csv";
  const std::string shown = R"(a\x0aFORGED\x1b]0;t\x07\xff.csv)";
  // JSON escapes a backslash with another, so each one of the shown form appears twice.
  const std::string in_json = R"(a\\x0aFORGED\\x1b]0;t\\x07\\xff.csv)";
  const std::string plain = File("ordinary-name.csv", rows);
  const std::string path = File(hostile, rows);
  // The search goes on after the text just put in, so a replacement that contains what is searched
  // for cannot be replaced again without end.
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  for (const std::string format : {"text", "markdown", "csv", "json"}) {
    SCOPED_TRACE(format);
    const test_support::Finished ordinary = Report({"--format", format, plain});
    const test_support::Finished done = Report({"--format", format, path});
    ASSERT_EQ(done.status, 0) << done.err;
    const std::string name = directory_ + "/" + (format == "json" ? in_json : shown);
    // Both files hold the same rows, so the outputs may differ in the name alone. The next check
    // is needed as well: an output that left out both names would pass this one.
    EXPECT_EQ(done.out, replaced(ordinary.out, plain, name));
    EXPECT_NE(done.out.find(name), std::string::npos);
  }
  EXPECT_EQ(test_support::ParseFault("json", Report({"--format", "json", path}).out), "");

  const test_support::Finished drawn =
      Report({path, "--svg", directory_ + "/a.svg", "--html", directory_ + "/a.html"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_EQ(test_support::ParseFault("xml", test_support::Slurp(directory_ + "/a.svg")), "");
  const std::string html = test_support::Slurp(directory_ + "/a.html");
  EXPECT_NE(html.find("<h2>" + directory_ + "/" + shown + "</h2>"), std::string::npos);
  // Where char is signed, bytes from 0x80 up are negative; without c >= 0 the parts of ordinary
  // UTF-8 characters would count as control characters. 0xff never occurs in UTF-8, so it is
  // looked for by itself.
  EXPECT_TRUE(std::ranges::none_of(
      html, [](char c) { return (c >= 0 && c < 0x20 && c != '\n') || c == '\xff'; }));

  // Every message is one line, whatever it names.
  const std::string bad =
      File("b\nFORGED.csv", "endpoint,nanoseconds\nlistbuckets,12\nlistbuckets,x\n");
  // Standard error is compared whole, so an extra line would show. The rows take a name through
  // each stage: a file read, an option's name, two option values, and an output path. The last
  // gives 1 rather than 2, as the input was good and only the writing failed.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } kMessages[] = {
      {{bad},
       2,
       "s3timer-report: " + directory_ +
           R"(/b\x0aFORGED.csv:3: the nanoseconds must be a positive integer, found "x")"
           "\n"},
      {{"--bogus\nFORGED", path},
       2,
       "s3timer-report: unknown option --bogus\\x0aFORGED\n"
       "s3timer-report: try 's3timer-report --help'\n"},
      {{"--format", "text\x1b[2J", path},
       2,
       "s3timer-report: unknown format \"text\\x1b[2J\" (text, markdown, csv or json)\n"
       "s3timer-report: try 's3timer-report --help'\n"},
      {{"--threshold", "p50=\r2", path},
       2,
       "s3timer-report: --threshold p50 needs a ratio above 1 or \"off\", found \"\\x0d2\"\n"
       "s3timer-report: try 's3timer-report --help'\n"},
      {{path, "--svg", directory_ + "/no\nsuch/a.svg"},
       1,
       "s3timer-report: cannot create " + directory_ +
           "/no\\x0asuch/a.svg: No such file or directory\n"},
  };
  for (const auto& c : kMessages) {
    SCOPED_TRACE(c.args[0]);
    const test_support::Finished done = Report(c.args);
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.err, c.err);
  }
}

// Only a regular file is read, as a run or as a client's record: a FIFO would hold the report
// until a writer came (forever, for one planted among a fleet's files), a device might never end.
TEST_F(CommandLineTest, OnlyRegularFilesAreRead) {
  const std::string rows = test_support::CsvOf({{1000}});
  const std::string good = File("run-0000.csv", rows);
  // An ASSERT macro returns from the function it stands in, so these helpers must return void, and
  // a failure leaves only the helper, not the test.
  const auto fifo = [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); };
  const auto folder = [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); };
  // Kept outside the helper so that the descriptor can be closed after the loop; -1 means that no
  // socket was made.
  int listening = -1;
  const auto socket_file = [&](const std::string& path) {
    listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, to leave room for the terminating zero. copy() adds none; it comes from the
    // address being zeroed above. A very long path to the temporary directory would stop here.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  };
  // The first four cases name an unsuitable file as a run. The last two put one where a client's
  // record belongs, beside a proper run; they need --merge, since without it ReadRuns passes over
  // a record it cannot read.
  const struct {
    std::string planted;  // in the directory; "" for none
    std::function<void(const std::string&)> plant;
    std::vector<std::string> args;
    std::string err;
  } kCases[] = {
      {"fifo.csv", fifo, {directory_ + "/fifo.csv"}, "/fifo.csv: a FIFO, not a regular file"},
      {"dir.csv", folder, {directory_ + "/dir.csv"}, "/dir.csv: a directory, not a regular file"},
      {"socket.csv",
       socket_file,
       {directory_ + "/socket.csv"},
       "/socket.csv: a socket, not a regular file"},
      {"", nullptr, {"/dev/null"}, "/dev/null: a character device, not a regular file"},
      {"run-0001.client",
       fifo,
       {"--merge", good, directory_ + "/run-0001.csv"},
       "/run-0001.client: a FIFO, not a regular file"},
      {"run-0002.client",
       folder,
       {"--merge", good, directory_ + "/run-0002.csv"},
       "/run-0002.client: a directory, not a regular file"},
  };
  // These two are ordinary runs, there so that in the record cases nothing but the planted .client
  // file can be refused.
  File("run-0001.csv", rows);
  File("run-0002.csv", rows);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.err);
    if (c.plant) c.plant(directory_ + "/" + c.planted);
    const test_support::Finished done = Report(c.args);
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.out, "");
    // For planted files the expected text starts at the slash after the directory; for /dev/null,
    // where nothing is planted, it is already the full path.
    EXPECT_EQ(done.err, "s3timer-report: " + (c.planted.empty() ? "" : directory_) + c.err + "\n");
  }
  if (listening >= 0) close(listening);
}

TEST_F(CommandLineTest, WritesTheSvgAndThePageAndFailsWithOneWhereItCannot) {
  const std::string a = File("a.csv", test_support::CsvOf({{1000, 2000, 3000}}));
  // Uses both ways to give an option its value, as the next argument and after an equals sign.
  const test_support::Finished done =
      Report({a, "--svg", directory_ + "/a.svg", "--html=" + directory_ + "/a.html"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(test_support::Slurp(directory_ + "/a.svg").starts_with("<svg "));
  EXPECT_TRUE(test_support::Slurp(directory_ + "/a.html").starts_with("<!DOCTYPE html>"));
  // open() may create the file but not the folders leading to it, so the path fails although the
  // report itself has already gone to standard output.
  const test_support::Finished failed = Report({a, "--svg", directory_ + "/no/such/dir/a.svg"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("cannot create " + directory_ + "/no/such/dir/a.svg"),
            std::string::npos);
}

}  // namespace
}  // namespace s3timer::report
