#include "driver/output.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <span>

#include "util/run_shape.h"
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

// Room for the longest timestamp: an int year of up to eleven characters and 15 more.
constexpr size_t kTimestampRoom = 32;

char* Write2(char* p, int value) {
  *p++ = static_cast<char>('0' + value / 10 % 10);
  *p++ = static_cast<char>('0' + value % 10);
  return p;
}

// Writes "YYYY/MM/DD HH:MM:SS " of the local time `now` to out and returns the bytes written. It
// allocates nothing, since the out-of-memory stop writes it too. A year of fewer than four
// characters is padded with zeros in front.
size_t WriteTimestamp(std::time_t now, std::span<char, kTimestampRoom> out) {
  std::tm tm{};
  localtime_r(&now, &tm);
  char year[16];
  char* const year_end = std::to_chars(year, year + sizeof year, tm.tm_year + 1900).ptr;
  const size_t year_size = static_cast<size_t>(year_end - year);
  char* p = out.data();
  for (size_t i = year_size; i < 4; ++i) *p++ = '0';
  p = std::copy(year, year_end, p);
  *p++ = '/';
  p = Write2(p, tm.tm_mon + 1);
  *p++ = '/';
  p = Write2(p, tm.tm_mday);
  *p++ = ' ';
  p = Write2(p, tm.tm_hour);
  *p++ = ':';
  p = Write2(p, tm.tm_min);
  *p++ = ':';
  p = Write2(p, tm.tm_sec);
  *p++ = ' ';
  return static_cast<size_t>(p - out.data());
}

}  // namespace

void WriteHeader() { WriteToStdout(util::kHeaderLine); }

void WriteSample(std::string_view label, int64_t nanoseconds) {
  std::string line(label);
  line += ',';
  util::AppendDecimal(line, nanoseconds);
  line += '\n';
  WriteToStdout(line);
}

std::string FormatFatalLine(std::string_view message, std::time_t now) {
  char stamp[kTimestampRoom];
  const size_t stamp_size = WriteTimestamp(now, stamp);
  std::string line;
  line.reserve(message.size() + stamp_size + 1);
  line.append(stamp, stamp_size);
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
  constexpr std::string_view kText = "out of memory\n";
  char line[kTimestampRoom + kText.size()];
  size_t n =
      WriteTimestamp(std::time(nullptr), std::span<char, kTimestampRoom>(line, kTimestampRoom));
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
