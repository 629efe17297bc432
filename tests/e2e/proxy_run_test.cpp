// Whole runs of the benchmark to the local gateway through real proxies: Debian's squid as an HTTP
// proxy (absolute-form requests, and CONNECT tunnels for HTTPS) and dante as a SOCKS5 proxy.
//
// The client never sends a loopback name or address through a proxy, so the gateway goes by the
// name s3.test, which resolves only through hosts files of the tests' own (see TestNames). Where
// the client is not meant to resolve the name it cannot, so a run that completes has reached the
// gateway through the proxy and nowhere else; the proxies' logs show the traffic besides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/gateway_env.h"
#include "support/real_proxies.h"
#include "support/run_binary.h"

namespace s3timer::test_support {
namespace {

using ::testing::HasSubstr;

constexpr char kName[] = "s3.test";
// Five hundred calls' requests and answers; a connection that carried no run, or only part of one
// (a handshake, a single request), moves far less.
constexpr long kRunBytes = 100000;

class ProxiedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway_ = GatewayEnv();
    if (gateway_.empty()) GTEST_SKIP() << "S3TIMER_GATEWAY_ENV names no gateway";
    if (::geteuid() != 0) GTEST_SKIP() << "private mount namespaces need root";
  }

  // A run to the gateway's `endpoint_var` address under the name s3.test, which the client can
  // resolve only if `client_resolves`.
  RunOptions Options(const std::string& endpoint_var, bool client_resolves) const {
    RunOptions options;
    options.env["ENDPOINT"] = std::string(kName) + ":" + std::to_string(Port(endpoint_var));
    options.env["AWS_ACCESS_KEY_ID"] = gateway_.at("AWS_ACCESS_KEY_ID");
    options.env["AWS_SECRET_ACCESS_KEY"] = gateway_.at("AWS_SECRET_ACCESS_KEY");
    options.launcher = (client_resolves ? with_name_ : without_name_).Launcher();
    return options;
  }

  int Port(const std::string& endpoint_var) const {
    return EndpointPort(gateway_.at(endpoint_var));
  }

  // Runs the binary; whatever the outcome, the secret key shows in none of its output.
  RunResult Run(const RunOptions& options) const {
    RunResult r = RunS3timer(options);
    const std::string& secret = gateway_.at("AWS_SECRET_ACCESS_KEY");
    EXPECT_EQ(r.out.find(secret), std::string::npos) << "the secret key on standard output";
    EXPECT_EQ(r.err.find(secret), std::string::npos) << "the secret key on standard error";
    return r;
  }

  std::map<std::string, std::string> gateway_;
  TestNames with_name_{{kName}};
  TestNames without_name_{{}};
};

// One line of squid's access log (its native format).
struct SquidEntry {
  std::string result;  // "TCP_MISS/200", "TCP_TUNNEL/200"
  long bytes = 0;
  std::string method;
  std::string url;  // "http://host:port/path" or, for CONNECT, "host:port"
};

std::vector<SquidEntry> SquidLog(const std::string& text) {
  std::vector<SquidEntry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string time, elapsed, client;
    SquidEntry e;
    if (fields >> time >> elapsed >> client >> e.result >> e.bytes >> e.method >> e.url) {
      entries.push_back(e);
    }
  }
  return entries;
}

// The control for the runs below that leave the name to the proxy: without one, the client
// cannot reach the gateway at all.
TEST_F(ProxiedRun, ClientWithoutTheNameCannotReachTheGatewayItself) {
  ExpectFailedRun(Run(Options("ENDPOINT", /*client_resolves=*/false)), HasSubstr(kName));
}

TEST_F(ProxiedRun, HttpThroughSquidInAbsoluteForm) {
  auto squid = RealProxy::Squid({kName});
  ASSERT_EQ(squid->error(), "");
  RunOptions options = Options("ENDPOINT", /*client_resolves=*/false);
  options.env["HTTP_PROXY"] = "http://" + squid->address();
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(Run(options)));

  // Squid logs each request it forwarded by its absolute URL. The bucket's removal is the last.
  const std::string prefix =
      std::string("http://") + kName + ":" + std::to_string(Port("ENDPOINT"));
  std::map<std::string, int> forwarded;  // method: requests of the run
  int refused = 0;                       // of them, answered with other than 2xx
  const auto count = [&](const std::string& text) {
    forwarded.clear();
    refused = 0;
    for (const SquidEntry& e : SquidLog(text)) {
      if (!e.url.starts_with(prefix + "/")) continue;
      ++forwarded[e.method];
      if (!e.result.starts_with("TCP_MISS/2")) ++refused;
    }
    return forwarded["DELETE"] >= 101;
  };
  const std::string log = squid->WaitForLog("access.log", count);
  // Every call of the run once, and nothing else: the bucket's creation, 100 uploads; 100 each
  // of the bucket listings, object listings (one page each) and downloads; 100 removals and the
  // bucket's. A retry, a second page or a region lookup would show here.
  const std::map<std::string, int> run = {{"DELETE", 101}, {"GET", 300}, {"PUT", 101}};
  EXPECT_EQ(forwarded, run) << log;
  EXPECT_EQ(refused, 0) << log;
}

