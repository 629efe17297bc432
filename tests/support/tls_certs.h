// Certificates for TLS tests, made fresh at run time so none expires in the repository.
//
// MakeTestCerts writes PEM files into a directory: a private CA, a server certificate for
// IP 127.0.0.1 and DNS localhost signed by it, and four that a verifying client must refuse:
// a self-signed one for the same names, an expired one signed by the CA, one signed by the CA
// for another name ("other.example"), and one signed by the CA that names 127.0.0.1 only in its
// common name, with no subject alternative name. Each comes with its own private key.
//
// Thread-safety: calls for different directories may run at once; the returned paths are plain
// values.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/temp_dir.h"
#include "util/error.h"

namespace s3timer::test_support {

struct TestCerts {
  std::string dir;
  std::string ca_file;  // the CA certificate, for a client's trusted roots
  std::string server_cert, server_key;
  std::string self_signed_cert, self_signed_key;
  std::string expired_cert, expired_key;
  std::string wrong_name_cert, wrong_name_key;
  std::string common_name_only_cert, common_name_only_key;
};

// The name in the wrong-name certificate.
inline constexpr char kWrongCertName[] = "other.example";

// Creates `dir` if needed and writes the files into it, replacing earlier ones.
Result<TestCerts> MakeTestCerts(const std::string& dir);

// The certificates in a temporary directory of their own, removed with this: one object for a
// test, or one pointer for a suite, to keep while its servers read the files.
class TempTestCerts : public TestCerts {
 public:
  // The directory is named as TempDir names it. nullptr, with a test failure that gives the
  // cause, when the directory or the certificates could not be made.
  static std::unique_ptr<TempTestCerts> Make(std::string_view prefix = "s3timer-certs");

 private:
  explicit TempTestCerts(std::string_view prefix) : dir_(prefix) {}
  TempDir dir_;
};

}  // namespace s3timer::test_support
