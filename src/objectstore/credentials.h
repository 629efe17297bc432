// The credential record and the store the client asks for it before each request.
//
// Thread-safety: Get() may be called from any thread; the store's lock is held only while the
// record is fetched or copied.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace s3timer::objectstore {

enum class SignatureType { kV4, kV2, kAnonymous };

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  SignatureType type = SignatureType::kV4;
};

// Static credentials: fetched once at the first use, then kept for the run; they never expire
// and fetching them never fails.
class CredentialStore {
 public:
  explicit CredentialStore(Credentials record) : source_(std::move(record)) {}

  // A copy of the record, or anonymous credentials (all texts empty) when either key is empty.
  Credentials Get() {
    std::lock_guard lock(mu_);
    if (!cached_) {
      cached_ = source_;
      if (cached_->access_key_id.empty() || cached_->secret_access_key.empty()) {
        cached_ = Credentials{{}, {}, {}, SignatureType::kAnonymous};
      }
    }
    return *cached_;
  }

 private:
  const Credentials source_;  // constant after construction
  std::mutex mu_;
  std::optional<Credentials> cached_;  // guarded by mu_; empty until the first Get()
};

}  // namespace s3timer::objectstore
