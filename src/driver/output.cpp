#include "driver/output.h"

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>

#include "util/text.h"

namespace s3timer::driver {

namespace {

constexpr std::string_view kSampleWriteFailed = "failed writing samples to standard output: ";

// A closed pipe on stdout or stderr ends the process by SIGPIPE with the default action. The
// process ignores the signal (network writes must not raise it), so restore it and raise it.
[[noreturn]] void DieOfBrokenPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGPIPE);
  _exit(1);  // not reached: the default action ends the process
}

// Hands all of `data` to the descriptor; returns 0 or the errno of the failed write.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) DieOfBrokenPipe();
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void WriteToStdout(std::string_view line) {
  if (int err = WriteAll(STDOUT_FILENO, line); err != 0) {
    FatalStop(kSampleWriteFailed, Error::Plain(std::strerror(err)));
  }
}

void Append2(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

void WriteHeader() { WriteToStdout(kHeaderLine); }

void WriteSample(std::string_view label, int64_t nanoseconds) {
  std::string line(label);
  line += ',';
  util::AppendDecimal(line, nanoseconds);
  line += '\n';
  WriteToStdout(line);
}

std::string FormatFatalLine(std::string_view message, std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string line;
  line.reserve(message.size() + 24);
  int year = tm.tm_year + 1900;
  std::string y = util::Decimal(year);
  if (y.size() < 4) y.insert(0, 4 - y.size(), '0');
  line += y;
  line += '/';
  Append2(line, tm.tm_mon + 1);
  line += '/';
  Append2(line, tm.tm_mday);
  line += ' ';
  Append2(line, tm.tm_hour);
  line += ':';
  Append2(line, tm.tm_min);
  line += ':';
  Append2(line, tm.tm_sec);
  line += ' ';
  // A server's words reach the terminal here: control bytes (escape, bell, carriage return...)
  // are shown as \xNN so that no answer can rewrite the user's screen. Tab and line feed stay,
  // since a message may span lines.
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f) {
      line += "\\x";
      line += util::kLowerHexDigits[byte >> 4];
      line += util::kLowerHexDigits[byte & 0xf];
    } else {
      line += c;
    }
  }
  if (message.empty() || message.back() != '\n') line += '\n';
  return line;
}

void FatalStop(std::string_view prefix, const Error& error) {
  std::string message(prefix);
  message += error.text();
  tzset();
  std::string line = FormatFatalLine(message, std::time(nullptr));
  WriteAll(STDERR_FILENO, line);  // a failure here has nowhere to be reported
  _exit(1);
}

void OutOfMemoryStop() {
  // Nothing may be allocated here: this runs when an allocation has just failed. The line is
  // made in a buffer on the stack.
  char line[64];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  size_t n = std::strftime(line, sizeof line, "%Y/%m/%d %H:%M:%S ", &tm);
  constexpr std::string_view kText = "out of memory\n";
  std::memcpy(line + n, kText.data(), kText.size());
  n += kText.size();
  WriteAll(STDERR_FILENO, std::string_view(line, n));
  _exit(1);
}

void UncaughtFailureStop() {
  std::string what = "internal error";
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      OutOfMemoryStop();
    } catch (const std::exception& e) {
      what += ": ";
      what += e.what();
    } catch (...) {
    }
  }
  FatalStop("", Error::Plain(std::move(what)));
}

void AbnormalEnd(std::string_view report) {
  std::string line(report);
  if (line.empty() || line.back() != '\n') line += '\n';
  WriteAll(STDERR_FILENO, line);
  _exit(2);
}

}  // namespace s3timer::driver
