// The credential record and the store the client reads it from before each request.
//
// Thread-compatible, like every class of the client (client.h).
#pragma once

#include <string>
#include <utility>

namespace s3timer::objectstore {

enum class SignatureType { kV4, kV2, kAnonymous };

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  SignatureType type = SignatureType::kV4;
};

// Static credentials, fixed for the run: they never expire and reading them never fails.
class CredentialStore {
 public:
  // Anonymous credentials (all texts empty) when either key is empty.
  explicit CredentialStore(Credentials record) : record_(std::move(record)) {
    if (record_.access_key_id.empty() || record_.secret_access_key.empty()) {
      record_ = Credentials{{}, {}, {}, SignatureType::kAnonymous};
    }
  }

  // Valid as long as the store.
  const Credentials& Get() const { return record_; }

 private:
  Credentials record_;
};

}  // namespace s3timer::objectstore
