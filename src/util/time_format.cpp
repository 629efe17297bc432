#include "util/time_format.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "util/quote.h"
#include "util/text.h"

namespace s3timer::util {

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// The fixed-width decimal field text[at, at + width), or nullopt if any byte is not a digit.
std::optional<int> FixedNumber(std::string_view text, size_t at, size_t width) {
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (!IsAsciiDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

unsigned DaysInMonth(int year, int month) {
  auto last = std::chrono::year_month_day_last(
      std::chrono::year(year),
      std::chrono::month_day_last(std::chrono::month(static_cast<unsigned>(month))));
  return static_cast<unsigned>(last.day());
}

struct CivilTime {
  int year, month, day, hour, minute, second;
};

sys_seconds ToSeconds(const CivilTime& t) {
  sys_days date = std::chrono::year(t.year) / std::chrono::month(static_cast<unsigned>(t.month)) /
                  std::chrono::day(static_cast<unsigned>(t.day));
  return sys_seconds(date) + hours(t.hour) + minutes(t.minute) + seconds(t.second);
}

// The text quoted, then the field that was out of range or the form it missed.
std::unexpected<Error> Rfc3339Error(std::string_view text, std::string_view reason) {
  return Fail("parsing time " + Quote(text) + " as RFC 3339: " + std::string(reason));
}

// The eight bytes at p with the bytes of `form` taken away bit by bit: a digit where the form has
// '0' becomes its value, a byte equal to the form's becomes 0; any other byte comes out above 9.
uint64_t Against(const char* p, const char (&form)[9]) {
  uint64_t bytes, expected;
  std::memcpy(&bytes, p, 8);
  std::memcpy(&expected, form, 8);
  return bytes ^ expected;
}

// Whether every byte of the word is at most 9. (A byte above 0x89 carries into the next, but has
// its own top bit set already.)
bool AllAtMostNine(uint64_t v) {
  return ((v | (v + 0x7676767676767676)) & 0x8080808080808080) == 0;
}

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar, by whole eras of 400
// years (the same count as chrono's, without its general conversions).
int64_t DaysFromCivil(int year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return int64_t{era} * 146097 + day_of_era - 719468;
}

// The form times of listing pages come in, "2006-01-02T15:04:05Z" in UTC with up to nine digits
// of a fraction, in the years 1900 to 2199 (far inside NanoTime's span); nullopt for any other
// text, which the general reading below takes, with its errors. Inside the timed window of every
// listing, a page's hundred times cost some 40 % less this way.
std::optional<NanoTime> ParseCommonRfc3339(std::string_view text) {
  const size_t size = text.size();
  if (size < 20 || size > 30 || text[size - 1] != 'Z') return std::nullopt;
  if constexpr (std::endian::native != std::endian::little) return std::nullopt;
  const char* t = text.data();
  // "2006-01-" and "02T15:04", each byte a digit's value or 0 where a separator belongs, and
  // ":05" by hand.
  const uint64_t date = Against(t, "0000-00-"), time = Against(t + 8, "00T00:00");
  const unsigned second_tens = static_cast<unsigned char>(t[17]) - unsigned{'0'};
  const unsigned second_ones = static_cast<unsigned char>(t[18]) - unsigned{'0'};
  if (!AllAtMostNine(date) || !AllAtMostNine(time) || (date & 0xFF0000FF00000000) != 0 ||
      (time & 0x0000FF0000FF0000) != 0 || t[16] != ':' || second_tens > 9 || second_ones > 9) {
    return std::nullopt;
  }
  // Each byte k becomes ten times itself plus byte k + 1: the two-digit fields start at bytes
  // 0, 2 and 5 of the date and 0, 3 and 6 of the time.
  const uint64_t date_pairs = date * 10 + (date >> 8), time_pairs = time * 10 + (time >> 8);
  const auto byte = [](uint64_t v, int k) { return static_cast<unsigned>((v >> (8 * k)) & 0xFF); };
  const unsigned century = byte(date_pairs, 0), year_of_century = byte(date_pairs, 2);
  const unsigned month = byte(date_pairs, 5), day = byte(time_pairs, 0);
  const unsigned hour = byte(time_pairs, 3), minute = byte(time_pairs, 6);
  const unsigned second = second_tens * 10 + second_ones;
  if (century < 19 || century > 21 || month - 1 > 11 || day == 0 || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  const int year = static_cast<int>(century * 100 + year_of_century);
  static constexpr unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > kDays[month - 1] + unsigned{month == 2 && leap}) return std::nullopt;

  int64_t fraction = 0;
  if (size > 20) {
    // A dot and one to nine digits before the Z.
    const size_t digits = size - 21;
    if (t[19] != '.' || digits == 0 || digits > 9) return std::nullopt;
    for (size_t i = 20; i < size - 1; ++i) {
      const unsigned digit = static_cast<unsigned char>(t[i]) - unsigned{'0'};
      if (digit > 9) return std::nullopt;
      fraction = fraction * 10 + digit;
    }
    static constexpr int64_t kScale[9] = {1,       10,        100,        1'000,      10'000,
                                          100'000, 1'000'000, 10'000'000, 100'000'000};
    fraction *= kScale[9 - digits];
  }
  const int64_t secs = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return NanoTime(nanoseconds(secs * 1'000'000'000 + fraction));
}

}  // namespace

Result<NanoTime> ParseRfc3339General(std::string_view text) {
  constexpr std::string_view kBadForm = "not of the form 2006-01-02T15:04:05Z07:00";
  constexpr size_t kDateTimeLength = 19;  // "2006-01-02T15:04:05"
  if (text.size() < kDateTimeLength || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':') {
    return Rfc3339Error(text, kBadForm);
  }
  auto year = FixedNumber(text, 0, 4), month = FixedNumber(text, 5, 2),
       day = FixedNumber(text, 8, 2), hour = FixedNumber(text, 11, 2),
       minute = FixedNumber(text, 14, 2), second = FixedNumber(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return Rfc3339Error(text, kBadForm);
  if (*month < 1 || *month > 12) return Rfc3339Error(text, "month out of range");
  if (*day < 1 || static_cast<unsigned>(*day) > DaysInMonth(*year, *month)) {
    return Rfc3339Error(text, "day out of range");
  }
  if (*hour > 23) return Rfc3339Error(text, "hour out of range");
  if (*minute > 59) return Rfc3339Error(text, "minute out of range");
  if (*second > 59) return Rfc3339Error(text, "second out of range");

  std::string_view rest = text.substr(kDateTimeLength);
  int64_t fraction = 0;
  if (rest.size() >= 2 && rest[0] == '.' && IsAsciiDigit(rest[1])) {
    size_t end = 1;
    int64_t scale = 100'000'000;
    for (; end < rest.size() && IsAsciiDigit(rest[end]); ++end) {
      fraction += (rest[end] - '0') * scale;
      scale /= 10;  // reaches 0 after the ninth digit, so later digits add nothing
    }
    rest.remove_prefix(end);
  }

  seconds offset{0};
  if (rest != "Z") {
    auto offset_hours = FixedNumber(rest, 1, 2), offset_minutes = FixedNumber(rest, 4, 2);
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':' || !offset_hours ||
        !offset_minutes) {
      return Rfc3339Error(text, kBadForm);
    }
    if (*offset_hours > 23 || *offset_minutes > 59) {
      return Rfc3339Error(text, "time zone offset out of range");
    }
    offset = hours(*offset_hours) + minutes(*offset_minutes);
    if (rest[0] == '-') offset = -offset;
  }

  sys_seconds utc = ToSeconds({*year, *month, *day, *hour, *minute, *second}) - offset;
  // NanoTime's own range, less a second so that adding the fraction cannot overflow.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  int64_t count = utc.time_since_epoch().count();
  if (count > kLimit || count < -kLimit) return Rfc3339Error(text, "year out of range");
  return NanoTime(std::chrono::duration_cast<nanoseconds>(utc.time_since_epoch()) +
                  nanoseconds(fraction));
}

Result<NanoTime> ParseRfc3339(std::string_view text) {
  if (const std::optional<NanoTime> common = ParseCommonRfc3339(text)) return *common;
  return ParseRfc3339General(text);
}

namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};

enum class DayForm { kOneOrTwoDigits, kSpacePadded, kTwoDigits };

struct HttpDateLayout {
  DayForm day;
  int year_digits;
};

constexpr std::array<HttpDateLayout, 3> kLayouts{{
    {DayForm::kOneOrTwoDigits, 4},
    {DayForm::kSpacePadded, 4},
    {DayForm::kTwoDigits, 2},
}};

// Reads one layout field after another from the front of the text.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : rest_(text) {}

  bool AtEnd() const { return rest_.empty(); }

  bool Literal(std::string_view literal) {
    if (!rest_.starts_with(literal)) return false;
    rest_.remove_prefix(literal.size());
    return true;
  }

  // A space of a layout stands for a run of one or more spaces.
  bool Spaces() {
    if (rest_.empty() || rest_[0] != ' ') return false;
    while (!rest_.empty() && rest_[0] == ' ') rest_.remove_prefix(1);
    return true;
  }

  // The index of the three-letter name at the front, matched without regard to case.
  template <size_t N>
  std::optional<int> Name(const std::array<std::string_view, N>& names) {
    for (size_t i = 0; i < N; ++i) {
      if (rest_.size() >= 3 && EqualsIgnoreCase(rest_.substr(0, 3), names[i])) {
        rest_.remove_prefix(3);
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }

  std::optional<int> Digits(size_t width) {
    std::optional<int> value = FixedNumber(rest_, 0, width);
    if (value) rest_.remove_prefix(width);
    return value;
  }

  // One digit, or two when a second follows.
  std::optional<int> OneOrTwoDigits() {
    if (rest_.size() >= 2 && IsAsciiDigit(rest_[1])) return Digits(2);
    return Digits(1);
  }

  void OptionalSpace() {
    if (!rest_.empty() && rest_[0] == ' ') rest_.remove_prefix(1);
  }

 private:
  std::string_view rest_;
};

std::optional<sys_seconds> ParseHttpDateAs(std::string_view text, const HttpDateLayout& layout) {
  DateReader in(text);
  if (!in.Name(kWeekdays) || !in.Literal(",") || !in.Spaces()) return std::nullopt;

  std::optional<int> day;
  switch (layout.day) {
    case DayForm::kOneOrTwoDigits:
      day = in.OneOrTwoDigits();
      break;
    case DayForm::kSpacePadded:
      in.OptionalSpace();
      day = in.OneOrTwoDigits();
      break;
    case DayForm::kTwoDigits:
      day = in.Digits(2);
      break;
  }
  if (!day || !in.Spaces()) return std::nullopt;

  std::optional<int> month = in.Name(kMonthAbbreviations);
  if (!month || !in.Spaces()) return std::nullopt;

  std::optional<int> year = in.Digits(static_cast<size_t>(layout.year_digits));
  if (!year) return std::nullopt;
  if (layout.year_digits == 2) *year += *year >= 69 ? 1900 : 2000;

  if (!in.Spaces()) return std::nullopt;
  std::optional<int> hour = in.OneOrTwoDigits();
  if (!hour || !in.Literal(":")) return std::nullopt;
  std::optional<int> minute = in.Digits(2);
  if (!minute || !in.Literal(":")) return std::nullopt;
  std::optional<int> second = in.Digits(2);
  if (!second || !in.Spaces() || !in.Literal("GMT") || !in.AtEnd()) return std::nullopt;

  int month_number = *month + 1;
  if (*day < 1 || static_cast<unsigned>(*day) > DaysInMonth(*year, month_number) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  return ToSeconds({*year, month_number, *day, *hour, *minute, *second});
}

}  // namespace

Result<sys_seconds> ParseHttpDate(std::string_view text) {
  for (const HttpDateLayout& layout : kLayouts) {
    if (std::optional<sys_seconds> time = ParseHttpDateAs(text, layout)) return *time;
  }
  return Fail("unable to parse " + std::string(text) +
              " in any of the input formats: " + std::string(kHttpDateLayouts));
}

namespace {

struct UtcTime {
  int year, month, day, hour, minute, second;
  unsigned weekday;  // 0 = Sunday
};

UtcTime SplitUtc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return {int(ymd.year()),          int(unsigned(ymd.month())), int(unsigned(ymd.day())),
          int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()),
          weekday{day}.c_encoding()};
}

char* PutDigits(char* p, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

}  // namespace

std::string FormatIso8601Basic(std::chrono::system_clock::time_point t) {
  UtcTime u = SplitUtc(t);
  std::string out(16, '\0');
  char* p = out.data();
  p = PutDigits(p, u.year, 4);
  p = PutDigits(p, u.month, 2);
  p = PutDigits(p, u.day, 2);
  *p++ = 'T';
  p = PutDigits(p, u.hour, 2);
  p = PutDigits(p, u.minute, 2);
  p = PutDigits(p, u.second, 2);
  *p = 'Z';
  return out;
}

std::string FormatHttpDate(std::chrono::system_clock::time_point t) {
  UtcTime u = SplitUtc(t);
  std::string out(29, '\0');  // "Tue, 27 Mar 2007 19:36:42 GMT"
  char* p = out.data();
  // kWeekdays starts on Monday, the C encoding of a weekday on Sunday.
  std::memcpy(p, kWeekdays[(u.weekday + 6) % 7].data(), 3);
  p += 3;
  *p++ = ',';
  *p++ = ' ';
  p = PutDigits(p, u.day, 2);
  *p++ = ' ';
  std::memcpy(p, kMonthAbbreviations[static_cast<size_t>(u.month - 1)].data(), 3);
  p += 3;
  *p++ = ' ';
  p = PutDigits(p, u.year, 4);
  *p++ = ' ';
  p = PutDigits(p, u.hour, 2);
  *p++ = ':';
  p = PutDigits(p, u.minute, 2);
  *p++ = ':';
  p = PutDigits(p, u.second, 2);
  std::memcpy(p, " GMT", 4);
  return out;
}

}  // namespace s3timer::util
