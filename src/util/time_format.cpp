#include "util/time_format.h"

#include <array>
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The fixed-width decimal field text[at, at + width), or nullopt if any byte is not a digit.
std::optional<int> FixedNumber(std::string_view text, size_t at, size_t width) {
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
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

}  // namespace

Result<NanoTime> ParseRfc3339(std::string_view text) {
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
  if (rest.size() >= 2 && rest[0] == '.' && IsDigit(rest[1])) {
    size_t end = 1;
    int64_t scale = 100'000'000;
    for (; end < rest.size() && IsDigit(rest[end]); ++end) {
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

namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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
    if (rest_.size() >= 2 && IsDigit(rest_[1])) return Digits(2);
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

  std::optional<int> month = in.Name(kMonths);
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
  std::memcpy(p, kMonths[static_cast<size_t>(u.month - 1)].data(), 3);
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
