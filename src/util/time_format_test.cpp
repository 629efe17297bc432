/*
 * Checks the time texts in both directions against values built from calendar fields with
 * std::chrono, so that expected results do not depend on the code under test. Hand-picked tables
 * cover accepted and refused forms, including the exact refusal message for HTTP dates. A seeded
 * generator then feeds mutated RFC 3339 texts to both ParseRfc3339 and ParseRfc3339General, which
 * must agree on every outcome. The two helpers that build expected times differ in resolution, and
 * so in the years they can reach.
 */
#include "util/time_format.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace s3timer::util {
namespace {

using namespace std::chrono;

// Builds the expected time field by field. The sum is in nanoseconds, so the date must lie within
// NanoTime's span; the fields are added unchecked, and an hour of 24 would simply carry into the
// next day.
NanoTime At(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns = 0) {
  return NanoTime(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
                  nanoseconds(ns));
}

TEST(TimeFormatTest, WritesRequestTimes) {
  // The 999 ms are there to tell dropping from rounding: a rounded result would end in 43 seconds,
  // not 42.
  system_clock::time_point t = sys_days{year{2007} / 3 / 7} + 19h + 6min + 42s + 999ms;
  EXPECT_EQ(FormatIso8601Basic(t), "20070307T190642Z");
  EXPECT_EQ(FormatHttpDate(t), "Wed, 07 Mar 2007 19:06:42 GMT");
  EXPECT_EQ(FormatIso8601Basic(sys_days{year{2013} / 5 / 24}), "20130524T000000Z");
  // Sunday, the first day of the weekday's C encoding, and a written date that reads back.
  system_clock::time_point sunday = sys_days{year{2024} / 12 / 1} + 8h;
  EXPECT_EQ(FormatHttpDate(sunday), "Sun, 01 Dec 2024 08:00:00 GMT");
  // The round trip is exact only because this time has no fraction, which the written form would
  // lose.
  auto back = ParseHttpDate(FormatHttpDate(sunday));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sunday);
}

