// The two listing decoders against what each page says: its entries (objects, then common
// prefixes), its truncation and its next token, or the error it is refused with. Every page here
// is of the plain form, so the scanner reads it; the general parser must read it alike. The
// scanner's test holds the two equal on many more pages, which a fault in the decoding they
// share would move alike; these rows pin what the decoding gives.
#include "objectstore/listing.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objectstore/listing_test_support.h"

namespace s3timer::objectstore {
namespace {

// The page as one line: "truncated next=T | a | prefix d/", or "error TEXT".
std::string Summary(const Result<ListingPage>& page) {
  if (!page) return "error " + page.error().text();
  std::string out =
      std::string(page->truncated ? "truncated" : "complete") + " next=" + page->next_token;
  for (const ObjectInfo& o : page->entries) {
    out += std::string(" | ") + (o.is_prefix ? "prefix " : "") + std::string(o.key);
  }
  return out;
}

struct DecodeCase {
  const char* name;
  std::string page;
  bool version1;
  std::string expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decoders : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoders, ReadEachPageToWhatItSays) {
  const DecodeCase& c = GetParam();
  const auto scanned = DecodePlainListingPage(std::make_shared<std::string>(c.page), c.version1);
  ASSERT_TRUE(scanned) << "the scanner declined a page of the plain form";
  EXPECT_EQ(Summary(*scanned), c.expected) << "scanner";
  EXPECT_EQ(Summary(DecodeParsedListingPage(std::make_shared<std::string>(c.page), c.version1)),
            c.expected)
      << "general parser";
}

constexpr char kPrefixes[] =
    "<ListBucketResult><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>"
    "<NextContinuationToken>t/1</NextContinuationToken>"
    "<Contents><Key>a%20b</Key></Contents><Contents><Key>c</Key></Contents>"
    "<CommonPrefixes><Prefix>d%2F</Prefix></CommonPrefixes>"
    "<CommonPrefixes><Prefix>e/</Prefix></CommonPrefixes></ListBucketResult>";

INSTANTIATE_TEST_SUITE_P(
    Table, Decoders,
    ::testing::Values(
        DecodeCase{"ObjectsThenPrefixesAndTheToken", kPrefixes, false,
                   "truncated next=t/1 | a b | c | prefix d/ | prefix e/"},
        DecodeCase{"ACompletePageKeepsTheTokenItNames",
                   test_support::ListingPage({"k"}, false, "stale"), false,
                   "complete next=stale | k"},
        DecodeCase{"AnEmptyPage", test_support::ListingPage({}, false, ""), false,
                   "complete next="},
        DecodeCase{"TheFirstVersionGoesOnAfterTheLastKey",
                   "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>x</Key>"
                   "</Contents><Contents><Key>y</Key></Contents><CommonPrefixes><Prefix>p/"
                   "</Prefix></CommonPrefixes></ListBucketResult>",
                   true, "truncated next=y | x | y | prefix p/"},
        DecodeCase{"TheFirstVersionTakesItsNextMarkerDecoded",
                   "<ListBucketResult><EncodingType>url</EncodingType><IsTruncated>true"
                   "</IsTruncated><NextMarker>m%2Fn</NextMarker><Contents><Key>x</Key>"
                   "</Contents></ListBucketResult>",
                   true, "truncated next=m/n | x"},
        DecodeCase{"TheFirstVersionEndsOnACompletePage",
                   "<ListBucketResult><IsTruncated>false</IsTruncated><NextMarker>m</NextMarker>"
                   "<Contents><Key>x</Key></Contents></ListBucketResult>",
                   true, "complete next= | x"},
        DecodeCase{"TruncatedWithoutAToken", test_support::ListingPage({"k"}, true, ""), false,
                   "error Truncated response should have continuation token set"},
        DecodeCase{"IsTruncatedThatIsNoBoolean",
                   "<ListBucketResult><IsTruncated>maybe</IsTruncated></ListBucketResult>", false,
                   "error IsTruncated is not a boolean: \"maybe\""},
        DecodeCase{"MaxKeysThatIsNoInteger",
                   "<ListBucketResult><MaxKeys>x</MaxKeys><IsTruncated>false</IsTruncated>"
                   "</ListBucketResult>",
                   false, "error parsing \"x\": invalid syntax"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace s3timer::objectstore
