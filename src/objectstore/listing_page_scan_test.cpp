// The scanner for plain listing pages against the general XML parser: on every page the scanner
// reads, both decode to the same entries, token, flags and errors; every other page it leaves
// untouched for the parser.
#include "objectstore/listing_page_scan.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objectstore/listing.h"
#include "objectstore/listing_test_support.h"

namespace s3timer::objectstore {
namespace {

using namespace std::string_literals;

// Everything a decoded page tells its reader, as one text to compare and print.
std::string Describe(const Result<ListingPage>& page) {
  // A failed decode is compared by the wording of its error, so the two ways of reading must agree
  // on the message and not just on failing. The service record may be null, in which case the
  // bracketed code is left out.
  if (!page) {
    const ServiceErrorRecord* service = ServiceRecordOf(page.error());
    return "error " + page.error().text() + (service ? " [service " + service->code + "]" : "");
  }
  std::string out =
      std::string(page->truncated ? "truncated" : "complete") + " next=" + page->next_token + "\n";
  // Entries are written in page order, one line each, so a swapped, missing or doubled entry shows
  // as a difference too. The time goes in as its raw tick count, which lets a difference below a
  // second show.
  for (const ObjectInfo& o : page->entries) {
    out += (o.is_prefix ? "prefix " : "object ") + std::string(o.key) + " | " +
           std::string(o.etag) + " | " +
           std::to_string(o.last_modified.time_since_epoch().count()) + " | " +
           std::to_string(o.size) + " | " + std::string(o.storage_class) + " | " +
           std::string(o.owner_id) + " | " + std::string(o.owner_name) + "\n";
  }
  return out;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Bytes from 0x80 up fail this test whether char is signed (they are negative) or unsigned
    // (they are above 0x7E), so they are escaped on either kind of platform.
    if (c >= 0x20 && c < 0x7F) {
      out += c;
    } else {
      char hex[8];
      // The cast keeps a negative char from being widened with its sign: byte 0xC3 prints as \xc3,
      // not as \xffffffc3. Two digits, the prefix and the terminator take 5 of the 8 bytes.
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

// Decodes the page both ways. Returns whether the scanner read it; fails the test when the two
// differ, or when the scanner declined but changed the page.
bool ExpectSameDecoding(const std::string& text, bool version1) {
  // Each way gets a body of its own, because decoding entities rewrites the page in place; with
  // one shared body the second reading would start from text the first had already changed.
  auto parsed_body = std::make_shared<std::string>(text);
  auto scanned_body = std::make_shared<std::string>(text);
  const std::string parsed = Describe(DecodeParsedListingPage(parsed_body, version1));
  const auto scanned = DecodePlainListingPage(scanned_body, version1);
  // An empty optional means the scanner declined. A page it read whose values were refused arrives
  // here as an engaged optional holding an error, and goes on to the comparison below. Declining
  // is no failure in itself: the callers decide from the returned value whether it was expected.
  if (!scanned) {
    EXPECT_EQ(*scanned_body, text) << "a declined page must be left as it came";
    return false;
  }
  EXPECT_EQ(Describe(*scanned), parsed) << "version1=" << version1 << " page: " << Printable(text);
  // As the listing reads a page taken where it lies in the receive buffer, behind the head.
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  // The page starts 19 bytes into this body, the length of the head, so an offset counted from the
  // body's start where the page's start is meant, or the reverse, would show. The body is built
  // afresh from the text since scanned_body may by now have its entities decoded.
  const auto behind =
      DecodePlainListingPage(std::make_shared<std::string>(head + text), version1, head.size());
  // The test of the optional comes first, so a page declined only when it lies behind a head fails
  // the expectation instead of dereferencing an empty optional.
  EXPECT_TRUE(behind && Describe(*behind) == parsed) << "behind a head: " << Printable(text);
  return true;
}

std::string Page(const std::vector<std::string>& keys, bool truncated, std::string token,
                 std::string encoding = "url") {
  return test_support::ListingPage(keys, truncated, token, encoding);
}

// A page as the benchmark's responder serves it.
std::string FullPage(int entries) {
  // The head of the page is fixed text: KeyCount says 100 for any number of entries, and
  // ListingField has no value for that element.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult xmlns=\""
      "http://s3.amazonaws.com/doc/2006-03-01/\"><Name>0b5cbd1c</Name><Prefix></Prefix>"
      "<KeyCount>100</KeyCount><MaxKeys>1000</MaxKeys><Delimiter></Delimiter>"
      "<EncodingType>url</EncodingType><IsTruncated>false</IsTruncated>";
  for (int i = 0; i < entries; ++i) {
    // An entry takes roughly 300 bytes, which leaves room for long numbers. A longer template
    // needs a larger buffer, as snprintf would cut the entry short without an error here.
    char entry[512];
    // The values vary with the index so that mixed-up entries are noticed. Entry 61 gets the key
    // element61, second 01, millisecond 427 (61 * 7), an ETag ending in 61 and size 21 (15 + 61 /
    // 10).
    std::snprintf(entry, sizeof entry,
                  "<Contents><Key>element%d</Key><LastModified>2024-05-14T09:21:%02d.%03dZ"
                  "</LastModified><ETag>&quot;12260d53808f2e8126aea28b43ce2e%02d&quot;</ETag>"
                  "<Size>%d</Size><Owner><ID>02d6176db174dc93cb1b899f7c6078f0</ID>"
                  "<DisplayName>bench</DisplayName></Owner><StorageClass>STANDARD"
                  "</StorageClass></Contents>",
                  i, i % 60, i * 7 % 1000, i % 100, 15 + i / 10);
    xml += entry;
  }
  return xml + "</ListBucketResult>";
}

// The listing pages the suite serves (tests/operations_test.cpp, tests/client_wire_test.cpp,
// xml_test.cpp), and pages in the forms services write them.
std::vector<std::string> Fixtures() {
  // The order matters: ReadsThePlainFormAsTheParserDoes takes the first page and the last two by
  // position and expects the scanner to read them. New pages belong between those. The list mixes
  // plain pages with ones that must be declined, such as those with CDATA or prefixed names.
  // Adding a page also shifts the random numbers that later mutations draw.
  return {
      Page({"a", "b"}, true, "tok/1+="),
      Page({"c"}, false, ""),
      Page({}, false, ""),
      Page({"a%20b+c", "x%2Fy"}, false, ""),
      Page({"a<![CDATA[b]]>c<!-- d -->e"}, false, ""),
      Page({"a%20b+c"}, false, "", ""),
      Page({"ok", "a%zzb"}, false, ""),
      Page({"a%zz"}, true, ""),
      Page({"a"}, true, "t"),
      Page({"b"}, true, ""),
      "<ListBucketResult><EncodingType>url</EncodingType><IsTruncated>false</IsTruncated>"
      "<Contents><Key>a%zz</Key></Contents><Contents><Key>b</Key><Size>x</Size></Contents>"
      "</ListBucketResult>",
      "<s3:ListBucketResult xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<s3:IsTruncated>false</s3:IsTruncated><s3:Contents><s3:Key>k1</s3:Key></s3:Contents>"
      "<Contents><Key>k2</Key></Contents></s3:ListBucketResult>",
      "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>k1</Key>"
      "<ETag>\"q\"</ETag></Contents></ListBucketResult>",
      "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>",
      "<ListBucketResult><EncodingType>url</EncodingType><IsTruncated>false</IsTruncated>"
      "<NextMarker>a%zz</NextMarker><Contents><Key>k</Key></Contents></ListBucketResult>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name>"
      "<Prefix></Prefix><KeyCount>1</KeyCount><MaxKeys>1000</MaxKeys><IsTruncated>false"
      "</IsTruncated><Contents><Key>element0</Key><LastModified>2026-12-21T09:00:00.000Z"
      "</LastModified><ETag>&quot;abc&quot;</ETag><Size>15</Size><StorageClass>STANDARD"
      "</StorageClass></Contents></ListBucketResult>",
      "<s3:ListBucketResult xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Contents><Key>one</Key></Contents><s3:Contents><s3:Key>two</s3:Key></s3:Contents>"
      "<Other/><Contents><Key>three</Key></Contents></s3:ListBucketResult>",
      "<?xml version=\"1.0\"?><ListBucketResult/>",
      FullPage(3),
      // Indented, with a delimiter's common prefixes and the first version's marker.
      "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
      "  <Name>b</Name>\n  <Prefix>dir/</Prefix>\n  <Marker></Marker>\n"
      "  <NextMarker>dir%2Fb+c</NextMarker>\n  <MaxKeys>2</MaxKeys>\n"
      "  <Delimiter>/</Delimiter>\n  <EncodingType>url</EncodingType>\n"
      "  <IsTruncated>true</IsTruncated>\n"
      "  <Contents>\n    <Key>dir/a%26b</Key>\n"
      "    <LastModified>2024-02-29T23:59:59.999999999Z</LastModified>\n"
      "    <ETag>\"9b2cf535f27731c974343645a3985328-2\"</ETag>\n    <Size>0</Size>\n"
      "    <Owner>\n      <ID>o1</ID>\n      <DisplayName>&lt;me&gt; &amp; &apos;you&apos;"
      "</DisplayName>\n    </Owner>\n    <StorageClass>GLACIER</StorageClass>\n"
      "    <RestoreStatus><IsRestoreInProgress>false</IsRestoreInProgress></RestoreStatus>\n"
      "    <ChecksumAlgorithm>CRC32</ChecksumAlgorithm>\n  </Contents>\n"
      "  <CommonPrefixes>\n    <Prefix>dir/sub%2F/</Prefix>\n    <Prefix>second</Prefix>\n"
      "  </CommonPrefixes>\n  <CommonPrefixes><Prefix/></CommonPrefixes>\n"
      "</ListBucketResult>\n",
      // Repeated fields, empty ones, white space as a whole text.
      "<ListBucketResult><IsTruncated>true</IsTruncated><IsTruncated>false</IsTruncated>"
      "<NextContinuationToken>x</NextContinuationToken><NextContinuationToken/>"
      "<Contents><Key>a</Key><Key> </Key><Size></Size><Size>-3</Size><ETag/>"
      "<Owner><ID>1</ID></Owner><Owner><DisplayName>d</DisplayName></Owner></Contents>"
      "<Contents/></ListBucketResult>",
  };
}

TEST(ListingPageScan, ReadsThePlainFormAsTheParserDoes) {
  // Being read is a matter of the markup alone. A size of 1e3 sits in plain markup, so the scanner
  // must read the page, and both ways must then report the same error. Moving such a page to the
  // declined list would be wrong even though it decodes to no entries.
  const std::vector<std::string> read = {
      FullPage(100),
      Fixtures()[0],                      // declaration, namespace, entities
      Fixtures()[Fixtures().size() - 2],  // indented, prefixes, marker, every entity
      Fixtures().back(),
      "<ListBucketResult/>",
      "<?xml ?><L/>",
      "<?xml version=\"1.0\" ?>\n<L/>",
      "<ListBucketResult xmlns=\"a\" xmlns:xsi='b'/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<L>\n<Contents><Key>k</Key></Contents></L>"
      "\r\n",
      // Values the decoding refuses, in its own order.
      "<L><IsTruncated>yes</IsTruncated></L>",
      "<L><MaxKeys>99999999999999999999</MaxKeys></L>",
      "<L><Contents><LastModified>2024-13-45T99:00:00Z</LastModified></Contents></L>",
      "<L><Contents><Size>1e3</Size></Contents></L>",
      "<L><IsTruncated>true</IsTruncated></L>",
      "<L><EncodingType>url</EncodingType><Contents><Key>%zz</Key></Contents></L>",
      // Markup characters the parser lets through as text.
      "<L><Contents><Key>a>b]]>c\"d'e</Key></Contents></L>",
      "<L><Contents><Key>\xc3\xa9\xff</Key></Contents></L>",
  };
  for (const std::string& page : read) {
    // Both listing versions are tried on every page, since the flag is passed to the decoding as
    // well and may change which fields count.
    for (const bool version1 : {false, true}) {
      EXPECT_TRUE(ExpectSameDecoding(page, version1)) << "not read: " << Printable(page);
    }
  }
}

TEST(ListingPageScan, LeavesEverythingElseToTheParser) {
  // Some of these pages are valid XML and some are not; the scanner has to decline both alike,
  // leaving the bytes as they were. The page with a zero byte needs its s suffix: as a plain
  // literal it would end at that byte and test a shorter, cut-off page.
  const std::vector<std::string> declined = {
      // Markup the parser reads by rules of its own.
      "<L><Contents><Key>a<![CDATA[b]]></Key></Contents></L>",
      "<L><Contents><Key>a<!--c-->b</Key></Contents></L>",
      "<L><?pi x?><IsTruncated>false</IsTruncated></L>",
      "<!DOCTYPE L><L/>",
      "<!-- c --><L/>",
      "<L><Contents><Key>&#65;&#x42;</Key></Contents></L>",
      "<L><Contents><Key>a&b</Key></Contents></L>",
      "<L><Contents><Key>&nbsp;</Key></Contents></L>",
      "<L><Contents><Key>&AMP;</Key></Contents></L>",
      "<L><Contents><Key>a\r\nb</Key></Contents></L>",
      "<L><Contents><Key>a\0b</Key></Contents></L>"s,
      "<s3:L xmlns:s3=\"x\"><s3:Contents/></s3:L>",
      "<L><Contents a=\"1\"><Key>k</Key></Contents></L>",
      "<L><Contents ><Key>k</Key></Contents></L>",
      "<L><Key>a<b/>c</Key></L>",
      "<L><Contents><Key>a<b/>c</Key></Contents></L>",
      "<L><Contents><Owner><ID><ID/></ID></Owner></Contents></L>",
      "\xef\xbb\xbf<L/>",
      " <L/>",
      "<?XML version=\"1.0\"?><L/>",
      "<?xml version=\"1.0\" encoding=\"UTF&#45;8\"?><L/>",
      "<?xml\tversion=\"1.0\"?><L/>",
      "<L a=\"x&amp;y\"/>",
      // Documents the parser refuses, with its own errors.
      "",
      "   ",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><L/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"UTF-8\"?><L/>",
      "<L><Contents></L>",
      "<L><Contents><Key>k</Key></Contents>",
      "<L><Key>k</Key ></L>",
      "<L></L><L></L>",
      "<L></L>text",
      "<L",
      "<L/",
      "</L>",
      "<L><1/></L>",
  };
  for (const std::string& page : declined) {
    for (const bool version1 : {false, true}) {
      // For a declined page ExpectSameDecoding checks that the body is unchanged; the parser's own
      // result is not compared, as there is nothing to set against it.
      EXPECT_FALSE(ExpectSameDecoding(page, version1)) << "read: " << Printable(page);
    }
  }
  // And what the listing then reports is the parser's.
  auto body = std::make_shared<std::string>("<?xml version=\"1.0\" encoding=\"latin1\"?><L/>");
  auto page = DecodeListingPage(body, false);
  // Asserted rather than expected, so that the test stops here when the page decodes and error()
  // is not asked of a success.
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().text(),
            "XML encoding \"latin1\" declared, but only UTF-8 documents are read");
}

// Pieces a mutation puts into a page: markup the scanner must decline or read exactly, and
// values the decoding must refuse alike.
const std::vector<std::string>& Insertions() {
  // Built once and handed out by reference, since the mutations draw from it many thousands of
  // times. The zero byte is built by count because the literal "\0" would convert to an empty
  // string. Many pieces are unbalanced on purpose, such as a lone opening tag.
  static const std::vector<std::string> pieces = {
      "<",
      ">",
      "/",
      "&",
      ";",
      "\"",
      "'",
      " ",
      "\n",
      "\r",
      std::string(1, '\0'),
      "\xc3\xa9",
      "&amp;",
      "&lt;",
      "&gt;",
      "&quot;",
      "&apos;",
      "&am",
      "&#65;",
      "&#x41;",
      "&#0;",
      "&#;",
      "<![CDATA[x]]>",
      "<![CDATA[",
      "]]>",
      "<!--c-->",
      "<!--",
      "-->",
      "<?p?>",
      "<!DOCTYPE L>",
      "<Key>",
      "</Key>",
      "<Key/>",
      "<Contents>",
      "</Contents>",
      "<CommonPrefixes>",
      "<Prefix>p</Prefix>",
      "<Owner><ID>i</ID></Owner>",
      "<IsTruncated>true</IsTruncated>",
      "<NextMarker>m%2F</NextMarker>",
      "<NextContinuationToken>t</NextContinuationToken>",
      "<EncodingType>url</EncodingType>",
      "<Size>99999999999999999999</Size>",
      "<Size>-1</Size>",
      "<LastModified>2024-02-30T00:00:00Z</LastModified>",
      "<LastModified>2024-05-14T09:21:00+02:00</LastModified>",
      "<MaxKeys>x</MaxKeys>",
      "%zz",
      "%4",
      "%41",
      "+",
      "s3:",
      " a=\"b\"",
      "xmlns=\"x\"",
      "<X>",
      "</X>",
      "<X/>",
  };
  return pieces;
}

// Works on its own copy of the page, while the generator is taken by reference so that its state
// moves on from call to call. Given the same starting state and standard library, the same edits
// come out.
std::string Mutate(std::string page, std::mt19937& random) {
  // Gives a number from 0 to n - 1. n must be at least 1, as 0 would wrap around to the largest
  // size_t.
  const auto pick = [&random](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  // One to three edits, each applied to what the one before it left, so an inserted tag may itself
  // be cut, repeated or damaged.
  const int edits = 1 + static_cast<int>(pick(3));
  for (int i = 0; i < edits; ++i) {
    // The position may equal the page's size, one past the last byte. Inserting, erasing, resizing
    // and finding accept that; the byte flip has to check for it.
    const size_t at = pick(page.size() + 1);
    switch (pick(6)) {
      case 0:  // flip a byte
        // A single flipped bit often turns one markup character into another: bit 1 makes '<'
        // (0x3C) into '>' (0x3E).
        if (at < page.size()) page[at] = static_cast<char>(page[at] ^ (1 << pick(8)));
        break;
      case 1:  // cut the page short
        page.resize(at);
        break;
      case 2:  // drop a few bytes
        // Takes out 1 to 8 bytes, or fewer near the end, where erase stops by itself.
        page.erase(at, 1 + pick(8));
        break;
      case 3:
        page.insert(at, Insertions()[pick(Insertions().size())]);
        break;
      case 4: {  // repeat an element where it stands
        // Finds the first tag at or after the position. A missing '<' is carried on as npos, so
        // the one check below covers both searches.
        const size_t open = page.find('<', at);
        const size_t name_end = open == std::string::npos ? open : page.find('>', open);
        if (name_end == std::string::npos || page[open + 1] == '/') break;
        // The name is everything between the angle brackets, attributes and a closing slash
        // included. For a tag with either, or for the XML declaration, the closing tag searched
        // for is not normally there, and the edit is skipped.
        const std::string name = page.substr(open + 1, name_end - open - 1);
        const size_t close = page.find("</" + name + ">", name_end);
        if (close == std::string::npos) break;
        // The 3 counts the characters of the closing tag around the name. For <Key>a</Key> at
        // position 0, close is 6 and stop is 6 + 3 + 3 = 12, just past the element, where its copy
        // goes in.
        const size_t stop = close + name.size() + 3;
        page.insert(stop, page.substr(open, stop - open));
        break;
      }
      default: {  // replace a text with a piece
        // The text runs from behind a '>' to the next '<'. In <Size>15</Size> from position 0,
        // start is 5 and stop is 8, so the 2 bytes at 6 are replaced. Between two adjacent tags
        // the text is empty and the piece is simply inserted.
        const size_t start = page.find('>', at);
        const size_t stop = start == std::string::npos ? start : page.find('<', start);
        if (stop == std::string::npos) break;
        page.replace(start + 1, stop - start - 1, Insertions()[pick(Insertions().size())]);
        break;
      }
    }
    // Leaves the loop over the edits, not just the switch. The empty page is still returned and
    // tested; the scanner must decline it.
    if (page.empty()) break;
  }
  return page;
}

TEST(ListingPageScan, MutatedPagesDecodeAsTheParserDecodesThem) {
  // The fixed seed makes a failure come back on the next run with the same library.
  std::mt19937 random(20240514);
  const std::vector<std::string> fixtures = Fixtures();
  int read = 0, declined = 0;
  // With 21 fixtures this makes 168,000 pages, each damaged from the intact fixture and not from
  // the previous round's result.
  for (int round = 0; round < 8000; ++round) {
    for (const std::string& fixture : fixtures) {
      const std::string page = Mutate(fixture, random);
      // Odd rounds decode as the first version and even ones as the second, so each fixture is
      // mutated equally often for both.
      const bool version1 = round % 2 == 1;
      (ExpectSameDecoding(page, version1) ? read : declined)++;
      if (::testing::Test::HasFailure()) return;  // one mutated page tells the fault
    }
  }
  // Both sides of the choice are exercised, or the comparison proves little.
  EXPECT_GT(read, (read + declined) / 10);
  // At 168,000 pages each side must exceed 16,800. If a change to the fixtures or pieces trips
  // this, the mix has become lopsided, even though every comparison above has passed.
  EXPECT_GT(declined, (read + declined) / 10);
}

}  // namespace
}  // namespace s3timer::objectstore
