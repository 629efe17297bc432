#include "driver/output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include <cstdlib>
#include <ctime>

namespace s3timer::driver {
namespace {

// Seconds since the epoch of a broken-down time in the zone named by TZ.
std::time_t LocalTime(const char* zone, int y, int mo, int d, int h, int mi, int s) {
  setenv("TZ", zone, 1);
  tzset();
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(FatalLine, StampsLocalTimeOfTheZoneAndEndsWithOneLineFeed) {
  const std::time_t t = LocalTime("Europe/Berlin", 2027, 2, 3, 9, 5, 7);
  EXPECT_EQ(FormatFatalLine("failed putObject: x", t), "2027/02/03 09:05:07 failed putObject: x\n");
  // The same instant reads differently in another zone.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatFatalLine("m", t), "2027/02/03 08:05:07 m\n");

  struct {
    const char* message;
    const char* line;
  } cases[] = {
      {"", "2027/02/03 08:05:07 \n"},
      {"ends\n", "2027/02/03 08:05:07 ends\n"},
      {"two\nlines", "2027/02/03 08:05:07 two\nlines\n"},
      // What a server says cannot drive the terminal; tabs stay.
      {"a\x1b[2Jb\x07"
       "c\rd\x7f\te",
       "2027/02/03 08:05:07 a\\x1b[2Jb\\x07c\\x0dd\\x7f\te\n"},
      {"caf\xc3\xa9", "2027/02/03 08:05:07 caf\xc3\xa9\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFatalLine(c.message, t), c.line);

  // The year has four digits at least and as many more as it needs.
  EXPECT_EQ(FormatFatalLine("m", LocalTime("UTC", 999, 1, 2, 3, 4, 5)), "0999/01/02 03:04:05 m\n");
  EXPECT_EQ(FormatFatalLine("m", LocalTime("UTC", 12345, 11, 12, 13, 14, 15)),
            "12345/11/12 13:14:15 m\n");
  // Every field's tens digit its own, not only 0 and 1.
  EXPECT_EQ(FormatFatalLine("m", LocalTime("UTC", 2031, 10, 21, 20, 39, 58)),
            "2031/10/21 20:39:58 m\n");
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace s3timer::driver

namespace s3timer::driver {
namespace {

TEST(FatalLineDeathTest, AFailedAllocationIsTheFatalStopWithItsOwnLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends an impossible allocation itself, before the new-handler";
#endif
  EXPECT_EXIT(
      {
        std::set_new_handler(&OutOfMemoryStop);
        // More than any machine has: the allocation fails, whatever the overcommit setting.
        volatile size_t huge = SIZE_MAX / 4;
        char* p = new char[huge];
        p[0] = 1;
      },
      ::testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} out of memory\n$");
}

// An exception that nothing caught: its own words, or, for a failed allocation, the out-of-memory
// line.
TEST(FatalLineDeathTest, AnExceptionNothingCaughtIsTheFatalStop) {
  const struct {
    void (*thrower)();
    const char* line;
  } cases[] = {
      // Out of a noexcept function the exception goes straight to the terminate handler.
      {[]() noexcept { (void)std::string().at(1); },
       "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} internal error: .*basic_string"},
      {[]() noexcept { std::rethrow_exception(std::make_exception_ptr(std::bad_alloc())); },
       "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} out of memory\n$"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          std::set_terminate(&UncaughtFailureStop);
          c.thrower();
        },
        ::testing::ExitedWithCode(1), c.line);
  }
}

}  // namespace
}  // namespace s3timer::driver
