/*
 * Fills 16 bytes from getrandom, asking again until none is missing, then formats them as a UUID;
 * a failed draw returns an error and no name.
 */
#include "driver/bucket_name.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "util/text.h"

namespace s3timer::driver {

std::string UuidText(std::array<unsigned char, 16> bytes) {
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10, so 0xFF turns into
  // 0x4F and 0xBF.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  const std::string hex = util::HexLower(bytes);
  std::string text;
  text.reserve(36);
  text.append(hex, 0, 8).append("-").append(hex, 8, 4).append("-").append(hex, 12, 4);
  text.append("-").append(hex, 16, 4).append("-").append(hex, 20, 12);
  return text;
}

Result<std::string> DrawBucketName() {
  std::array<unsigned char, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::strerror(errno));
    }
    if (n == 0) return Fail("the random source gave no bytes");
    filled += static_cast<size_t>(n);
  }
  return UuidText(bytes);
}

}  // namespace s3timer::driver