TEST(Rfc3339Test, ParsesZonesAndFractions) {
  struct Case {
    std::string text;
    NanoTime expected;
  };
  // An offset is subtracted to reach UTC: 15:04:05+07:00 is 08:04:05, and 00:30:00-01:30 is
  // 02:00:00. The last case lies before the epoch, where the fraction must still count forward: -1
  // s plus 0.25 s gives -0.75 s.
  const Case cases[] = {
      {"2006-01-02T15:04:05Z", At(2006, 1, 2, 15, 4, 5)},
      {"2006-01-02T15:04:05.000Z", At(2006, 1, 2, 15, 4, 5)},
      {"2024-03-09T08:07:06.5Z", At(2024, 3, 9, 8, 7, 6, 500'000'000)},
      {"2024-03-09T08:07:06.123456789Z", At(2024, 3, 9, 8, 7, 6, 123'456'789)},
      {"2024-03-09T08:07:06.1234567899Z", At(2024, 3, 9, 8, 7, 6, 123'456'789)},
      {"2006-01-02T15:04:05+07:00", At(2006, 1, 2, 8, 4, 5)},
      {"2006-01-02T00:30:00-01:30", At(2006, 1, 2, 2, 0, 0)},
      {"2024-02-29T23:59:59Z", At(2024, 2, 29, 23, 59, 59)},
      {"1969-12-31T23:59:59.25Z", At(1969, 12, 31, 23, 59, 59, 250'000'000)},
  };
  for (const Case& c : cases) {
    auto parsed = ParseRfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(Rfc3339Test, RefusesOtherForms) {
  // Most of these break one rule each, such as a lower-case letter, a missing zone or a field just
  // past its range. The year 9999 is well formed but lies beyond what NanoTime can hold.
  for (std::string text :
       {"", "2006-01-02", "2006-01-02T15:04:05", "2006-01-02 15:04:05Z", "2006-01-02t15:04:05Z",
        "2006-1-02T15:04:05Z", "2006-13-02T15:04:05Z", "2023-02-29T00:00:00Z",
        "2006-01-02T24:00:00Z", "2006-01-02T15:60:05Z", "2006-01-02T15:04:60Z",
        "2006-01-02T15:04:05.Z", "2006-01-02T15:04:05z", "2006-01-02T15:04:05+0700",
        "2006-01-02T15:04:05+24:00", "2006-01-02T15:04:05Z ", "Mon, 02 Jan 2006 15:04:05 GMT",
        "9999-12-31T23:59:59Z"}) {
    auto parsed = ParseRfc3339(text);
    EXPECT_FALSE(parsed) << text;
    if (!parsed) {
      // The message must quote the refused text; for the empty text this holds trivially, as find
      // returns 0.
      EXPECT_NE(parsed.error().text().find(text), std::string::npos);
    }
  }
}

// Times of the common form and near it: every field drawn over and past its range, the years
// around the shortcut's and NanoTime's bounds, fractions of zero to ten digits, other zones, and
// one byte in four texts changed, dropped or doubled.
std::string DrawnRfc3339(std::mt19937_64& rng) {
  const auto pick = [&rng](int low, int high) {
    return static_cast<int>(std::uniform_int_distribution<int>(low, high)(rng));
  };
  static constexpr int kYears[] = {1677, 1678, 1899, 1900, 1969, 1970, 2000, 2024,
                                   2100, 2199, 2200, 2261, 2262, 0,    9999};
  // A quarter of the texts take a year from the boundary list, whose last index is 14; a new entry
  // needs that bound raised too.
  const int year = pick(0, 3) == 0 ? kYears[pick(0, 14)] : pick(1890, 2210);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, pick(0, 13), pick(0, 32),
                pick(0, 24), pick(0, 60), pick(0, 60));
  std::string out = text;
  // Negative draws mean no fraction at all, while 0 leaves a bare dot, which must be refused.
  if (const int digits = pick(-2, 10); digits >= 0) {
    out += '.';
    for (int i = 0; i < digits; ++i) out += static_cast<char>('0' + pick(0, 9));
  }
  // Of eight draws, one gives an offset, one leaves the zone out and six give Z, so that the
  // common form dominates.
  switch (pick(0, 7)) {
    case 0:
      out += "+01:30";
      break;
    case 1:
      out += "";
      break;
    default:
      out += 'Z';
      break;
  }
  if (pick(0, 3) == 0 && !out.empty()) {
    static constexpr char kBytes[] = "0123456789-:T.Z+z /\x00";
    const size_t at = static_cast<size_t>(pick(0, static_cast<int>(out.size()) - 1));
    // The array ends with an explicit NUL and then the literal's own terminator. Subtracting 2
    // makes the explicit NUL the last index drawn, so embedded NULs are tried as well.
    const char byte = kBytes[pick(0, sizeof kBytes - 2)];
    switch (pick(0, 2)) {
      case 0:
        out[at] = byte;
        break;
      case 1:
        out.erase(at, 1);
        break;
      default:
        out.insert(at, 1, out[at]);
        break;
    }
  }
  return out;
}

// The shortcut for the common form reads every text as the general reading does: the same time,
// or the same error. RFC3339_DRAWS sets how many texts (the default is quick; a few million have
// been checked by hand).
TEST(Rfc3339Test, TheShortcutReadsAsTheGeneralReading) {
  const char* draws_env = std::getenv("RFC3339_DRAWS");
  // A count of 0, which atol also returns for text that is not a number, fails the closing checks,
  // since 0 > 0 is false.
  const long draws = draws_env != nullptr ? std::atol(draws_env) : 200'000;
  // The fixed seed makes a failure repeatable with the same build; another standard library may
  // draw different texts from it.
  std::mt19937_64 rng(20240514);
  long parsed = 0;
  for (long i = 0; i < draws; ++i) {
    const std::string text = DrawnRfc3339(rng);
    const auto fast = ParseRfc3339(text);
    const auto general = ParseRfc3339General(text);
    ASSERT_EQ(fast.has_value(), general.has_value()) << text;
    if (fast) {
      ASSERT_EQ(*fast, *general) << text;
      ++parsed;
    } else {
      // Comparing the messages too means the shortcut cannot refuse a text with wording of its
      // own.
      ASSERT_EQ(fast.error().text(), general.error().text()) << text;
    }
  }
  // Both outcomes are drawn often enough to count.
  EXPECT_GT(parsed, draws / 10);
  // With the default 200,000 draws, between 20,001 and 179,999 texts must parse. A change to the
  // generator that made nearly all texts valid or invalid would fail here.
  EXPECT_LT(parsed, draws - draws / 10);
}

// Whole-second counterpart of At, needed because the year 9999 case below would overflow
// nanoseconds.
sys_seconds Seconds(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

TEST(HttpDateTest, ParsesTheThreeForms) {
  struct Case {
    std::string text;
    sys_seconds expected;
  };
  // Two-digit years turn at 69: 69 reads as 1969, but 68 as 2068.
  const Case cases[] = {
      {"Mon, 02 Jan 2006 15:04:05 GMT", Seconds(2006, 1, 2, 15, 4, 5)},
      {"Mon, 2 Jan 2006 15:04:05 GMT", Seconds(2006, 1, 2, 15, 4, 5)},
      {"Mon,  2 Jan 2006 15:04:05 GMT", Seconds(2006, 1, 2, 15, 4, 5)},
      {"Mon, 02 Jan 06 15:04:05 GMT", Seconds(2006, 1, 2, 15, 4, 5)},
      {"Wed, 01 Jan 69 00:00:00 GMT", Seconds(1969, 1, 1, 0, 0, 0)},
      {"Wed, 31 Dec 68 23:59:59 GMT", Seconds(2068, 12, 31, 23, 59, 59)},
      {"mon, 02 JAN 2006 15:04:05 GMT", Seconds(2006, 1, 2, 15, 4, 5)},
      {"Fri, 02 Jan 2006 15:04:05 GMT", Seconds(2006, 1, 2, 15, 4, 5)},  // weekday not checked
      {"Thu, 29 Feb 2024 08:49:37 GMT", Seconds(2024, 2, 29, 8, 49, 37)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", Seconds(9999, 12, 31, 23, 59, 59)},
  };
  for (const Case& c : cases) {
    auto parsed = ParseHttpDate(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(HttpDateTest, RefusalNamesTheValueAndTheForms) {
  for (std::string text : {"", "Mon, 02 Jan 2006 15:04:05 UTC", "Mon, 02 Jan 2006 15:04:05 +0000",
                           "2006-01-02T15:04:05Z", "Monday, 02-Jan-06 15:04:05 GMT",
                           "Mon Jan  2 15:04:05 2006", "Mon, 30 Feb 2006 15:04:05 GMT",
                           "Mon, 02 Jan 2006 24:04:05 GMT", "Mon, 02 Jan 2006 15:04:05 GMT ",
                           "Mon, 02 Foo 2006 15:04:05 GMT", "Mon, 002 Jan 2006 15:04:05 GMT"}) {
    // The message is compared whole, so a change to kHttpDateLayouts carries over by itself, but
    // any change to the surrounding words must be made here too.
    auto parsed = ParseHttpDate(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text(), "unable to parse " + text + " in any of the input formats: " +
                                         std::string(kHttpDateLayouts));
  }
}

}  // namespace
}  // namespace s3timer::util
