/*
 * Checks the formatter on fixed bytes, and the random draw on its layout, the strict name check
 * and uniqueness.
 */
#include "driver/bucket_name.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "objectstore/name_checks.h"

namespace s3timer::driver {
namespace {

TEST(BucketName, SetsVersionAndVariantBitsAndWritesBytesInOrder) {
  std::array<unsigned char, 16> ones;
  ones.fill(0xFF);
  EXPECT_EQ(UuidText(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<unsigned char, 16> counting;
  // Multiplying by 17 repeats the index in both hex digits (1 gives 0x11, 15 gives 0xFF), so a
  // misplaced byte shows. Only 0x66 changes, to 0x46, since 0x88 already carries the variant bits.
  for (int i = 0; i < 16; ++i) counting[i] = static_cast<unsigned char>(i * 17);
  EXPECT_EQ(UuidText(counting), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(BucketName, DrawnNamesAreFreshValidV4UuidsAndBucketNames) {
  const std::regex layout("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto name = DrawBucketName();
    ASSERT_TRUE(name) << name.error().text();
    EXPECT_TRUE(std::regex_match(*name, layout)) << *name;
    EXPECT_TRUE(objectstore::CheckBucketNameStrict(*name)) << *name;
    seen.insert(*name);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace s3timer::driver
