#include "objectstore/digest.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/text.h"

namespace s3timer::objectstore {

namespace {

// The one-shot helpers of OpenSSL 3 fetch the algorithm by name on every call, which costs
// about as much as hashing a short text. Signing runs inside every timed request, so the
// algorithms are fetched once and the contexts are kept per thread and re-initialised.

// A failure here means the crypto library is unusable (no default provider); nothing sensible
// can be signed then, so the process stops rather than sending wrong signatures.
[[noreturn]] void CryptoUnavailable() { std::abort(); }

EVP_MD* FetchDigest(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) CryptoUnavailable();
  return md;
}

const EVP_MD* Sha256Md() {
  static EVP_MD* const md = FetchDigest("SHA256");
  return md;
}

const EVP_MD* Md5Md() {
  static EVP_MD* const md = FetchDigest("MD5");
  return md;
}

const EVP_MD* Sha1Md() {
  static EVP_MD* const md = FetchDigest("SHA1");
  return md;
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

EVP_MD_CTX* ThreadDigestContext() {
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx) CryptoUnavailable();
  return ctx.get();
}

void Digest(const EVP_MD* md, std::string_view data, unsigned char* out) {
  EVP_MD_CTX* ctx = ThreadDigestContext();
  if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, out, nullptr) != 1) {
    CryptoUnavailable();
  }
}

void DigestParts(const EVP_MD* md, std::string_view a, std::string_view b, unsigned char* out) {
  EVP_MD_CTX* ctx = ThreadDigestContext();
  if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, a.data(), a.size()) != 1 ||
      EVP_DigestUpdate(ctx, b.data(), b.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, out, nullptr) != 1) {
    CryptoUnavailable();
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
    Digest(md, key, key_block);
  } else if (!key.empty()) {
    std::memcpy(key_block, key.data(), key.size());
  }
  char pad[kBlock];
  for (size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<char>(key_block[i] ^ 0x36);
  std::array<unsigned char, N> inner;
  DigestParts(md, std::string_view(pad, kBlock), data, inner.data());
  for (size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<char>(key_block[i] ^ 0x5c);
  std::array<unsigned char, N> out;
  DigestParts(md, std::string_view(pad, kBlock),
              std::string_view(reinterpret_cast<const char*>(inner.data()), N), out.data());
  return out;
}

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest out;
  Digest(Sha256Md(), data, out.data());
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
  return Hmac<32>(Sha256Md(), key, data);
}

Sha1Digest HmacSha1(std::string_view key, std::string_view data) {
  return Hmac<20>(Sha1Md(), key, data);
}

std::string Base64(std::span<const unsigned char> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (!out.empty()) {
    // EVP_EncodeBlock writes a terminating NUL behind the text; give it room, then drop it.
    out.resize(out.size() + 1);
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
  }
  return out;
}

std::string Md5Base64(std::string_view data) {
  std::array<unsigned char, 16> md5;
  Digest(Md5Md(), data, md5.data());
  return Base64(md5);
}

}  // namespace s3timer::objectstore
