// Digests and codes used to sign and check requests: SHA-256, HMAC-SHA256, HMAC-SHA1 and MD5
// (in Base64, as Content-MD5 carries it).
//
// Thread-safety: every function is safe to call from any thread. The OpenSSL algorithms are
// fetched once per process and each thread keeps its own reusable contexts, so a call neither
// looks an algorithm up nor allocates a context.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace s3timer::objectstore {

using Sha256Digest = std::array<unsigned char, 32>;
using Sha1Digest = std::array<unsigned char, 20>;

// Lower-case hexadecimal SHA-256 of zero bytes: the payload hash of every bodiless request.
inline constexpr std::string_view kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

Sha256Digest Sha256(std::string_view data);
std::string Sha256Hex(std::string_view data);
// Appends the 64 lower-case hexadecimal digits of SHA-256(data) to out.
void AppendSha256Hex(std::string& out, std::string_view data);

Sha256Digest HmacSha256(std::string_view key, std::string_view data);
inline Sha256Digest HmacSha256(const Sha256Digest& key, std::string_view data) {
  return HmacSha256(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), data);
}
Sha1Digest HmacSha1(std::string_view key, std::string_view data);

// HMAC-SHA256 under one key, keyed once: the two padded key blocks are hashed when the key is
// made, so each MAC then costs only the blocks of its data. A signing key is used for every
// request of a day, so the signer keeps it in this form. Immutable, so safe to share.
class HmacSha256Key {
 public:
  explicit HmacSha256Key(std::string_view key);
  explicit HmacSha256Key(const Sha256Digest& key)
      : HmacSha256Key(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) {}
  Sha256Digest Mac(std::string_view data) const;

 private:
  // Hash states after the inner and the outer padded key block (the crypto library's
  // SHA-256 state, kept as bytes so that its header stays out of this one).
  std::array<unsigned char, 112> inner_, outer_;
};

// Base64 of the MD5 digest of data, as the Content-MD5 header carries it.
std::string Md5Base64(std::string_view data);

}  // namespace s3timer::objectstore
