/*
 * Makes throwaway P-256 keys and X.509 certificates with OpenSSL and writes them as PEM files for
 * TLS tests. MakeTestCerts issues a CA first and keeps its key and certificate in memory to sign
 * the server certificates; one more server certificate is signed by its own key instead. Each pair
 * takes the same path through Issue: MakeKey, MakeCert, then WritePem twice. The first failure
 * ends the sequence and its error is returned. TempTestCerts::Make runs all this in a temporary
 * directory and turns errors into test failures.
 */
#include "tls_certs.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace s3timer::test_support {
namespace {

constexpr long kDay = 24 * 60 * 60;
constexpr char kServerNames[] = "IP:127.0.0.1,DNS:localhost";

// One deleter for every handle type, the overload picked by the pointer. unique_ptr does not call
// it for null, so fclose never sees a null file.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(FILE* p) const { std::fclose(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;

// Empties OpenSSL's per-thread error queue into the message, oldest entry first, so nothing is
// left to show up in a later failure's text.
std::unexpected<Error> OpenSslFailure(const std::string& what) {
  std::string text = "making test certificates: " + what;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += std::string(": ") + buf;
  }
  return Fail(text);
}

struct Validity {
  long not_before;  // seconds from now
  long not_after;
};
// Begins a day back, so that a clock slightly behind still finds the certificate valid.
constexpr Validity kCurrent{-kDay, 3650 * kDay};
// Began 30 days ago and ended yesterday.
constexpr Validity kPast{-30 * kDay, -kDay};

// What one certificate says about itself; signed by `issuer` (nullptr: by its own key).
struct CertProfile {
  std::string common_name{};
  std::string alt_names{};  // subjectAltName value; empty for none
  bool is_ca = false;
  Validity validity = kCurrent;
};

// Borrowed pointers: the owners must outlive every MakeCert call that uses them.
struct Issuer {
  X509* cert;
  EVP_PKEY* key;
};

// X509_add_ext stores a copy, so `ext` still frees its own object; -1 appends after the extensions
// already there.
Status AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  std::unique_ptr<X509_EXTENSION, Deleter> ext(
      X509V3_EXT_conf_nid(nullptr, ctx, nid, const_cast<char*>(value)));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return OpenSslFailure(std::string("extension ") + OBJ_nid2sn(nid));
  }
  return {};
}

Result<Cert> MakeCert(const CertProfile& profile, EVP_PKEY* key, const Issuer* issuer) {
  Cert cert(X509_new());
  if (!cert) return OpenSslFailure("X509_new");
  X509_set_version(cert.get(), 2);  // v3, for the extensions

  // Random serials: the CA issues several and a client may cache by issuer and serial.
  unsigned char serial_bytes[8];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return OpenSslFailure("serial");
  uint64_t serial = 0;
  for (unsigned char b : serial_bytes) serial = (serial << 8) | b;
  // The shift clears the top bit and the OR sets the lowest, so the serial is positive and never
  // zero: eight 0xFF bytes give 0x7FFFFFFFFFFFFFFF, eight zero bytes give 1.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), (serial >> 1) | 1);

  X509_gmtime_adj(X509_getm_notBefore(cert.get()), profile.validity.not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), profile.validity.not_after);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("s3timer tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(profile.common_name.c_str()),
                             -1, -1, 0);
  X509* issuer_cert = issuer != nullptr ? issuer->cert : cert.get();
  EVP_PKEY* signing_key = issuer != nullptr ? issuer->key : key;
  // The subject must be complete by now: without an issuer, it is this certificate's own subject
  // that is copied here.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert));
  // Has to come before the extensions, since the "hash" key identifier below is computed from this
  // public key.
  if (X509_set_pubkey(cert.get(), key) != 1) return OpenSslFailure("public key");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer_cert, cert.get(), nullptr, nullptr, 0);
  // From here on `added` holds the first failure: each later step runs only while it is still
  // good.
  Status added = AddExtension(cert.get(), &ctx, NID_basic_constraints,
                              profile.is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (added) added = AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  // Copies the issuer's subject key identifier, which the CA has from the step above; "always"
  // makes a missing one an error.
  if (added && issuer != nullptr) {
    added = AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  }
  if (added) {
    added =
        AddExtension(cert.get(), &ctx, NID_key_usage,
                     profile.is_ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  }
  if (added && !profile.is_ca) {
    added = AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
  }
  if (added && !profile.alt_names.empty()) {
    added = AddExtension(cert.get(), &ctx, NID_subject_alt_name, profile.alt_names.c_str());
  }
  if (!added) return std::unexpected(added.error());

  // Comes last because the signature covers all the fields and extensions set above. X509_sign
  // returns the signature's size, 0 on failure.
  if (X509_sign(cert.get(), signing_key, EVP_sha256()) == 0) return OpenSslFailure("signing");
  return cert;
}

Result<Key> MakeKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return OpenSslFailure("key generation");
  return key;
}

