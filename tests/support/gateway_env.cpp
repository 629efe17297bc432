/*
 * Reads NAME=value lines, with or without a leading "export ", from a file named by the
 * environment, and picks the port out of an endpoint.
 */
#include "support/gateway_env.h"

#include <cstdlib>
#include <fstream>

namespace s3timer::test_support {

std::map<std::string, std::string> GatewayEnv() {
  std::map<std::string, std::string> env;
  const char* file = std::getenv("S3TIMER_GATEWAY_ENV");
  if (file == nullptr) return env;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("export ")) line.erase(0, 7);
    const size_t eq = line.find('=');
    // Splits at the first '=', so a value may contain more of them; a repeated name keeps its last
    // value.
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

int EndpointPort(const std::string& endpoint) {
  return std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
}

}  // namespace s3timer::test_support
