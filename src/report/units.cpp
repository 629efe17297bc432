#include "report/units.h"

#include <array>
#include <cmath>
#include <cstdio>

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
  struct Unit {
    double nanoseconds;
    const char* name;
  };
  static constexpr std::array<Unit, 3> kUnits = {{{1e3, " µs"}, {1e6, " ms"}, {1e9, " s"}}};
  for (size_t i = 0; i < kUnits.size(); ++i) {
    const Rounded r = RoundSignificant(nanoseconds / kUnits[i].nanoseconds);
    if (std::fabs(r.value) < 1000 || i + 1 == kUnits.size()) {
      return Fixed(r.value, r.decimals) + kUnits[i].name;
    }
  }
  return {};
}

std::string FormatSignificant(double value) {
  const Rounded r = RoundSignificant(value);
  return Fixed(r.value, r.decimals);
}

std::string FormatPlain(double value, int decimals) {
  std::string text = Fixed(value, decimals);
  if (text.find('.') != std::string::npos) {
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

}  // namespace s3timer::report
