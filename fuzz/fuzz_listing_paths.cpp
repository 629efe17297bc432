// The listing page's two readers held equal: whatever the plain-form scanner accepts must decode
// to the same entries, or fail with the same text, as through the general XML parser; what it
// declines it must leave untouched.
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "listing_compare.h"
#include "objectstore/listing.h"

using namespace s3timer;
namespace li = s3timer::objectstore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(fuzz::AsText(data, size));
  for (const bool version1 : {false, true}) {
    auto scanned_body = std::make_shared<std::string>(input);
    const auto scanned = li::DecodePlainListingPage(scanned_body, version1);
    if (!scanned) {
      FUZZ_CHECK(*scanned_body == input, "a declined page was changed");
      continue;
    }
    auto parsed_body = std::make_shared<std::string>(input);
    const auto parsed = li::DecodeParsedListingPage(parsed_body, version1);
    const std::string a = fuzz::Describe(*scanned), b = fuzz::Describe(parsed);
    FUZZ_CHECK(a == b, std::string(version1 ? "version 1" : "version 2") + "\nscanner:\n" + a +
                           "\nparser:\n" + b);
  }
  return 0;
}
