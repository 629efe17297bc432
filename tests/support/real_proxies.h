// Debian's squid and dante, run as real proxies for end-to-end runs: each on a free loopback port,
// with a configuration of ours in a temporary directory, and stopped again with everything it
// started, also when the test fails or its process dies.
//
// The client never sends a loopback name or address through a proxy, so the gateway goes by a
// name of the tests' own ("s3.test"), which only a private view of the name lookups knows:
// TestNames. Needs root, for the private mount namespaces.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace s3timer::test_support {

// Name lookups of our own for the programs the tests start: a hosts file that maps the given
// names to 127.0.0.1 and an nsswitch.conf that consults files alone, mounted over the system's
// in a private mount namespace of each program. A name it lacks fails at once instead of being
// asked of the system's DNS server, which is off the machine.
class TestNames {
 public:
  explicit TestNames(const std::vector<std::string>& names);

  // The command that runs a program, its path and arguments appended, with these names.
  std::vector<std::string> Launcher() const;
  const std::string& hosts_file() const { return hosts_file_; }

 private:
  TempDir dir_{"s3timer-proxy"};
  std::string hosts_file_;
  std::vector<std::string> launcher_;
};

// Reads a whole file; "" when it cannot be read.
std::string ReadFileText(const std::string& path);

// An absolute path of the program, looked for in the usual system directories; "" if absent.
std::string FindProgram(const std::string& name);

// A real proxy, started by Squid() or Dante(). When it did not come up, error() says why (with
// the tail of its logs) and port() is 0.
class RealProxy {
 public:
  // An HTTP proxy that forwards absolute-form requests and tunnels CONNECT; it resolves `names`.
  // Its access log is "access.log".
  static std::unique_ptr<RealProxy> Squid(const std::vector<std::string>& names);
  // A SOCKS5 proxy without authentication; it resolves `names` (for socks5h). Its log, with a
  // line for the start and the end of each relayed connection, is "sockd.log".
  static std::unique_ptr<RealProxy> Dante(const std::vector<std::string>& names);

  ~RealProxy();
  RealProxy(const RealProxy&) = delete;
  RealProxy& operator=(const RealProxy&) = delete;

  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The text of one of its logs, once `done` holds for it or `limit` has passed: a proxy writes
  // a connection's log line only after the client has gone, a little after the run ended.
  std::string WaitForLog(const std::string& name,
                         const std::function<bool(const std::string&)>& done,
                         std::chrono::seconds limit = std::chrono::seconds(10)) const;

  // Ends the proxy and everything it started: TERM, and KILL after ten seconds.
  void Stop();

 private:
  RealProxy(const std::vector<std::string>& names, const std::string& program);
  // Runs the program with `args` and waits until its port accepts connections.
  void Start(const std::vector<std::string>& args);
  bool Running();
  std::string LogTails() const;

  TestNames names_;
  TempDir dir_{"s3timer-proxy"};
  std::string program_;
  int port_ = 0;
  std::string error_;
  pid_t keeper_ = -1;  // the process that holds the proxy's process group, see Start()
  int keeper_pipe_ = -1;
};

}  // namespace s3timer::test_support
