// The client's map from bucket name to the region the bucket lives in.
//
// Thread-safety: every method may be called from any thread; the lock is taken for each single
// read or write and never held across a request.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace s3timer::objectstore {

class RegionMemory {
 public:
  std::optional<std::string> Get(std::string_view bucket) const {
    std::shared_lock lock(mu_);
    auto it = regions_.find(bucket);
    if (it == regions_.end()) return std::nullopt;
    return it->second;
  }
  void Set(std::string_view bucket, std::string_view region) {
    std::unique_lock lock(mu_);
    regions_.insert_or_assign(std::string(bucket), std::string(region));
  }
  // Replaces the entry only when there is one; returns whether it did.
  bool Replace(std::string_view bucket, std::string_view region) {
    std::unique_lock lock(mu_);
    auto it = regions_.find(bucket);
    if (it == regions_.end()) return false;
    it->second = region;
    return true;
  }
  void Remove(std::string_view bucket) {
    std::unique_lock lock(mu_);
    auto it = regions_.find(bucket);
    if (it != regions_.end()) regions_.erase(it);
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string, std::less<>> regions_;  // guarded by mu_
};

}  // namespace s3timer::objectstore
