/*
 * Hand-made header lists are given to DescribeObject, with no request or connection involved. One
 * test fills in the headers and compares the resulting fields, one leaves most of them out to see
 * the defaults, and a parameterized table holds the headers that must make the whole description
 * fail. The expected times are all derived from one fixed modification time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "objectstore/object_reader.h"

namespace s3timer::objectstore {
namespace {

using std::chrono::sys_days;
using std::chrono::sys_seconds;
using namespace std::chrono_literals;

constexpr char kModified[] = "Tue, 14 May 2024 09:20:37 GMT";
// The same moment as the text above, built from calendar parts so that the expectation does not
// depend on the date parser under test.
constexpr sys_seconds kModifiedTime =
    sys_days(std::chrono::year_month_day(std::chrono::year(2024), std::chrono::May,
                                         std::chrono::day(14))) +
    9h + 20min + 37s;

TEST(DescribeObject, ReadsEveryHeaderTheDownloadReports) {
  // The odd spellings are deliberate inputs: blanks around the content type, metadata names in
  // three kinds of case, and a metadata header that is nothing but the prefix.
  const transport::Headers headers = {
      {"ETag", "\"9b2cf535f27731c974343645a3985328\""},
      {"Content-Length", "17"},
      {"Last-Modified", kModified},
      {"Expires", "Wed, 15 May 2024 09:20:37 GMT"},
      {"Content-Type", "  text/plain \t"},
      {"X-Amz-Version-Id", "v1"},
      {"X-Amz-Delete-Marker", "true"},
      {"X-Amz-Replication-Status", "COMPLETED"},
      {"X-Amz-Expiration", "expiry-date=\"Thu, 16 May 2024 00:00:00 GMT\", rule-id=\"r1\""},
      {"X-Amz-Tagging", "a=b"},
      {"X-Amz-Tagging-Count", "2"},
      {"X-Amz-Restore", "ongoing-request=\"false\", expiry-date=\"Fri, 17 May 2024 00:00:00 GMT\""},
      {"x-amz-meta-color", "blue"},
      {"X-AMZ-META-SHAPE", "round"},
      {"X-Amz-Meta-Color", "red"},  // a name sent twice keeps its first value
      {"X-Amz-Meta-", "no name"},
  };
  auto described = DescribeObject(headers);
  // The assertion ends the test on failure, before the result is dereferenced below.
  ASSERT_TRUE(described) << described.error().text();
  const ObjectDescription& o = *described;
  EXPECT_EQ(o.etag, "9b2cf535f27731c974343645a3985328");
  EXPECT_EQ(o.key, "");
  EXPECT_EQ(o.size, 17);
  EXPECT_EQ(o.last_modified, kModifiedTime);
  EXPECT_EQ(o.expires, kModifiedTime + 24h);
  EXPECT_EQ(o.content_type, "text/plain");
  EXPECT_EQ(o.version_id, "v1");
  EXPECT_TRUE(o.delete_marker);
  EXPECT_EQ(o.replication_status, "COMPLETED");
  // Two days on is 16 May 09:20:37; taking off the time of day leaves midnight, the moment in the
  // header. The restore expiry below is reached the same way from three days.
  EXPECT_EQ(o.expiration, kModifiedTime + 48h - (9h + 20min + 37s));
  EXPECT_EQ(o.expiration_rule_id, "r1");
  EXPECT_EQ(o.tags, "a=b");
  EXPECT_EQ(o.tag_count, 2);
  EXPECT_FALSE(o.restore_ongoing);
  EXPECT_EQ(o.restore_expiry, kModifiedTime + 72h - (9h + 20min + 37s));
  using Meta = std::pair<std::string, std::string>;
  // The order is that of the headers. "Color" keeps "blue" because the later "red" has the same
  // name once the case is evened out, and the bare prefix adds no entry.
  EXPECT_THAT(o.user_metadata,
              ::testing::ElementsAre(Meta{"Color", "blue"}, Meta{"Shape", "round"}));
}

TEST(DescribeObject, WhatTheAnswerLeavesOutHasItsDefault) {
  auto described =
      DescribeObject({{"Last-Modified", kModified},
                      {"X-Amz-Expiration", "expiry-date=\"Thu, 16 May 2024 00:00:00 GMT\""}});
  ASSERT_TRUE(described) << described.error().text();
  // Minus one keeps an unknown length apart from an object of zero bytes.
  EXPECT_EQ(described->size, -1);
  EXPECT_EQ(described->content_type, "application/octet-stream");
  EXPECT_EQ(described->expires, sys_seconds{});
  // An expiration without its rule counts as none.
  EXPECT_EQ(described->expiration, sys_seconds{});
  EXPECT_TRUE(described->user_metadata.empty());
}

// The expected text is just the start of the message, so the wording that the number and date
// parsers append can change without breaking a row.
struct RefusedCase {
  const char* name;
  transport::Headers headers;
  std::string text_start;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without
// it, a failing case would be harder to recognize.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class DescribeObjectRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DescribeObjectRefuses, AHeaderThatDoesNotRead) {
  const RefusedCase& c = GetParam();
  auto described = DescribeObject(c.headers);
  ASSERT_FALSE(described);
  EXPECT_THAT(described.error().text(), ::testing::StartsWith(c.text_start));
}

// Rows about later headers carry a valid Last-Modified, since that header is required and read
// before them; without it they would fail with its message instead. The row names become test
// names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, DescribeObjectRefuses,
    ::testing::Values(
        RefusedCase{"NoLastModified", {}, "Last-Modified time format is invalid, failed with "},
        RefusedCase{"LengthNotANumber",
                    {{"Content-Length", "17x"}, {"Last-Modified", kModified}},
                    "Content-Length is not an integer, failed with "},
        RefusedCase{"ExpiresNotADate",
                    {{"Last-Modified", kModified}, {"Expires", "soon"}},
                    "'Expiry' is not in supported format: "},
        RefusedCase{"TagCountNotANumber",
                    {{"Last-Modified", kModified}, {"X-Amz-Tagging-Count", "two"}},
                    "x-amz-tagging-count is not an integer, failed with "},
        RefusedCase{"RestoreWithoutOngoingRequest",
                    {{"Last-Modified", kModified}, {"X-Amz-Restore", "expiry-date=\"x\""}},
                    "unexpected restore header"},
        RefusedCase{"RestoreOngoingNeitherTrueNorFalse",
                    {{"Last-Modified", kModified}, {"X-Amz-Restore", "ongoing-request=\"maybe\""}},
                    "invalid ongoing-request value \"maybe\""},
        RefusedCase{"RestoreExpiryNotADate",
                    {{"Last-Modified", kModified},
                     {"X-Amz-Restore", "ongoing-request=\"true\", expiry-date=\"later\""}},
                    "unable to parse later in any of the input formats: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace s3timer::objectstore