TEST_F(ProxiedRun, HttpsThroughASquidTunnelVerifiesTheGateway) {
  auto squid = RealProxy::Squid({kName});
  ASSERT_EQ(squid->error(), "");
  RunOptions options = Options("TLS_ENDPOINT", /*client_resolves=*/false);
  options.env["SSL"] = "";
  options.env["SSL_CERT_FILE"] = gateway_.at("CA_FILE");
  options.env["HTTPS_PROXY"] = "http://" + squid->address();
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(Run(options)));

  // A tunnel is logged once it has closed, with the bytes it carried.
  const std::string target = std::string(kName) + ":" + std::to_string(Port("TLS_ENDPOINT"));
  const auto tunnels = [&](const std::string& text) {
    std::vector<SquidEntry> found;
    for (const SquidEntry& e : SquidLog(text)) {
      if (e.method == "CONNECT" && e.url == target) found.push_back(e);
    }
    return found;
  };
  std::string log =
      squid->WaitForLog("access.log", [&](const std::string& t) { return !tunnels(t).empty(); });
  const std::vector<SquidEntry> run = tunnels(log);
  ASSERT_EQ(run.size(), 1u) << "the whole run on one tunnelled connection\n" << log;
  EXPECT_EQ(run[0].result, "TCP_TUNNEL/200");
  EXPECT_GT(run[0].bytes, kRunBytes) << log;

  // The certificate is checked at the far end of the tunnel: without the gateway's CA among the
  // roots, the same way fails.
  options.env.erase("SSL_CERT_FILE");
  ASSERT_NO_FATAL_FAILURE(ExpectFailedRun(Run(options), HasSubstr("certificate")));
  log =
      squid->WaitForLog("access.log", [&](const std::string& t) { return tunnels(t).size() > 1; });
  EXPECT_GT(tunnels(log).size(), 1u) << "the refused handshake went through squid too\n" << log;
}

struct SocksCase {
  const char* scheme;
  bool client_resolves;  // else the proxy does; each side knows the name only when it should
};

void PrintTo(const SocksCase& c, std::ostream* os) { *os << c.scheme; }

class SocksRun : public ProxiedRun, public ::testing::WithParamInterface<SocksCase> {};

// One relayed connection as dante logs its end: the client, the proxy's addresses and the
// destination as host.port, with the bytes passed each way.
struct DanteSession {
  std::string destination;
  long to_destination = 0;
  long from_destination = 0;
};

std::vector<DanteSession> DanteSessions(const std::string& log) {
  static const std::regex ended(
      R"(tcp/connect \]: \d+ -> \S+ \S+ -> \d+, (\d+) -> \S+ (\S+) -> (\d+))");
  std::vector<DanteSession> sessions;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), ended); it != std::sregex_iterator();
       ++it) {
    sessions.push_back({(*it)[2], std::stol((*it)[1]), std::stol((*it)[3])});
  }
  return sessions;
}

TEST_P(SocksRun, CompleteRunThroughDante) {
  const SocksCase& c = GetParam();
  auto dante = RealProxy::Dante(c.client_resolves ? std::vector<std::string>{}
                                                  : std::vector<std::string>{kName});
  ASSERT_EQ(dante->error(), "");
  RunOptions options = Options("ENDPOINT", c.client_resolves);
  options.env["HTTP_PROXY"] = std::string(c.scheme) + "://" + dante->address();
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(Run(options)));

  const std::string log = dante->WaitForLog(
      "sockd.log", [](const std::string& t) { return !DanteSessions(t).empty(); });
  const std::vector<DanteSession> sessions = DanteSessions(log);
  ASSERT_EQ(sessions.size(), 1u) << "the whole run on one relayed connection\n" << log;
  EXPECT_EQ(sessions[0].destination, "127.0.0.1." + std::to_string(Port("ENDPOINT")));
  EXPECT_GT(sessions[0].to_destination, kRunBytes) << log;
  EXPECT_GT(sessions[0].from_destination, kRunBytes) << log;
}

INSTANTIATE_TEST_SUITE_P(Schemes, SocksRun,
                         ::testing::Values(SocksCase{"socks5", true}, SocksCase{"socks5h", false}),
                         [](const ::testing::TestParamInfo<SocksCase>& info) {
                           return std::string(info.param.scheme);
                         });

}  // namespace
}  // namespace s3timer::test_support
