// Running a program for the report's tests: its standard input from a text, its standard output
// and error collected, its exit status.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace s3timer::report::test_support {

struct Finished {
  int status = -1;  // the exit status, or -1 if the program did not exit normally
  std::string out;
  std::string err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh directory of the test's own, under the system's temporary directory, removed with
// everything in it when this is destroyed. The path is empty when it could not be made.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/report-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = std::move(pattern);
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A program that has not ended after this long is stuck (on a FIFO, say) and is ended by
// SIGALRM, which counts as not exiting normally; no program these tests run takes a second.
constexpr unsigned kStuckSeconds = 60;

inline Finished RunProgram(const std::vector<std::string>& argv, const std::string& input,
                           const std::string& directory) {
  const std::string in_path = directory + "/stdin";
  const std::string out_path = directory + "/stdout";
  const std::string err_path = directory + "/stderr";
  std::ofstream(in_path, std::ios::binary) << input;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    alarm(kStuckSeconds);  // kept across execv
    execv(args[0], args.data());
    _exit(127);
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  return {WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, Slurp(out_path), Slurp(err_path)};
}

// What python3's strict parser finds wrong with `text` as `kind`: "xml" (well-formed XML 1.0)
// or "json" (JSON in UTF-8); "" when nothing.
inline std::string ParseFault(const std::string& kind, const std::string& text) {
  const TemporaryDirectory scratch;
  const std::string path = scratch.path() + "/document";
  std::ofstream(path, std::ios::binary) << text;
  const Finished parsed = RunProgram({PYTHON3, "-c",
                                      "import json, sys, xml.etree.ElementTree as tree\n"
                                      "if sys.argv[1] == 'xml': tree.parse(sys.argv[2])\n"
                                      "else: json.load(open(sys.argv[2], encoding='utf-8'))\n",
                                      kind, path},
                                     "", scratch.path());
  if (parsed.status == 0) return "";
  // The traceback's last line says what is wrong, and where.
  std::string said = parsed.err;
  while (said.ends_with('\n')) said.pop_back();
  said = said.substr(said.rfind('\n') + 1);
  return said.empty() ? "python3 did not finish" : said;
}

}  // namespace s3timer::report::test_support
