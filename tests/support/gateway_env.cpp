#include "support/gateway_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace s3timer::testing {

std::map<std::string, std::string> GatewayEnv() {
  std::map<std::string, std::string> env;
  const char* file = std::getenv("S3TIMER_GATEWAY_ENV");
  if (file == nullptr) return env;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("export ")) line.erase(0, 7);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

int EndpointPort(const std::string& endpoint) {
  return std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

void ExpectCompleteRun(const RunResult& r) {
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 501u);
  EXPECT_EQ(lines[0], "endpoint,nanoseconds");
  const char* labels[] = {"listbuckets", "putobject", "listobjects", "getobject", "removeobject"};
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string label = labels[(i - 1) / 100];
    ASSERT_TRUE(line.starts_with(label + ",")) << "line " << i << ": " << line;
    const std::string value = line.substr(label.size() + 1);
    ASSERT_FALSE(value.empty());
    EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << line;
    EXPECT_TRUE(value == "0" || value[0] != '0') << line;
  }
}

}  // namespace s3timer::testing
