#include "objectstore/digest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>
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

EVP_MAC* HmacAlgorithm() {
  static EVP_MAC* const mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (m == nullptr) CryptoUnavailable();
    return m;
  }();
  return mac;
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

EVP_MD_CTX* ThreadDigestContext() {
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx) CryptoUnavailable();
  return ctx.get();
}

// An HMAC context bound to one digest; EVP_MAC_init with a key and no parameters re-keys it
// and keeps the digest, so the digest is not looked up again.
std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> NewHmacContext(const char* digest) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx(EVP_MAC_CTX_new(HmacAlgorithm()));
  if (!ctx) CryptoUnavailable();
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
      OSSL_PARAM_construct_end()};
  if (EVP_MAC_CTX_set_params(ctx.get(), params) != 1) CryptoUnavailable();
  return ctx;
}

EVP_MAC_CTX* ThreadHmacSha256Context() {
  thread_local auto ctx = NewHmacContext("SHA256");
  return ctx.get();
}

EVP_MAC_CTX* ThreadHmacSha1Context() {
  thread_local auto ctx = NewHmacContext("SHA1");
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

template <size_t N>
std::array<unsigned char, N> Hmac(EVP_MAC_CTX* ctx, std::string_view key, std::string_view data) {
  std::array<unsigned char, N> out;
  size_t written = 0;
  // A zero-length key is legal for HMAC, but OpenSSL wants a non-null pointer for it.
  static const unsigned char kNoKey = 0;
  const auto* key_bytes =
      key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(ctx, key_bytes, key.size(), nullptr) != 1 ||
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(ctx, out.data(), &written, out.size()) != 1 || written != N) {
    CryptoUnavailable();
  }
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
  return Hmac<32>(ThreadHmacSha256Context(), key, data);
}

Sha1Digest HmacSha1(std::string_view key, std::string_view data) {
  return Hmac<20>(ThreadHmacSha1Context(), key, data);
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
