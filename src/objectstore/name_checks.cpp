/*
 * Names are tested by a chain of rules in which the first broken one decides the text the user
 * gets. The bucket checks share one routine and differ just in the character set they pass to it.
 * The object check adds a blank test in front of the prefix check, and the target check runs the
 * bucket rules before the object rules. Nothing is stored between calls, and names are judged as
 * given, not trimmed.
 */
#include "objectstore/name_checks.h"

#include <string>

#include "util/text.h"

namespace s3timer::objectstore {

namespace {

// The limits count bytes, not letters: 600 two-byte letters make 1200 bytes and are too long for
// an object name.
constexpr size_t kMinBucketNameBytes = 3;
constexpr size_t kMaxBucketNameBytes = 63;
constexpr size_t kMaxObjectNameBytes = 1024;

constexpr std::string_view kBucketNameEmpty = "Bucket name cannot be empty";
constexpr std::string_view kBucketNameShort = "Bucket name cannot be shorter than 3 characters";
constexpr std::string_view kBucketNameLong = "Bucket name cannot be longer than 63 characters";
constexpr std::string_view kBucketNameIpAddress = "Bucket name cannot be an ip address";
constexpr std::string_view kBucketNameInvalid = "Bucket name contains invalid characters";
constexpr std::string_view kObjectNameEmpty = "Object name cannot be empty";
constexpr std::string_view kObjectNameLong = "Object name cannot be longer than 1024 characters";
constexpr std::string_view kObjectNameNotUtf8 =
    "Object name with non UTF-8 strings are not supported";

enum class BucketForm { kStrict, kRelaxed };

std::unexpected<Error> FailWith(std::string_view text) { return Fail(std::string(text)); }

using util::IsAsciiDigit;
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Four runs of ASCII digits joined by single dots, and nothing else.
bool LooksLikeIpv4(std::string_view name) {
  int runs = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    while (i < name.size() && IsAsciiDigit(name[i])) ++i;
    // An empty run ends the scan, so "1..2.3" is no address here and is refused later for its
    // double dot.
    if (i == start) return false;
    ++runs;
    if (i == name.size()) return runs == 4;
    if (name[i] != '.' || runs == 4) return false;
    ++i;
  }
}

bool IsEndCharacter(char c, BucketForm form) {
  return IsLower(c) || IsAsciiDigit(c) || (form == BucketForm::kRelaxed && IsUpper(c));
}

bool IsInnerCharacter(char c, BucketForm form) {
  if (IsEndCharacter(c, form) || c == '.' || c == '-') return true;
  return form == BucketForm::kRelaxed && (c == '_' || c == ':');
}

// The character rules; the length is checked before.
bool HasForm(std::string_view name, BucketForm form) {
  // Reading the first and last character needs a name that is not empty, which the length check in
  // CheckBucketName ensures.
  if (!IsEndCharacter(name.front(), form) || !IsEndCharacter(name.back(), form)) return false;
  for (char c : name.substr(1, name.size() - 2)) {
    if (!IsInnerCharacter(c, form)) return false;
  }
  return true;
}

Status CheckBucketName(std::string_view name, BucketForm form) {
  // Trimming serves this test alone. A name of spaces is reported as empty, but " abc" goes on
  // untrimmed and fails on its first character.
  if (util::TrimUnicodeSpace(name).empty()) return FailWith(kBucketNameEmpty);
  if (name.size() < kMinBucketNameBytes) return FailWith(kBucketNameShort);
  if (name.size() > kMaxBucketNameBytes) return FailWith(kBucketNameLong);
  if (LooksLikeIpv4(name)) return FailWith(kBucketNameIpAddress);
  // These pairs consist of characters that HasForm accepts one by one, so they need a search of
  // their own.
  if (name.find("..") != std::string_view::npos || name.find(".-") != std::string_view::npos ||
      name.find("-.") != std::string_view::npos) {
    return FailWith(kBucketNameInvalid);
  }
  if (!HasForm(name, form)) return FailWith(kBucketNameInvalid);
  return {};
}

}  // namespace

Status CheckBucketNameStrict(std::string_view name) {
  return CheckBucketName(name, BucketForm::kStrict);
}

Status CheckBucketNameRelaxed(std::string_view name) {
  return CheckBucketName(name, BucketForm::kRelaxed);
}

Status CheckPrefix(std::string_view prefix) {
  if (prefix.size() > kMaxObjectNameBytes) return FailWith(kObjectNameLong);
  if (!util::IsValidUtf8(prefix)) return FailWith(kObjectNameNotUtf8);
  return {};
}

Status CheckObjectName(std::string_view name) {
  // The blank test comes first, so 1025 spaces are reported as empty here but as too long by
  // CheckPrefix.
  if (util::TrimUnicodeSpace(name).empty()) return FailWith(kObjectNameEmpty);
  return CheckPrefix(name);
}

Status CheckObjectTarget(std::string_view bucket, std::string_view object) {
  if (auto checked = CheckBucketNameRelaxed(bucket); !checked) return checked;
  return CheckObjectName(object);
}

}  // namespace s3timer::objectstore
