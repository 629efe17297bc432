// What the fuzz targets share: a check that stops the run with its reason, so that a property
// broken on some input is reported like a crash, and the small input helpers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace s3timer::fuzz {

[[noreturn]] inline void Failed(const char* condition, const std::string& detail, const char* file,
                                int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, condition, detail.c_str());
  std::abort();
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits at every '\n'; the pieces keep no line ends.
inline std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

// A small deterministic generator: the fuzzer steers it through its seed byte, so that the cuts
// it makes are part of the input and a crash replays exactly.
class Cuts {
 public:
  explicit Cuts(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 1..limit, most often small: servers' pieces are usually whole, rarely byte by byte.
  size_t Size(size_t limit) {
    const uint64_t r = Next();
    switch (r % 4) {
      case 0:
        return 1 + (r >> 8) % 4;
      case 1:
        return 1 + (r >> 8) % 64;
      default:
        return 1 + (r >> 8) % limit;
    }
  }

 private:
  uint64_t state_;
};

}  // namespace s3timer::fuzz

#define FUZZ_CHECK(condition, detail)                                                    \
  do {                                                                                   \
    if (!(condition)) ::s3timer::fuzz::Failed(#condition, (detail), __FILE__, __LINE__); \
  } while (0)
