// How durations and ratios are written for people: three significant digits in the unit that
// keeps the figure between 1 and 1000 (µs, ms, and s for anything beyond a second), and for
// scripts: plain numbers that read back to the same value.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace s3timer::report {

struct DurationUnit {
  double nanoseconds;
  std::string_view name;  // with the space before it
};
// Ascending. People's durations start at µs; chart ticks below a microsecond are in ns.
inline constexpr std::array<DurationUnit, 4> kDurationUnits = {
    {{1, " ns"}, {1e3, " µs"}, {1e6, " ms"}, {1e9, " s"}}};

// 2210000 -> "2.21 ms", 845300 -> "845 µs", 999600 -> "1.00 ms".
std::string FormatDuration(double nanoseconds);
// Three significant digits without a unit: 1.1234 -> "1.12", 0.95432 -> "0.954".
std::string FormatSignificant(double value);
// A plain decimal number for scripts, rounded to `decimals` places without trailing zeros:
// (2997604.6000000006, 3) -> "2997604.6", (1.0, 3) -> "1".
std::string FormatPlain(double value, int decimals);
// Nanoseconds for scripts: below a thousandth of a nanosecond nothing is meaningful.
inline std::string FormatNanoseconds(double ns) { return FormatPlain(ns, 3); }
inline std::string FormatRatio(double ratio) { return FormatPlain(ratio, 6); }
// A level or share as a percentage for people, to a tenth: 0.95 -> "95", 0.98333 -> "98.3".
inline std::string FormatPercent(double share) { return FormatPlain(share * 100, 1); }
// Columns a UTF-8 text takes on a terminal (one per code point; enough for our tables).
size_t DisplayWidth(std::string_view text);
// The longest start of the text that takes at most `columns` columns, by the same rule.
std::string_view TruncateToWidth(std::string_view text, size_t columns);

}  // namespace s3timer::report
