// The certificates that SSL_CERT_FILE adds to the trusted roots of the default transport.
//
// The file is read when the first TLS connection needs it, so a run that never speaks TLS never
// reads it; after that the set is fixed. Thread-safety: AddTo() may be called from any thread.
#pragma once

#include <openssl/ssl.h>

#include <mutex>
#include <string>
#include <vector>

namespace s3timer::transport {

class ExtraRoots {
 public:
  explicit ExtraRoots(std::string file) : file_(std::move(file)) {}
  ~ExtraRoots();
  ExtraRoots(const ExtraRoots&) = delete;
  ExtraRoots& operator=(const ExtraRoots&) = delete;

  // Adds the file's certificates to the verification store of a new TLS context.
  void AddTo(SSL_CTX* context);

 private:
  const std::string file_;
  std::once_flag read_;
  std::vector<X509*> certificates_;  // filled once, under read_
};

}  // namespace s3timer::transport
