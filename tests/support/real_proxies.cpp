#include "support/real_proxies.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/loopback.h"

namespace s3timer::test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a loaded machine; squid is usually up within a second.
constexpr auto kStartLimit = std::chrono::seconds(30);

bool WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A port nothing listens on now; the proxy binds it a moment later. Another program taking it in
// between makes the proxy fail to start, which error() then reports.
int FreeLoopbackPort() {
  int port = 0;
  const int fd = ListenOnLoopback(1, port);
  if (fd < 0) return 0;
  ::close(fd);
  return port;
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string Tail(const std::string& text, int lines) {
  size_t pos = text.size();
  if (pos > 0 && text[pos - 1] == '\n') --pos;
  while (pos > 0 && lines > 0) {
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string::npos) return text;
    --lines;
  }
  return text.substr(lines > 0 ? 0 : pos + 1);
}

// The daemon in a process group of its own, under a keeper that ends the whole group once the
// test closes `stop_fd`'s other end or dies (the kernel closes it then), so that no proxy outlives
// a crashed or killed test. Everything here runs in a fork of a threaded process, so it keeps to
// async-signal-safe calls.
[[noreturn]] void RunKeeper(int stop_fd, int out_fd, int null_fd, char* const argv[],
                            char* const envp[]) {
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &dfl, nullptr);
    ::dup2(null_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(out_fd, 2);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  if (daemon < 0) ::_exit(126);
  ::setpgid(daemon, daemon);  // also here, so the group exists whichever of the two runs first
  // Only the stop pipe may stay open: a copy of another keeper's write end would keep that
  // keeper from ever seeing the end of its test.
  if (stop_fd > 3) ::close_range(3, stop_fd - 1, 0);
  ::close_range(stop_fd + 1, ~0U, 0);

  int status = 0;
  for (;;) {
    pollfd pfd{stop_fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, 100);
    if (ready > 0) break;
    if (::waitpid(daemon, &status, WNOHANG) == daemon) {
      ::kill(-daemon, SIGKILL);  // whatever it forked before it died
      ::_exit(1);
    }
  }
  ::kill(-daemon, SIGTERM);
  bool reaped = false;
  for (int i = 0; i < 200 && !reaped; ++i) {
    if (::waitpid(daemon, &status, WNOHANG) == daemon) {
      reaped = true;
    } else {
      ::poll(nullptr, 0, 50);
    }
  }
  ::kill(-daemon, SIGKILL);
  if (!reaped) ::waitpid(daemon, &status, 0);
  ::_exit(0);
}

}  // namespace

TestNames::TestNames(const std::vector<std::string>& names) {
  hosts_file_ = dir_.File("hosts");
  std::string hosts = "127.0.0.1 localhost\n";
  for (const std::string& name : names) hosts += "127.0.0.1 " + name + "\n";
  const std::string nsswitch = dir_.File("nsswitch.conf");
  if (!WriteFileText(hosts_file_, hosts) ||
      !WriteFileText(nsswitch, "passwd: files\ngroup: files\nhosts: files\n")) {
    ADD_FAILURE() << "cannot write the name files in " << dir_.path();
  }
  const std::string mount = FindProgram("mount");
  const std::string script = ShellQuote(mount) + " --bind " + ShellQuote(hosts_file_) +
                             " /etc/hosts && " + ShellQuote(mount) + " --bind " +
                             ShellQuote(nsswitch) + " /etc/nsswitch.conf && exec \"$0\" \"$@\"";
  // Mounts made in the new namespace stay private to it and to what it runs.
  launcher_ = {FindProgram("unshare"), "--mount", "--propagation", "private"};
  launcher_.insert(launcher_.end(), {FindProgram("sh"), "-c", script});
}

std::vector<std::string> TestNames::Launcher() const { return launcher_; }

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

RealProxy::RealProxy(const std::vector<std::string>& names, const std::string& program)
    : names_(names), program_(program) {
  if (program_.empty()) error_ = "proxy program not installed (scripts/install-deps.sh)";
  for (const char* tool : {"unshare", "mount", "sh"}) {
    if (FindProgram(tool).empty()) error_ = std::string(tool) + " not found";
  }
}

