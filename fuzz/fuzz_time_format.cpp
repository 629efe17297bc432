// The time texts of answers: RFC 3339 times (listing pages, bucket lists) and HTTP dates (the
// Date, Expires and Last-Modified headers). A time read must come out of its own canonical
// form again as the same instant.
#include <chrono>
#include <cstdio>
#include <string>

#include "fuzz_check.h"
#include "util/time_format.h"

using namespace s3timer;
using namespace std::chrono;

namespace {

// Split by hand: near the ends of the span, chrono's own arithmetic on the nanosecond count
// would overflow.
std::string Rfc3339(util::NanoTime t) {
  // Integer division truncates toward zero, so a time before 1970 can leave a negative remainder.
  // Borrowing one second brings nanos into 0..999999999: a count of -1 gives 0 and -1, then secs
  // -1 and nanos 999999999, which prints as 1969-12-31T23:59:59.999999999Z.
  int64_t secs = t.time_since_epoch().count() / 1'000'000'000;
  int64_t nanos = t.time_since_epoch().count() % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  const sys_seconds whole{seconds(secs)};
  // Rounding down, not toward zero, keeps the time of day within 0..86399 seconds before 1970 too:
  // second -1 falls on day -1 at 23:59:59.
  const auto day = floor<days>(whole);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{whole - day};
  char out[64];
  // All nine fraction digits are written, since dropping any would make the instant read back
  // differ.
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%09lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()), static_cast<long long>(nanos));
  return out;
}

std::string HttpDate(sys_seconds t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{t - day};
  char out[64];
  // c_encoding() counts from 0 for Sunday, which fixes the order of kDays; months count from 1,
  // hence the - 1.
  std::snprintf(out, sizeof out, "%s, %02u %s %04d %02lld:%02lld:%02lld GMT",
                kDays[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  if (const auto t = util::ParseRfc3339(text)) {
    const std::string again = Rfc3339(*t);
    const auto back = util::ParseRfc3339(again);
    // Instants are compared, not texts, so the input may be spelled differently from the canonical
    // form.
    FUZZ_CHECK(back && *back == *t, "read as " + again);
  } else {
    FUZZ_CHECK(!t.error().text().empty(), "an error without a text");
  }

  if (const auto t = util::ParseHttpDate(text)) {
    const std::string again = HttpDate(*t);
    const auto back = util::ParseHttpDate(again);
    FUZZ_CHECK(back && *back == *t, "read as " + again);
  } else {
    // The whole message is compared, with the input repeated in it byte for byte; text is copied
    // by its length, so a NUL byte does not cut it short.
    FUZZ_CHECK(t.error().text() ==
                   "unable to parse " + std::string(text) +
                       " in any of the input formats: " + std::string(util::kHttpDateLayouts),
               t.error().text());
  }
  return 0;
}
