// The golden files' check, shared by the tests that pin a report's every format: the text as
// written now against the file in GOLDEN_DIR, or the file written anew when
// S3TIMER_UPDATE_GOLDEN=1 is set (then read it line by line before committing it).
//
// For tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace s3timer::report::test_support {

inline void ExpectGolden(std::string_view file, const std::string& written) {
  const std::string path = std::string(GOLDEN_DIR) + "/" + std::string(file);
  const char* update = std::getenv("S3TIMER_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::ofstream(path, std::ios::binary) << written;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream slurped;
  slurped << in.rdbuf();
  const std::string pinned = slurped.str();
  ASSERT_FALSE(pinned.empty()) << path << " is missing: S3TIMER_UPDATE_GOLDEN=1 writes it";
  if (written == pinned) return;
  // The first line that differs, rather than two pages of text.
  std::istringstream now(written);
  std::istringstream then(pinned);
  std::string now_line;
  std::string then_line;
  int line = 0;
  do {
    ++line;
    if (!std::getline(now, now_line)) now_line = "(the end)";
    if (!std::getline(then, then_line)) then_line = "(the end)";
  } while (now_line == then_line);
  ADD_FAILURE() << file << ", line " << line << ":\n  pinned:  " << then_line
                << "\n  written: " << now_line;
}

}  // namespace s3timer::report::test_support
