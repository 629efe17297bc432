#include "report/units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

namespace s3timer::report {

namespace {

struct Rounded {
  double value;
  int decimals;
};

// Rounds to three significant digits and says how many decimals show them. Rounding first
// matters where it carries into the next decade (9.996 is "10.0", not "10.00").
Rounded RoundSignificant(double value) {
  if (value == 0 || !std::isfinite(value)) return {value, 2};
  int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  const double scale = std::pow(10.0, exponent - 2);
  const double rounded = std::round(value / scale) * scale;
  if (std::fabs(rounded) >= std::pow(10.0, exponent + 1)) ++exponent;
  return {rounded, std::max(0, 2 - exponent)};
}

std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace

std::string FormatDuration(double nanoseconds) {
  // From µs up: "0.500 µs" reads better in a table than "500 ns" beside "2.21 ms".
  const std::span<const DurationUnit> units = std::span(kDurationUnits).subspan(1);
  for (size_t i = 0; i < units.size(); ++i) {
    const Rounded r = RoundSignificant(nanoseconds / units[i].nanoseconds);
    if (std::fabs(r.value) < 1000 || i + 1 == units.size()) {
      return Fixed(r.value, r.decimals) + std::string(units[i].name);
    }
  }
  return {};
}

std::string FormatSignificant(double value) {
  const Rounded r = RoundSignificant(value);
  return Fixed(r.value, r.decimals);
}

std::string FormatPlain(double value, int decimals) {
  // Trimmed in the buffer: the chart writes thousands of these.
  char buffer[64];
  const int written = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string_view text(buffer,
                        std::min(static_cast<size_t>(std::max(written, 0)), sizeof buffer - 1));
  if (text.find('.') != std::string_view::npos) {
    while (text.ends_with('0')) text.remove_suffix(1);
    if (text.ends_with('.')) text.remove_suffix(1);
  }
  if (text == "-0") text = "0";
  return std::string(text);
}

namespace {

// A code point takes a column; its UTF-8 continuation bytes take none.
bool StartsColumn(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

size_t DisplayWidth(std::string_view text) {
  return static_cast<size_t>(std::ranges::count_if(text, StartsColumn));
}

std::string_view TruncateToWidth(std::string_view text, size_t columns) {
  size_t width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (StartsColumn(text[i]) && ++width > columns) return text.substr(0, i);
  }
  return text;
}

}  // namespace s3timer::report
