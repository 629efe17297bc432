// --scale as a user meets it: the binary run on fleet and sweep folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "report/process_test_support.h"
#include "report/run_test_support.h"

namespace s3timer::report {
namespace {

// Each test gets a fresh fixture, and so its own temporary directory: the folders one test makes
// are not there for the next.
class ScaleCommandLineTest : public ::testing::Test {
 protected:
  // The parent has to exist already, since mkdir makes one level only: "sweep" is made before
  // "sweep/clients-0002-repeat-1".
  std::string Folder(const std::string& name) {
    const std::string path = directory_ + "/" + name;
    mkdir(path.c_str(), 0755);
    return path;
  }
  // A fleet folder of `size` clients whose every call took `ns`, each with its record.
  std::string Fleet(const std::string& name, int size, int64_t ns) {
    // One digit follows "run-000", so names keep their four digits up to ten clients. Every record
    // gives the same window, from 1797890367.0 to 1797890375.0, so the clients of a fleet overlap
    // fully.
    const std::string folder = Folder(name);
    const std::vector<int64_t> calls(100, ns);
    for (int i = 0; i < size; ++i) {
      const std::string run = folder + "/run-000" + std::to_string(i);
      std::ofstream(run + ".csv") << test_support::CsvOf({calls, calls, calls, calls, calls});
      std::ofstream(run + ".client")
          << "index,host,start,end,exit,fleet,clients,first_row,last_row\n"
          << i << ",node,1797890366.0,1797890376.0,0,f," << size << ",1797890367.0,1797890375.0\n";
    }
    return folder;
  }
  test_support::Finished Report(std::vector<std::string> args) {
    args.insert(args.begin(), REPORT_BINARY);
    return test_support::RunProgram(args, "", directory_);
  }
  test_support::TemporaryDirectory scratch_;
  // Initialised from scratch_, so it must stay declared after it: members are built in the order
  // of their declaration.
  const std::string directory_ = scratch_.path();
};

// Covers how the kind of folder and the flag together choose the report: a sweep folder needs no
// flag, a fleet folder does.
TEST_F(ScaleCommandLineTest, ASweepFolderAlonePicksScaleAndAFleetFolderTakesTheFlag) {
  const std::string sweep = Folder("sweep");
  Fleet("sweep/clients-0002-repeat-1", 2, 2'000'000);
  Fleet("sweep/clients-0001-repeat-1", 1, 1'000'000);
  // A plain file beside the fleet folders must neither stop the sweep from being recognised nor
  // count as a fleet: the line expected below still says 2 fleets.
  std::ofstream(sweep + "/report.txt") << "the sweep's own report\n";

  const test_support::Finished picked = Report({sweep});
  EXPECT_EQ(picked.status, 0) << picked.err;
  EXPECT_TRUE(picked.out.starts_with(
      "Latency against the number of clients: 2 sizes from 1 to 2 clients, 2 fleets.\n"))
      << picked.out;
  // The trailing slash is deliberate: the path must still be taken as the same sweep folder.
  const test_support::Finished json = Report({"--format=json", sweep + "/"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(test_support::ParseFault("json", json.out), "");

  const std::string svg = directory_ + "/scale.svg";
  const std::string html = directory_ + "/scale.html";
  const test_support::Finished fleet =
      Report({"--scale", "--svg", svg, "--html", html, sweep + "/clients-0002-repeat-1"});
  EXPECT_EQ(fleet.status, 0) << fleet.err;
  EXPECT_TRUE(
      fleet.out.starts_with("Latency against the number of clients: 1 size, 2 clients, 1 fleet."))
      << fleet.out;
  EXPECT_EQ(test_support::ParseFault("xml", test_support::Slurp(svg)), "");
  EXPECT_TRUE(test_support::Slurp(html).starts_with("<!DOCTYPE html>"));

  // Without the flag a fleet folder is still no FILE, and with it a file is no folder.
  EXPECT_EQ(Report({sweep + "/clients-0002-repeat-1"}).status, 2);
  // Here the flag is given but the path is a file, so the status alone would not tell the cause;
  // the message has to name the argument.
  const test_support::Finished file = Report({"--scale", sweep + "/report.txt"});
  EXPECT_EQ(file.status, 2);
  EXPECT_NE(file.err.find("report.txt: not a fleet folder"), std::string::npos) << file.err;
}

// Two fleets are each given one bad file of a different kind, so a run that stopped at the first
// fault would fail one of the last two checks.
TEST_F(ScaleCommandLineTest, EveryBadFileOfEveryFleetIsNamedAndNothingIsReported) {
  Folder("sweep");
  const std::string one = Fleet("sweep/clients-0001-repeat-1", 1, 1'000'000);
  const std::string two = Fleet("sweep/clients-0002-repeat-1", 2, 2'000'000);
  std::ofstream(one + "/run-0000.csv") << "endpoint,nanoseconds\nlistbuckets,x\n";
  std::ofstream(two + "/run-0001.client") << "index,host\n1,node\n";
  const test_support::Finished done = Report({directory_ + "/sweep"});
  EXPECT_EQ(done.status, 2);
  EXPECT_EQ(done.out, "");
  EXPECT_NE(done.err.find(one + "/run-0000.csv:2:"), std::string::npos) << done.err;
  EXPECT_NE(done.err.find(two + "/run-0001.client"), std::string::npos) << done.err;
}

TEST_F(ScaleCommandLineTest, OptionsThatDoNotApplyAreRefused) {
  const std::string fleet = Fleet("fleet", 1, 1'000'000);
  // Only the first element spells out its type: the list's element type is deduced from it, and
  // the bare braces after it convert to that type.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--scale"},
                                               {"--scale", "--merge", fleet},
                                               {"--scale", "--live"},
                                               {"--scale", "--baseline", fleet, fleet},
                                               {"--scale", "--fail-on-slower", fleet}}) {
    const test_support::Finished done = Report(args);
    EXPECT_EQ(done.status, 2) << args.back();
    EXPECT_EQ(done.out, "");
    // The refusal must mention --scale itself, so that the user sees which option the others clash
    // with.
    EXPECT_NE(done.err.find("--scale"), std::string::npos) << done.err;
  }
}

}  // namespace
}  // namespace s3timer::report
