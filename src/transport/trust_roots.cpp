#include "transport/trust_roots.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace s3timer::transport {

namespace {

// Far above any certificate bundle (the system's is about 200 KiB).
constexpr size_t kMaxCertificateFileBytes = size_t{16} << 20;

// The whole file when it is a regular file no larger than the bound; nothing otherwise. Opened
// without blocking and checked before it is read: a FIFO or a device named by mistake must not
// hold the run.
std::string ReadRegularFile(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  std::string bytes;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= kMaxCertificateFileBytes) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t filled = 0;
    while (filled < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + filled, bytes.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
  }
  close(fd);
  return bytes;
}

// The certificates of a PEM file. Blocks of other types, blocks with headers and certificates that
// do not parse are skipped. Only a regular file of at most 16 MiB is read: anything else, like
// an unreadable file, gives none. The caller frees them.
std::vector<X509*> ReadCertificates(const std::string& file) {
  std::vector<X509*> certificates;
  const std::string bytes = ReadRegularFile(file);
  if (bytes.empty()) return certificates;
  BIO* in = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  if (in == nullptr) return certificates;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    const size_t left = BIO_pending(in);
    if (PEM_read_bio(in, &name, &header, &data, &len) != 1) {
      // A block that does not decode is passed over like any other bad block; only the end of
      // the file (no further start line), or a read that made no progress, ends the search.
      const unsigned long error = ERR_peek_last_error();
      ERR_clear_error();
      const bool no_more =
          ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
      const size_t now_left = BIO_pending(in);
      if (no_more || now_left == 0 || now_left == left) break;
      continue;
    }
    if (std::strcmp(name, "CERTIFICATE") == 0 && header[0] == '\0') {
      const unsigned char* p = data;
      if (X509* cert = d2i_X509(nullptr, &p, len)) certificates.push_back(cert);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(in);
  return certificates;
}

}  // namespace

ExtraRoots::~ExtraRoots() {
  for (X509* cert : certificates_) X509_free(cert);
}

void ExtraRoots::AddTo(SSL_CTX* context) {
  std::call_once(read_, [this] { certificates_ = ReadCertificates(file_); });
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  for (X509* cert : certificates_) X509_STORE_add_cert(store, cert);
}

}  // namespace s3timer::transport