std::unique_ptr<RealProxy> RealProxy::Squid(const std::vector<std::string>& names) {
  std::unique_ptr<RealProxy> proxy(new RealProxy(names, FindProgram("squid")));
  if (!proxy->error_.empty()) return proxy;
  // Squid will not serve as root: it switches to this user, which must write its logs.
  const passwd* user = ::getpwnam("proxy");
  if (user == nullptr || ::chown(proxy->dir_.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
    proxy->error_ = "no user proxy to own " + proxy->dir_.path();
    return proxy;
  }
  proxy->port_ = FreeLoopbackPort();
  const std::string port = std::to_string(proxy->port_);
  // No cache, no helpers, nothing asked of a DNS server that is not on loopback; the destination
  // rule keeps it from forwarding anywhere else. It stops at once on TERM.
  const std::string conf = JoinLines({
      "http_port 127.0.0.1:" + port,
      "visible_hostname s3timer-test",
      "acl test_clients src 127.0.0.0/8",
      "acl test_servers dst 127.0.0.0/8",
      "http_access deny !test_servers",
      "http_access allow test_clients",
      "http_access deny all",
      "cache deny all",
      "cache_mem 0 MB",
      "hosts_file " + proxy->names_.hosts_file(),
      "dns_nameservers 127.0.0.1",
      "pid_filename " + proxy->dir_.File("squid.pid"),
      "access_log stdio:" + proxy->dir_.File("access.log"),
      "cache_log " + proxy->dir_.File("cache.log"),
      "cache_store_log none",
      "coredump_dir " + proxy->dir_.path(),
      "netdb_filename none",
      "pinger_enable off",
      "digest_generation off",
      "shutdown_lifetime 0 seconds",
      "cache_effective_user proxy",
  });
  if (!WriteFileText(proxy->dir_.File("squid.conf"), conf)) {
    proxy->error_ = "cannot write squid.conf";
    return proxy;
  }
  proxy->Start({"-N", "-f", proxy->dir_.File("squid.conf")});
  return proxy;
}

std::unique_ptr<RealProxy> RealProxy::Dante(const std::vector<std::string>& names) {
  std::string program = FindProgram("danted");
  if (program.empty()) program = FindProgram("sockd");
  std::unique_ptr<RealProxy> proxy(new RealProxy(names, program));
  if (!proxy->error_.empty()) return proxy;
  proxy->port_ = FreeLoopbackPort();
  // Connections from loopback to loopback only, each logged when it opens and when it ends.
  const std::string conf = JoinLines({
      "logoutput: " + proxy->dir_.File("sockd.log"),
      "internal: 127.0.0.1 port = " + std::to_string(proxy->port_),
      "external: 127.0.0.1",
      "clientmethod: none",
      "socksmethod: none",
      "user.privileged: root",
      "user.unprivileged: nobody",
      "client pass {",
      "  from: 127.0.0.0/8 to: 127.0.0.0/8",
      "  log: connect disconnect error",
      "}",
      "socks pass {",
      "  from: 127.0.0.0/8 to: 127.0.0.0/8",
      "  command: connect",
      "  log: connect disconnect error",
      "}",
  });
  if (!WriteFileText(proxy->dir_.File("sockd.conf"), conf)) {
    proxy->error_ = "cannot write sockd.conf";
    return proxy;
  }
  proxy->Start(
      {"-f", proxy->dir_.File("sockd.conf"), "-p", proxy->dir_.File("sockd.pid"), "-N", "1"});
  return proxy;
}

RealProxy::~RealProxy() { Stop(); }

void RealProxy::Start(const std::vector<std::string>& args) {
  if (port_ == 0) {
    error_ = "no free loopback port";
    return;
  }
  std::vector<std::string> arg_strings = names_.Launcher();
  arg_strings.push_back(program_);
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // Nothing of the test's own environment, proxy variables least of all.
  std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* envp[] = {path.data(), nullptr};

  const int out_fd =
      ::open(dir_.File("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int stop_pipe[2] = {-1, -1};
  if (out_fd < 0 || null_fd < 0 || ::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    error_ = std::string("cannot set up the proxy's descriptors: ") + std::strerror(errno);
    for (int fd : {out_fd, null_fd, stop_pipe[0], stop_pipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return;
  }
  keeper_ = ::fork();
  if (keeper_ == 0) RunKeeper(stop_pipe[0], out_fd, null_fd, argv.data(), envp);
  ::close(stop_pipe[0]);
  ::close(out_fd);
  ::close(null_fd);
  keeper_pipe_ = stop_pipe[1];
  if (keeper_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    Stop();
    return;
  }

  const auto deadline = Clock::now() + kStartLimit;
  for (;;) {
    if (!Running()) {
      error_ = program_ + " ended before it accepted connections\n" + LogTails();
      break;
    }
    if (Accepts(port_)) return;
    if (Clock::now() >= deadline) {
      error_ = program_ + " did not accept connections on port " + std::to_string(port_) +
               " within " + std::to_string(kStartLimit.count()) + " s\n" + LogTails();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Stop();
  port_ = 0;
}

bool RealProxy::Running() {
  if (keeper_ <= 0) return false;
  int status = 0;
  if (::waitpid(keeper_, &status, WNOHANG) == 0) return true;
  keeper_ = -1;
  return false;
}

void RealProxy::Stop() {
  if (keeper_pipe_ >= 0) {
    ::close(keeper_pipe_);
    keeper_pipe_ = -1;
  }
  if (keeper_ > 0) {
    int status = 0;
    ::waitpid(keeper_, &status, 0);
    keeper_ = -1;
  }
}

std::string RealProxy::WaitForLog(const std::string& name,
                                  const std::function<bool(const std::string&)>& done,
                                  std::chrono::seconds limit) const {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::string text = ReadFileText(dir_.File(name));
    if (done(text) || Clock::now() >= deadline) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string RealProxy::LogTails() const {
  std::string tails;
  for (const char* name : {"output", "cache.log", "sockd.log"}) {
    const std::string text = ReadFileText(dir_.File(name));
    if (!text.empty()) tails += std::string("--- ") + name + ":\n" + Tail(text, 15) + "\n";
  }
  return tails;
}

}  // namespace s3timer::test_support
