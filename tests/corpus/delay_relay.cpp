// A loopback TCP relay that holds every chunk the client sends for a fixed time before passing it
// on to the target; the answers come back unchanged. It puts a known, small slowdown between
// s3timer and a store, so that the corpus has real slow runs whose only difference from the plain
// ones is that delay (the plain runs go through the same relay with a delay of 0).
//
//   delay_relay LISTEN_PORT TARGET_HOST TARGET_PORT DELAY_US
//
// LISTEN_PORT 0 takes a free port. The port listened on is the first line on standard output.
// TARGET_HOST is an IPv4 address or `localhost` (never looked up). Runs until SIGTERM or SIGINT.
//
// Each connection has three threads: one reads the client and stamps each chunk with its arrival
// on the monotonic clock, one sends the chunks on in order, each at its arrival plus the delay
// (an absolute deadline, so the time spent reading and queueing is not added to it), and one
// copies the target's answers back. An end of stream is passed on in order, as a half-close,
// after the chunks before it; a failure on either side ends the whole connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kChunkBytes = 65536;

struct Settings {
  int listen_port = 0;
  in_addr target_addr{};
  int target_port = 0;
  std::int64_t delay_ns = 0;
};

struct Chunk {
  timespec due{};
  std::vector<char> bytes;  // empty: the client's end of stream
};

// The chunks read from the client and not yet sent on, oldest first. `done` is set when the
// sending side gives up, so that the reader stops queueing for nobody.
struct ChunkQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Chunk> chunks;  // guarded by mutex
  bool done = false;         // guarded by mutex
};

// One relayed connection; the last of its threads to finish closes both sockets.
struct Connection {
  Connection(int c, int s) : client(c), server(s) {}
  ~Connection() {
    close(client);
    close(server);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Ends both directions at once: every blocked read on either socket returns.
  void Abort() {
    shutdown(client, SHUT_RDWR);
    shutdown(server, SHUT_RDWR);
  }

  const int client;
  const int server;
  ChunkQueue queue;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "delay_relay: %s\n", message.c_str());
  std::exit(1);
}

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr,
               "delay_relay: %s\n"
               "usage: delay_relay LISTEN_PORT TARGET_HOST TARGET_PORT DELAY_US\n",
               problem.c_str());
  std::exit(2);
}

std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t max) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value < 0 || value > max) return std::nullopt;
  return value;
}

Settings ParseArguments(int argc, char** argv) {
  if (argc != 5) Usage("expected 4 arguments, got " + std::to_string(argc - 1));
  Settings settings;
  const auto listen_port = ParseInteger(argv[1], 65535);
  if (!listen_port) Usage("LISTEN_PORT is not a port number (0-65535): " + std::string(argv[1]));
  settings.listen_port = static_cast<int>(*listen_port);
  const std::string_view host = argv[2];
  if (inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : argv[2], &settings.target_addr) != 1)
    Usage("TARGET_HOST is not an IPv4 address or localhost: " + std::string(host));
  const auto target_port = ParseInteger(argv[3], 65535);
  if (!target_port || *target_port == 0)
    Usage("TARGET_PORT is not a port number (1-65535): " + std::string(argv[3]));
  settings.target_port = static_cast<int>(*target_port);
  // An hour at most: far beyond any delay that makes sense here, and no overflow in nanoseconds.
  const auto delay_us = ParseInteger(argv[4], 3'600'000'000);
  if (!delay_us) Usage("DELAY_US is not a whole number of microseconds: " + std::string(argv[4]));
  settings.delay_ns = *delay_us * 1000;
  return settings;
}

