// The settings of one of the HTTP client's two transports: how connections are made, how long
// each step may take, how many idle connections are kept, and whether answers may be compressed.
// A plain value, constant once the client is made.
#pragma once

#include <chrono>
#include <string>

#include "transport/proxy.h"

namespace s3timer::transport {

// Time limits of zero mean no limit of our own.
struct TransportSettings {
  // Verify the server's certificate chain and host name (off for the verification-off
  // transport).
  bool verify_certificates = true;
  // PEM certificates added to the trusted roots (SSL_CERT_FILE); empty for none. When set, the
  // file also takes the place of the system's bundle, leaving the certificate directories. It is
  // read when the first TLS connection is made.
  std::string extra_ca_file;
  // Colon-separated certificate directories in place of the system's (SSL_CERT_DIR).
  std::string ca_directories;
  // Where the proxy settings come from, read at the first request; empty for none.
  EnvLookup proxy_environment;
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds tls_handshake_timeout{10'000};
  std::chrono::seconds keepalive_idle{30};
  std::chrono::seconds keepalive_interval{30};
  // Counted from the moment the request, body included, has been written.
  std::chrono::milliseconds response_header_timeout{60'000};
  // The longest silence while an answer's body is read: a server that stops mid-body must not
  // hold the run for ever.
  std::chrono::milliseconds body_read_timeout{60'000};
  // Idle connections are closed after this long without use; zero keeps them.
  std::chrono::seconds idle_connection_timeout{60};
  // Idle connections kept, per target and in all; zero for no limit.
  size_t max_idle_per_target = 16;
  size_t max_idle_connections = 256;
  // Ask for gzip and decode it before the caller sees the body.
  bool accept_gzip = false;
  // The clock idle connections are timed on; tests replace it to age a connection at once.
  std::chrono::steady_clock::time_point (*idle_clock)() = [] {
    return std::chrono::steady_clock::now();
  };

  // The two transports of a run.
  static TransportSettings Default() { return TransportSettings{}; }
  static TransportSettings VerificationOff() {
    TransportSettings s;
    s.verify_certificates = false;
    s.connect_timeout = std::chrono::milliseconds{0};
    s.tls_handshake_timeout = std::chrono::milliseconds{0};
    s.keepalive_idle = std::chrono::seconds{15};
    s.keepalive_interval = std::chrono::seconds{15};
    s.response_header_timeout = std::chrono::milliseconds{0};
    s.body_read_timeout = std::chrono::milliseconds{0};
    s.idle_connection_timeout = std::chrono::seconds{0};
    s.max_idle_per_target = 2;
    s.max_idle_connections = 0;
    s.accept_gzip = true;
    return s;
  }
};

}  // namespace s3timer::transport
