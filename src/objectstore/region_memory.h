// The client's map from bucket name to the region the bucket lives in.
//
// Thread-compatible, like every class of the client (client.h).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace s3timer::objectstore {

class RegionMemory {
 public:
  std::optional<std::string> Get(std::string_view bucket) const {
    auto it = regions_.find(bucket);
    if (it == regions_.end()) return std::nullopt;
    return it->second;
  }
  void Set(std::string_view bucket, std::string_view region) {
    regions_.insert_or_assign(std::string(bucket), std::string(region));
  }
  // Replaces the entry only when there is one; returns whether it did.
  bool Replace(std::string_view bucket, std::string_view region) {
    auto it = regions_.find(bucket);
    if (it == regions_.end()) return false;
    it->second = region;
    return true;
  }
  void Remove(std::string_view bucket) {
    auto it = regions_.find(bucket);
    if (it != regions_.end()) regions_.erase(it);
  }

 private:
  std::map<std::string, std::string, std::less<>> regions_;
};

}  // namespace s3timer::objectstore
