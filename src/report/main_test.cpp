// The command line as a user meets it: the binary run on files.
#include <gtest/gtest.h>

#include <fstream>

#include "report/process_test_support.h"
#include "report/run_test_support.h"
#include "s3timer_version.h"

namespace s3timer::report {
namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file, so the program finds the whole text on disk. Binary mode keeps the line ends as given.
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = directory_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  test_support::Finished Report(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), REPORT_BINARY);
    return test_support::RunProgram(args, input, directory_);
  }
  // Must stay above directory_: members are initialised in the order declared, and directory_
  // reads its path from scratch_.
  test_support::TemporaryDirectory scratch_;
  const std::string directory_ = scratch_.path();
};

TEST_F(CommandLineTest, ABadFileIsNamedWithItsLineAndNothingIsReported) {
  const std::string good = File("good.csv", test_support::CsvOf({{1000, 2000}}));
  const std::string bad = File("bad.csv", "endpoint,nanoseconds\nlistbuckets,12\nlistbuckets,x\n");
  const test_support::Finished done = Report({good, bad});
  EXPECT_EQ(done.status, 2);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "s3timer-report: " + bad +
                          ":3: the nanoseconds must be a positive integer, found \"x\"\n");
}

TEST_F(CommandLineTest, BadUsageExitsWithTwo) {
  // The cases cover missing input, bad values, options that clash and a missing value. A ratio of
  // 1 fails because it must exceed 1, and "p50=1.2,p75=2" fails at its second item although the
  // first is good.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--format", "xml", "a.csv"},
                                               {"--live", "a.csv"},
                                               {"--save", "x.csv", "a.csv"},
                                               {"--bogus"},
                                               {"--svg"},
                                               {"--baseline", "a.csv"},
                                               {"--merge", "--baseline", "a.csv", "b.csv"},
                                               {"--threshold", "p50=1", "a.csv"},
                                               {"--threshold", "p50=1.2,p75=2", "a.csv"},
                                               {"--threshold=p90=fast", "a.csv"}}) {
    const test_support::Finished done = Report(args);
    EXPECT_EQ(done.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(done.out, "");
    // A file that cannot be read also ends in status 2; the hint is printed only for a usage
    // error, so it proves that ParseOptions refused the arguments and not that a.csv was missing.
    EXPECT_TRUE(done.err.ends_with("try 's3timer-report --help'\n")) << done.err;
  }
  const test_support::Finished help = Report({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("type 7, the default\nof R and numpy"), std::string::npos);
  const test_support::Finished version = Report({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "s3timer-report " S3TIMER_VERSION "\n");
}

TEST_F(CommandLineTest, SidesAreComparedAsWholesAndASlowerVerdictCanFailThePipeline) {
  std::vector<std::string> base;
  std::vector<std::string> slow;
  for (int k = 0; k < 3; ++k) {
    // Gives 0.97, 1 and 1.03 for k = 0, 1 and 2, so the runs of a side differ by a few percent
    // while the sides differ by a factor of two. That factor lies below the p50 threshold of 3.5
    // that the help gives for single runs, so the verdict needs several runs a side.
    const double drift = 1 + 0.03 * (k - 1);
    base.push_back(File("base" + std::to_string(k) + ".csv",
                        test_support::CsvOfRun(test_support::SyntheticRun("b", 1e6 * drift))));
    slow.push_back(File("slow" + std::to_string(k) + ".csv",
                        test_support::CsvOfRun(test_support::SyntheticRun("s", 2e6 * drift))));
  }
  std::vector<std::string> args = {"--fail-on-slower"};
  for (const std::string& path : base) args.insert(args.end(), {"--baseline", path});
  args.insert(args.end(), slow.begin(), slow.end());
  const test_support::Finished judged = Report(args);
  EXPECT_EQ(judged.status, 3) << judged.err;
  EXPECT_NE(judged.out.find("Baseline, 3 runs:\n  1  " + base[0]), std::string::npos) << judged.out;
  EXPECT_NE(judged.out.find("Compared, 3 runs"), std::string::npos);
  EXPECT_NE(judged.out.find("Judged against the spread between runs"), std::string::npos);
  // Three runs of 100 calls per operation are counted together as one side.
  EXPECT_NE(judged.out.find("              compared    300"), std::string::npos) << judged.out;
  EXPECT_EQ(judged.err.find("s3timer-report: judged slower: listbuckets slower"), 0u) << judged.err;

  // The same runs the other way round are faster, which fails nothing.
  std::vector<std::string> reversed = {"--fail-on-slower", "--format", "json"};
  for (const std::string& path : slow) reversed.insert(reversed.end(), {"--baseline", path});
  reversed.insert(reversed.end(), base.begin(), base.end());
  const test_support::Finished faster = Report(reversed);
  EXPECT_EQ(faster.status, 0) << faster.err;
  // Run numbers count from 1 with the baseline first, so here 1 to 3 are the slow files.
  EXPECT_NE(faster.out.find("\"baseline\": [1, 2, 3], \"compared\": [4, 5, 6], \"spread\": "
                            "\"between runs\""),
            std::string::npos)
      << faster.out;
  EXPECT_NE(faster.out.find("\"slower_found\": false"), std::string::npos);
}

TEST_F(CommandLineTest, StandardInputAndFilesMakeAComparisonAndMergePoolsThem) {
  const std::string a = File("a.csv", test_support::CsvOf({{1000, 2000, 3000}}));
  // "-" reads the second argument of Report, a single call; a run cut short is still reported with
  // status 0.
  const test_support::Finished compared = Report({a, "-"}, test_support::CsvOf({{4000}}));
  EXPECT_EQ(compared.status, 0) << compared.err;
  EXPECT_NE(compared.out.find("  2  standard input: stopped early after 1 of the 500 calls"),
            std::string::npos)
      << compared.out;
  const test_support::Finished merged =
      Report({"--merge", "--format", "csv", a, "-"}, test_support::CsvOf({{4000}}));
  EXPECT_EQ(merged.status, 0) << merged.err;
  // The pool holds 1000, 2000, 3000 and 4000. Its p50 lies at h = (4-1) * 0.5 = 1.5, halfway
  // between 2000 and 3000, hence 2500 after the count 4 and the minimum 1000.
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
  EXPECT_NE(merged.out.find("\"client\": {\"index\": 1, \"host\": \"n2\", \"start_ns\": "
                            "101000000000, \"end_ns\": 105000000000, \"exit_status\": 1}"),
            std::string::npos)
      << merged.out;
  // One client ran from 100 s to 104 s, the other from 101 s to 105 s: the span is 105 - 100 = 5
  // s, the overlap 104 - 101 = 3 s, both in nanoseconds.
  EXPECT_NE(merged.out.find("\"span_ns\": 5000000000, \"overlap_ns\": 3000000000"),
            std::string::npos);
  // Without --merge the files are runs of their own, and records mean nothing.
  EXPECT_EQ(Report({"--format", "json", a, b}).out.find("\"client\""), std::string::npos);

  // A damaged record stops the report like a damaged run.
  File("run-0001.client", "index,host,start,end,exit\n1,n2,105,101,1\n");
  const test_support::Finished bad = Report({"--merge", a, b});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "s3timer-report: " + directory_ +
                         "/run-0001.client:2: the client ended before it started\n");
}

TEST_F(CommandLineTest, WritesTheSvgAndThePageAndFailsWithOneWhereItCannot) {
  const std::string a = File("a.csv", test_support::CsvOf({{1000, 2000, 3000}}));
  const test_support::Finished done =
      Report({a, "--svg", directory_ + "/a.svg", "--html=" + directory_ + "/a.html"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(test_support::Slurp(directory_ + "/a.svg").starts_with("<svg "));
  EXPECT_TRUE(test_support::Slurp(directory_ + "/a.html").starts_with("<!DOCTYPE html>"));
  // open creates the file but not the directories above it, so the missing ones make it fail.
  const test_support::Finished failed = Report({a, "--svg", directory_ + "/no/such/dir/a.svg"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("cannot create " + directory_ + "/no/such/dir/a.svg"),
            std::string::npos);
}

}  // namespace
}  // namespace s3timer::report
