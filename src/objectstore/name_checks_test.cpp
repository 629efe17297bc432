/*
 * Tables of names are run through the bucket, object and prefix checks, and the exact message of
 * each result is compared. A passing check is turned into an empty text, so one string comparison
 * covers both success and failure. Several rows break more than one rule and so fix the order in
 * which the rules are applied.
 */
#include "objectstore/name_checks.h"

#include <string>

#include <gtest/gtest.h>

namespace s3timer::objectstore {
namespace {

// The messages are spelled out again here, so a changed wording in the checks fails these tests.
constexpr char kEmpty[] = "Bucket name cannot be empty";
constexpr char kShort[] = "Bucket name cannot be shorter than 3 characters";
constexpr char kLong[] = "Bucket name cannot be longer than 63 characters";
constexpr char kIp[] = "Bucket name cannot be an ip address";
constexpr char kInvalid[] = "Bucket name contains invalid characters";

std::string TextOf(const Status& status) { return status ? "" : status.error().text(); }

// One name with the outcome of both bucket forms; the two differ where upper case, an underscore
// or a colon stands in an otherwise valid name.
struct BucketCase {
  std::string name;
  std::string strict;  // "" when the name passes
  std::string relaxed;
};

TEST(BucketNameTest, RulesInOrder) {
  // The row "a." is both too short and badly ended, and the length must win. The 63 and 64 byte
  // rows stand on either side of the upper limit.
  const BucketCase cases[] = {
      {"", kEmpty, kEmpty},
      {"   ", kEmpty, kEmpty},
      {"\xE2\x80\x83\t", kEmpty, kEmpty},  // an em space and a tab
      {"ab", kShort, kShort},
      {"a.", kShort, kShort},
      {std::string(63, 'a'), "", ""},
      {std::string(64, 'a'), kLong, kLong},
      {"1.2.3.4", kIp, kIp},
      {"123.0.45.6", kIp, kIp},
      {"1.2.3", "", ""},
      {"1.2.3.4.5", "", ""},
      {"1.2.3.a", "", ""},
      {"a..b", kInvalid, kInvalid},
      {"a.-b", kInvalid, kInvalid},
      {"a-.b", kInvalid, kInvalid},
      {"1..2.3", kInvalid, kInvalid},  // no ip address with an empty run
      {"My_Bucket", kInvalid, ""},
      {"my:bucket", kInvalid, ""},
      {"_bucket", kInvalid, kInvalid},
      {"bucket-", kInvalid, kInvalid},
      {".bucket", kInvalid, kInvalid},
      {" abc", kInvalid, kInvalid},
      {"ab c", kInvalid, kInvalid},
      {"b\xC3\xA9t", kInvalid, kInvalid},
      {"a.b-c", "", ""},
      {"5e9b9a5c-8d5a-4f0e-9c3b-2a1d7e6f4b10", "", ""},
  };
  for (const BucketCase& c : cases) {
    // The name is printed in brackets so that blanks at its ends show in a failure.
    EXPECT_EQ(TextOf(CheckBucketNameStrict(c.name)), c.strict) << "strict: [" << c.name << "]";
    EXPECT_EQ(TextOf(CheckBucketNameRelaxed(c.name)), c.relaxed) << "relaxed: [" << c.name << "]";
  }
}

TEST(ObjectNameTest, RulesInOrder) {
  struct Case {
    std::string name;
    std::string object;  // "" when the name passes
    std::string prefix;
  };
  // This is 1025 bytes, one over the limit; the row of 1024 bytes below must still pass.
  const std::string too_long = "x" + std::string(1024, 'y');
  const Case cases[] = {
      {"", "Object name cannot be empty", ""},
      {" ", "Object name cannot be empty", ""},
      {"\xC2\xA0\n", "Object name cannot be empty", ""},  // no-break space and a line feed
      {std::string(1024, 'y'), "", ""},
      {too_long, "Object name cannot be longer than 1024 characters",
       "Object name cannot be longer than 1024 characters"},
      {std::string(1025, ' '), "Object name cannot be empty",
       "Object name cannot be longer than 1024 characters"},
      {"bad\xFF", "Object name with non UTF-8 strings are not supported",
       "Object name with non UTF-8 strings are not supported"},
      {"\xED\xA0\x80", "Object name with non UTF-8 strings are not supported",
       "Object name with non UTF-8 strings are not supported"},  // an encoded surrogate
      {"a b/c \xE2\x82\xAC", "", ""},
  };
  // Blank names separate the two checks: the object check refuses them, while the prefix check
  // lets them pass unless they are too long.
  for (const Case& c : cases) {
    EXPECT_EQ(TextOf(CheckObjectName(c.name)), c.object) << "[" << c.name << "]";
    EXPECT_EQ(TextOf(CheckPrefix(c.name)), c.prefix) << "[" << c.name << "]";
  }
}

TEST(ObjectNameTest, DriverNamesPass) {
  // The names run from "element0" to "element99".
  for (int i = 0; i < 100; ++i) {
    std::string name = "element" + std::to_string(i);
    EXPECT_TRUE(CheckObjectName(name)) << name;
  }
}

}  // namespace
}  // namespace s3timer::objectstore
