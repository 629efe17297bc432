/*
 * Checks the digest functions against fixed expected values, then repeats two of them on several
 * threads at once. The HMAC cases are chosen by key length, because short, empty and over-long
 * keys take different paths into the 64-byte key block.
 */
#include "objectstore/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "util/text.h"

namespace s3timer::objectstore {
namespace {

TEST(DigestTest, Sha256OfKnownTexts) {
  EXPECT_EQ(Sha256Hex(""), kEmptyPayloadSha256);
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(util::HexLower(Sha256("abc")), Sha256Hex("abc"));
}

// RFC 4231 and RFC 2202 test vectors, a key longer than the hash block among them.
TEST(DigestTest, HmacVectors) {
  // A 4-byte key is copied into the block and the other 60 bytes stay zero.
  EXPECT_EQ(util::HexLower(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // At 131 bytes the key exceeds the 64-byte block, so its 32-byte SHA-256 takes its place.
  EXPECT_EQ(util::HexLower(HmacSha256(std::string(131, '\xaa'),
                                      "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(util::HexLower(HmacSha1("Jefe", "what do ya want for nothing?")),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  // An empty key skips the copy and leaves the block all zeros.
  EXPECT_EQ(util::HexLower(HmacSha256("", "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(DigestTest, Md5Base64) {
  EXPECT_EQ(Md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(Md5Base64("The quick brown fox jumps over the lazy dog"), "nhB9nTcrtoJr2B01QqQZ1g==");
}

// Each thread keeps its own contexts; interleaved use must not mix their states.
TEST(DigestTest, ConcurrentUseGivesTheSameDigests) {
  const std::string expected = util::HexLower(HmacSha256("key", "data"));
  std::vector<std::thread> threads;
  // One counter per thread, sized before any thread starts, so the increments need no lock. They
  // are read only after every join.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (util::HexLower(HmacSha256("key", "data")) != expected) ++mismatches[t];
        if (Sha256Hex("") != kEmptyPayloadSha256) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace s3timer::objectstore
