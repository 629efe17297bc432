// A temporary directory for a test's files, made fresh under the test framework's temporary
// directory and removed with everything in it when this is destroyed.
#pragma once

#include <string>
#include <string_view>

namespace s3timer::test_support {

class TempDir {
 public:
  // The directory is named `prefix` and six random characters. A failure to make it is a test
  // failure, and path() is then empty.
  explicit TempDir(std::string_view prefix = "s3timer-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace s3timer::test_support
