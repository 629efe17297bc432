#include "transport/trust_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>

namespace s3timer::transport {

std::vector<X509*> ReadCertificates(const std::string& file) {
  std::vector<X509*> certificates;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return certificates;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    const long at = std::ftell(f);
    if (PEM_read(f, &name, &header, &data, &len) != 1) {
      // A block that does not decode is passed over like any other bad block; only the end of
      // the file (no further start line), or a read that made no progress, ends the search.
      const unsigned long error = ERR_peek_last_error();
      ERR_clear_error();
      const bool no_more =
          ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
      if (no_more || std::feof(f) || std::ftell(f) == at) break;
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
  std::fclose(f);
  return certificates;
}

ExtraRoots::~ExtraRoots() {
  for (X509* cert : certificates_) X509_free(cert);
}

void ExtraRoots::AddTo(SSL_CTX* context) {
  std::call_once(read_, [this] { certificates_ = ReadCertificates(file_); });
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  for (X509* cert : certificates_) X509_STORE_add_cert(store, cert);
}

}  // namespace s3timer::transport