// Writes `cert` when it is given, else `key`, unencrypted.
Status WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<FILE, Deleter> file(std::fopen(path.c_str(), "w"));
  if (!file) return Fail("making test certificates: cannot write " + path);
  const bool written = cert != nullptr ? PEM_write_X509(file.get(), cert) == 1
                                       : PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0,
                                                              nullptr, nullptr) == 1;
  // Flushing here brings out a write error such as a full disk, which the deleter's fclose would
  // drop.
  if (!written || std::fflush(file.get()) != 0) return OpenSslFailure("writing " + path);
  return {};
}

// Makes one key and certificate and writes them as <stem>.pem and <stem>-key.pem.
Status Issue(const std::string& dir, const std::string& stem, const CertProfile& profile,
             const Issuer* issuer, std::string& cert_path, std::string& key_path,
             Key* key_out = nullptr, Cert* cert_out = nullptr) {
  Result<Key> key = MakeKey();
  if (!key) return std::unexpected(key.error());
  Result<Cert> cert = MakeCert(profile, key->get(), issuer);
  if (!cert) return std::unexpected(cert.error());
  cert_path = dir + "/" + stem + ".pem";
  key_path = dir + "/" + stem + "-key.pem";
  if (Status s = WritePem(cert_path, cert->get(), nullptr); !s) return s;
  if (Status s = WritePem(key_path, nullptr, key->get()); !s) return s;
  // Handed over only once both files are written; on failure the caller's handles stay as they
  // were.
  if (key_out != nullptr) *key_out = std::move(*key);
  if (cert_out != nullptr) *cert_out = std::move(*cert);
  return {};
}

}  // namespace

Result<TestCerts> MakeTestCerts(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail("making test certificates: cannot create " + dir + ": " + ec.message());

  TestCerts certs;
  certs.dir = dir;
  Key ca_key;
  Cert ca_cert;
  std::string ca_key_file;
  Status made = Issue(dir, "ca", {.common_name = "s3timer test CA", .is_ca = true}, nullptr,
                      certs.ca_file, ca_key_file, &ca_key, &ca_cert);
  // Both pointers are null if the CA failed, but then `made` is false and no step below uses them.
  const Issuer ca{ca_cert.get(), ca_key.get()};
  if (made) {
    made = Issue(dir, "server", {.common_name = "localhost", .alt_names = kServerNames}, &ca,
                 certs.server_cert, certs.server_key);
  }
  if (made) {
    made = Issue(dir, "self-signed", {.common_name = "localhost", .alt_names = kServerNames},
                 nullptr, certs.self_signed_cert, certs.self_signed_key);
  }
  if (made) {
    made = Issue(dir, "expired",
                 {.common_name = "localhost", .alt_names = kServerNames, .validity = kPast}, &ca,
                 certs.expired_cert, certs.expired_key);
  }
  if (made) {
    made = Issue(dir, "wrong-name",
                 {.common_name = kWrongCertName, .alt_names = std::string("DNS:") + kWrongCertName},
                 &ca, certs.wrong_name_cert, certs.wrong_name_key);
  }
  if (made) {
    // No alt_names, so the address stands in the common name alone.
    made = Issue(dir, "common-name-only", {.common_name = "127.0.0.1"}, &ca,
                 certs.common_name_only_cert, certs.common_name_only_key);
  }
  if (!made) return std::unexpected(made.error());
  return certs;
}

std::unique_ptr<TempTestCerts> TempTestCerts::Make(std::string_view prefix) {
  std::unique_ptr<TempTestCerts> certs(new TempTestCerts(prefix));
  if (certs->dir_.path().empty()) return nullptr;  // TempDir has recorded why
  Result<TestCerts> made = MakeTestCerts(certs->dir_.path());
  if (!made) {
    ADD_FAILURE() << made.error().text();
    return nullptr;
  }
  // Assigns the TestCerts part only; `dir_`, which owns the directory the paths point into, stays
  // in place.
  static_cast<TestCerts&>(*certs) = std::move(*made);
  return certs;
}

}  // namespace s3timer::test_support
