/*
 * Hands out bytes from a moving position, which a seek can set back to repeat them.
 */
#include "objectstore/request.h"

#include <algorithm>
#include <cstring>

namespace s3timer::objectstore {

Result<size_t> MemoryBody::Read(std::span<char> out) {
  // Seek keeps position_ within the size, so this subtraction cannot wrap.
  const size_t n = std::min(out.size(), data_.size() - position_);
  std::memcpy(out.data(), data_.data() + position_, n);
  position_ += n;
  return n;
}

Status MemoryBody::Seek(int64_t position) {
  if (position < 0 || static_cast<uint64_t>(position) > data_.size()) {
    return Fail("seek outside the body");
  }
  position_ = static_cast<size_t>(position);
  return {};
}

}  // namespace s3timer::objectstore
