#include "objectstore/digest.h"

// SHA-256 runs several times inside every signed request. OpenSSL 3 keeps its plain SHA-256
// functions (deprecated in favour of the provider interface, but not removed), and they cost a
// fraction of a provider call for inputs this short; nothing else is used from them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>

#include "util/text.h"

namespace s3timer::objectstore {

namespace {

// The one-shot helpers of OpenSSL 3 fetch the algorithm by name on every call, which costs
// about as much as hashing a short text. Signing runs inside every timed request, so the
// algorithms are fetched once and each thread re-initialises a context of its own.
//
// These digests fail only when the crypto library itself is unusable (no default provider, no
// memory). Signing must not fail and nothing below the driver may end the process, so such a
// digest comes out as zeros: the server then refuses the request and the run stops with its
// error, instead of here.

const EVP_MD* Sha1Md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md;
}

const EVP_MD* Md5Md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Digest of the concatenation a + b into out[0, size).
void Digest(const EVP_MD* md, std::string_view a, std::string_view b, unsigned char* out,
            size_t size) {
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  unsigned int written = 0;
  if (md == nullptr || !ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &written) != 1 || written != size) {
    std::memset(out, 0, size);
  }
}

// HMAC (RFC 2104) over a digest with a 64-byte block. Built on the digest directly: OpenSSL's
// MAC interface costs about a third more per call, mostly in re-keying, and signing computes
// several HMACs per request.
template <size_t N>
std::array<unsigned char, N> Hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  constexpr size_t kBlock = 64;
  unsigned char key_block[kBlock] = {};
  if (key.size() > kBlock) {
    Digest(md, key, {}, key_block, N);
  } else if (!key.empty()) {
    std::memcpy(key_block, key.data(), key.size());
  }
  char pad[kBlock];
  for (size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<char>(key_block[i] ^ 0x36);
  std::array<unsigned char, N> inner;
  Digest(md, std::string_view(pad, kBlock), data, inner.data(), N);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<char>(key_block[i] ^ 0x5c);
  std::array<unsigned char, N> out;
  Digest(md, std::string_view(pad, kBlock),
         std::string_view(reinterpret_cast<const char*>(inner.data()), N), out.data(), N);
  return out;
}

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest out;
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, data.data(), data.size());
  SHA256_Final(out.data(), &ctx);
  return out;
}

std::string Sha256Hex(std::string_view data) {
  std::string out;
  AppendSha256Hex(out, data);
  return out;
}

void AppendSha256Hex(std::string& out, std::string_view data) {
  util::AppendHexLower(out, Sha256(data));
}

Sha256Digest HmacSha256(std::string_view key, std::string_view data) {
  return HmacSha256Key(key).Mac(data);
}

static_assert(sizeof(SHA256_CTX) <= 112, "the kept hash state must hold a SHA-256 state");

HmacSha256Key::HmacSha256Key(std::string_view key) {
  constexpr size_t kBlock = 64;
  unsigned char key_block[kBlock] = {};
  if (key.size() > kBlock) {
    const Sha256Digest hashed = Sha256(key);
    std::memcpy(key_block, hashed.data(), hashed.size());
  } else if (!key.empty()) {
    std::memcpy(key_block, key.data(), key.size());
  }
  unsigned char pad[kBlock];
  SHA256_CTX ctx;
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key_block[i] ^ 0x36;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, pad, kBlock);
  std::memcpy(inner_.data(), &ctx, sizeof ctx);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key_block[i] ^ 0x5c;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, pad, kBlock);
  std::memcpy(outer_.data(), &ctx, sizeof ctx);
}

Sha256Digest HmacSha256Key::Mac(std::string_view data) const {
  SHA256_CTX ctx;
  Sha256Digest inner;
  std::memcpy(&ctx, inner_.data(), sizeof ctx);
  SHA256_Update(&ctx, data.data(), data.size());
  SHA256_Final(inner.data(), &ctx);
  Sha256Digest out;
  std::memcpy(&ctx, outer_.data(), sizeof ctx);
  SHA256_Update(&ctx, inner.data(), inner.size());
  SHA256_Final(out.data(), &ctx);
  return out;
}

Sha1Digest HmacSha1(std::string_view key, std::string_view data) {
  return Hmac<20>(Sha1Md(), key, data);
}

std::string Md5Base64(std::string_view data) {
  std::array<unsigned char, 16> md5;
  Digest(Md5Md(), data, {}, md5.data(), md5.size());
  return util::Base64(md5);
}

}  // namespace s3timer::objectstore
