// The command line as a user meets it: the binary run on files.
#include <gtest/gtest.h>

#include <fstream>

#include "report/test_process.h"
#include "report/test_runs.h"

namespace s3timer::report {
namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = directory_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  testing::Finished Report(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), REPORT_BINARY);
    return testing::RunProgram(args, input, directory_);
  }
  testing::TemporaryDirectory scratch_;
  const std::string directory_ = scratch_.path();
};

TEST_F(CommandLineTest, ABadFileIsNamedWithItsLineAndNothingIsReported) {
  const std::string good = File("good.csv", testing::CsvOf({{1000, 2000}}));
  const std::string bad = File("bad.csv", "endpoint,nanoseconds\nlistbuckets,12\nlistbuckets,x\n");
  const testing::Finished done = Report({good, bad});
  EXPECT_EQ(done.status, 2);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "s3timer-report: " + bad +
                          ":3: the nanoseconds must be a positive integer, found \"x\"\n");
}

TEST_F(CommandLineTest, BadUsageExitsWithTwo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--format", "xml", "a.csv"},
                                               {"--live", "a.csv"},
                                               {"--save", "x.csv", "a.csv"},
                                               {"--bogus"},
                                               {"--svg"}}) {
    const testing::Finished done = Report(args);
    EXPECT_EQ(done.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(done.out, "");
    EXPECT_TRUE(done.err.ends_with("try 's3timer-report --help'\n")) << done.err;
  }
  const testing::Finished help = Report({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("type 7, the default\nof R and numpy"), std::string::npos);
}

TEST_F(CommandLineTest, StandardInputAndFilesMakeAComparisonAndMergePoolsThem) {
  const std::string a = File("a.csv", testing::CsvOf({{1000, 2000, 3000}}));
  const testing::Finished compared = Report({a, "-"}, testing::CsvOf({{4000}}));
  EXPECT_EQ(compared.status, 0) << compared.err;
  EXPECT_NE(compared.out.find("  2  standard input: stopped early after 1 of the 500 calls"),
            std::string::npos)
      << compared.out;
  const testing::Finished merged =
      Report({"--merge", "--format", "csv", a, "-"}, testing::CsvOf({{4000}}));
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_NE(merged.out.find("merged: " + a + " standard input,listbuckets,4,1000,2500,"),
            std::string::npos)
      << merged.out;
}

TEST_F(CommandLineTest, WritesTheSvgAndThePageAndFailsWithOneWhereItCannot) {
  const std::string a = File("a.csv", testing::CsvOf({{1000, 2000, 3000}}));
  const testing::Finished done =
      Report({a, "--svg", directory_ + "/a.svg", "--html=" + directory_ + "/a.html"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(testing::Slurp(directory_ + "/a.svg").starts_with("<svg "));
  EXPECT_TRUE(testing::Slurp(directory_ + "/a.html").starts_with("<!DOCTYPE html>"));
  const testing::Finished failed = Report({a, "--svg", directory_ + "/no/such/dir/a.svg"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("cannot create " + directory_ + "/no/such/dir/a.svg"),
            std::string::npos);
}

}  // namespace
}  // namespace s3timer::report
