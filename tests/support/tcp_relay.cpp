/*
 * Gives each accepted client a thread of its own, which connects to the target and copies bytes
 * both ways until either side ends. Client sockets stay open until the destructor has joined those
 * threads, so a descriptor number in sockets_ cannot come to mean another file meanwhile.
 */
#include "support/tcp_relay.h"

#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace s3timer::test_support {

TcpRelay::TcpRelay(std::string target_host, int target_port)
    : target_host_(std::move(target_host)), target_port_(target_port) {
  listener_.Start(16, [this](int client) {
    ++connections_;
    sockets_.push_back(client);
    relays_.emplace_back([this, client] { Relay(client); });
  });
}

TcpRelay::~TcpRelay() {
  stopping_ = true;
  listener_.Stop();
  // The listener has stopped, so nothing adds to the vectors now. The shutdown wakes threads
  // waiting on a client.
  for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
  for (std::thread& t : relays_) t.join();
  for (int fd : sockets_) close(fd);
}

void TcpRelay::Relay(int client) {
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(target_port_));
  inet_pton(AF_INET, target_host_.c_str(), &addr.sin_addr);
  if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(server);
    shutdown(client, SHUT_RDWR);
    return;
  }
  // Pass every write on at once, as the two ends would have sent it themselves.
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char buffer[65536];
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  for (;;) {
    // The timeout lets an idle relay notice stopping_ within about 200 ms.
    if (poll(fds, 2, 200) < 0) break;
    if (stopping_) break;
    bool closed = false;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        closed = true;
        break;
      }
      // A short or failed send ends the relay as a closed peer does.
      if (send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) closed = true;
    }
    if (closed) break;
  }
  // The client is only shut down, as the destructor closes it; the server socket belongs to this
  // call.
  shutdown(client, SHUT_RDWR);
  close(server);
}

}  // namespace s3timer::test_support