timespec Later(timespec t, std::int64_t ns) {
  t.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  t.tv_nsec += static_cast<long>(ns % 1'000'000'000);
  if (t.tv_nsec >= 1'000'000'000) {
    t.tv_nsec -= 1'000'000'000;
    ++t.tv_sec;
  }
  return t;
}

void SleepUntil(const timespec& due) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
  }
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = recv(fd, buffer, size, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Client to queue: each chunk is stamped the moment it has been read.
void ReadClient(const std::shared_ptr<Connection>& c, std::int64_t delay_ns) {
  char buffer[kChunkBytes];
  for (;;) {
    const ssize_t n = ReadSome(c->client, buffer, sizeof buffer);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    Chunk chunk;
    chunk.due = Later(now, delay_ns);
    if (n > 0) chunk.bytes.assign(buffer, buffer + n);
    if (n < 0) c->Abort();  // a reset client: the target must not see a clean end
    {
      std::lock_guard lock(c->queue.mutex);
      if (c->queue.done) return;
      c->queue.chunks.push_back(std::move(chunk));
    }
    c->queue.ready.notify_one();
    if (n <= 0) return;
  }
}

// Queue to target, each chunk at its due time and in arrival order.
void SendToServer(const std::shared_ptr<Connection>& c) {
  for (;;) {
    Chunk chunk;
    {
      std::unique_lock lock(c->queue.mutex);
      c->queue.ready.wait(lock, [&] { return !c->queue.chunks.empty(); });
      chunk = std::move(c->queue.chunks.front());
      c->queue.chunks.pop_front();
    }
    SleepUntil(chunk.due);
    const bool end = chunk.bytes.empty();
    const bool sent = end ? shutdown(c->server, SHUT_WR) == 0
                          : SendAll(c->server, chunk.bytes.data(), chunk.bytes.size());
    if (!sent) {
      {
        std::lock_guard lock(c->queue.mutex);
        c->queue.done = true;
        c->queue.chunks.clear();
      }
      c->Abort();
      return;
    }
    if (end) return;
  }
}

// Target to client, unchanged and at once.
void CopyToClient(const std::shared_ptr<Connection>& c) {
  char buffer[kChunkBytes];
  for (;;) {
    const ssize_t n = ReadSome(c->server, buffer, sizeof buffer);
    if (n == 0) {
      shutdown(c->client, SHUT_WR);
      return;
    }
    if (n < 0 || !SendAll(c->client, buffer, static_cast<std::size_t>(n))) {
      c->Abort();
      return;
    }
  }
}

void SetNoDelay(int fd) {
  // Every write is passed on at once, as the two ends would have sent it themselves.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void Serve(int client, const Settings& settings) {
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0) {
    close(client);
    return;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(settings.target_port));
  addr.sin_addr = settings.target_addr;
  if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "delay_relay: connecting to the target: %s\n", std::strerror(errno));
    close(server);
    close(client);
    return;
  }
  SetNoDelay(client);
  SetNoDelay(server);
  auto c = std::make_shared<Connection>(client, server);
  std::thread([c, delay = settings.delay_ns] { ReadClient(c, delay); }).detach();
  std::thread([c] { SendToServer(c); }).detach();
  std::thread([c] { CopyToClient(c); }).detach();
}

int Listen(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    Fail("binding 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  if (listen(fd, 64) != 0) Fail(std::string("listen: ") + std::strerror(errno));
  return fd;
}

int BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t size = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
    Fail(std::string("getsockname: ") + std::strerror(errno));
  return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = ParseArguments(argc, argv);

  // Blocked in every thread, the stop signals are taken by the main thread alone, below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const int listener = Listen(settings.listen_port);
  std::printf("%d\n", BoundPort(listener));
  std::fflush(stdout);

  std::thread([listener, &settings] {
    for (;;) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        Serve(client, settings);
      } else if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: wait for connections to end rather than spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else if (errno != EINTR && errno != ECONNABORTED) {
        Fail(std::string("accept: ") + std::strerror(errno));
      }
    }
  }).detach();

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  // The connections' threads are detached and may be anywhere: end the process without running
  // static destructors under them. The kernel closes every socket.
  std::_Exit(0);
}
