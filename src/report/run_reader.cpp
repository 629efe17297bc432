/*
 * Turns a stream of bytes into checked samples and stops at the first line that breaks the format
 * or the phase order. ReadRunFile passes blocks to Feed, which cuts them into lines; TakeLine
 * parses a line, asks CheckOrder whether its row may come next, and appends the value to its
 * phase. Finish comes last, since the sorted samples are built there. Errors count lines through
 * line_number_, which moves on when a line's line feed has arrived, so a fault in an unfinished
 * line is reported at the counter plus one.
 */
#include "report/run_reader.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "report/input_file.h"
#include "util/quote.h"
#include "util/text.h"

namespace s3timer::report {

namespace {

// "listbuckets, putobject, listobjects, getobject or removeobject"
std::string LabelList(std::string_view last_joint) {
  std::string text;
  for (Operation op : kPhaseOrder) {
    if (!text.empty()) text += op == kPhaseOrder.back() ? last_joint : ", ";
    text += Label(op);
  }
  return text;
}
std::string KnownLabels() { return LabelList(" or "); }
std::string PhaseList() { return LabelList(", "); }

// The ellipsis stands outside the closing quote, so it cannot be taken for part of the input.
std::string ShownLine(std::string_view line) {
  // A long line of garbage would drown the message; its start is enough to recognise it.
  constexpr size_t kShown = 60;
  if (line.size() <= kShown) return util::Quote(line);
  return util::Quote(line.substr(0, kShown)) + "…";
}

}  // namespace

RunReader::RunReader(std::string name, RowObserver observer) : observer_(std::move(observer)) {
  run_.name = std::move(name);
}

std::unexpected<Error> RunReader::Fault(int64_t line, std::string_view what) const {
  std::string text = run_.name;
  text += ':';
  text += std::to_string(line);
  text += ": ";
  text += what;
  return Fail(std::move(text));
}

Status RunReader::Feed(std::string_view bytes) {
  // A failed reader swallows further bytes without a second error; a caller that missed the first
  // one still gets an error from Finish.
  if (failed_) return {};
  while (!bytes.empty()) {
    // Without a line feed, end is npos, the largest size_t, so the min below counts all the
    // remaining bytes. With 250 bytes pending and 10 more before the line feed, the sum 260
    // exceeds 256 and the line is refused.
    const size_t end = bytes.find('\n');
    // Checked before the line is kept or read, whether or not its line feed has come: the
    // limit bounds what is kept of a line, and a line is judged by the same length either way.
    if (pending_.size() + std::min(end, bytes.size()) > kMaxLineLength) {
      failed_ = true;
      return Fault(line_number_ + 1, "the line is longer than " + std::to_string(kMaxLineLength) +
                                         " bytes: this is not s3timer's output");
    }
    if (end == std::string_view::npos) {
      pending_.append(bytes);
      return {};
    }
    Status taken;
    // A line that lies whole in this chunk is parsed in place, without a copy.
    if (pending_.empty()) {
      taken = TakeLine(bytes.substr(0, end));
    } else {
      pending_.append(bytes.substr(0, end));
      // The view passed here points into pending_, so pending_ may be cleared only after TakeLine
      // returns.
      taken = TakeLine(pending_);
      pending_.clear();
    }
    if (!taken) {
      failed_ = true;
      return taken;
    }
    bytes.remove_prefix(end + 1);
  }
  return {};
}

Status RunReader::TakeLine(std::string_view line) {
  // Counted before any check, so that the faults below name this very line.
  ++line_number_;
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line_number_ == 1) {
    if (line != kHeader) {
      return Fault(
          1, "the header line must be \"" + std::string(kHeader) + "\", found " + ShownLine(line));
    }
    return {};
  }
  // Splits at the first comma; a further comma stays in the number and fails the digit check.
  const size_t comma = line.find(',');
  if (comma == std::string_view::npos) {
    return Fault(line_number_, "expected a row \"label,nanoseconds\", found " + ShownLine(line));
  }
  const std::string_view label = line.substr(0, comma);
  const std::string_view number = line.substr(comma + 1);
  const std::optional<Operation> op = OperationFromLabel(label);
  if (!op) {
    if (line == kHeader) return Fault(line_number_, "a second header line: were two files joined?");
    return Fault(line_number_,
                 "unknown operation " + ShownLine(label) + " (expected " + KnownLabels() + ")");
  }
  // Must come before std::from_chars, which would accept "-5" and would read "1.5" as 1 without an
  // error.
  if (!util::AllAsciiDigits(number)) {
    return Fault(line_number_,
                 "the nanoseconds must be a positive integer, found " + ShownLine(number));
  }
  // Digits alone can only fail to parse by being too large. (std::from_chars rather than
  // util::ParseInt64: its result carries an error text, which costs a million-row file a few
  // per cent of its reading.)
  int64_t value = 0;
  if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc{}) {
    return Fault(line_number_, "the nanoseconds " + ShownLine(number) + " are too large");
  }
  if (value == 0) {
    return Fault(line_number_, "the nanoseconds must be a positive integer, found \"0\"");
  }
  // Must run before phase_ and the samples change: it judges the new row against the previous
  // row's phase and the calls stored so far.
  if (Status ordered = CheckOrder(*op); !ordered) return ordered;
  phase_ = PhaseIndex(*op);
  OperationSamples& samples = run_.operations[phase_];
  // Tested before the append, while an empty vector still marks the phase's first call.
  if (samples.in_order.empty()) samples.first = value;
  samples.in_order.push_back(value);
  if (observer_) observer_(*op, value);
  return {};
}

// Accepts a row of the current phase while that has room, or of the next phase once the current
// one is full. It changes nothing; TakeLine records the accepted row.
Status RunReader::CheckOrder(Operation op) const {
  const int next = PhaseIndex(op);
  if (phase_ < 0) {
    if (next == 0) return {};
    return Fault(line_number_, "the first row is " + std::string(Label(op)) +
                                   ", but s3timer's first phase is " +
                                   std::string(Label(kPhaseOrder[0])));
  }
  const Operation current = kPhaseOrder[phase_];
  // Excludes the row being judged: at 99 one more call of the phase is accepted as the hundredth,
  // at 100 it is refused.
  const int64_t calls = static_cast<int64_t>(run_.operations[phase_].in_order.size());
  if (next == phase_) {
    if (calls < kCallsPerPhase) return {};
    return Fault(line_number_, "more than " + std::to_string(kCallsPerPhase) + " " +
                                   std::string(Label(op)) + " calls: s3timer makes " +
                                   std::to_string(kCallsPerPhase) + " calls per phase");
  }
  if (next == phase_ + 1) {
    if (calls == kCallsPerPhase) return {};
    return Fault(line_number_, std::string(Label(op)) + " after only " + std::to_string(calls) +
                                   " " + std::string(Label(current)) + " calls: s3timer starts " +
                                   std::string(Label(op)) + " only after the " +
                                   std::to_string(kCallsPerPhase) + "th " +
                                   std::string(Label(current)) + " call succeeded");
  }
  // Reached when the row skips a phase or goes back to an earlier one.
  return Fault(line_number_, std::string(Label(op)) + " after " + std::string(Label(current)) +
                                 ": s3timer writes the phases in the order " + PhaseList());
}

Result<RunSamples> RunReader::Finish() && {
  if (failed_) return Fault(line_number_, "the input was bad");
  if (!pending_.empty()) {
    return Fault(line_number_ + 1,
                 "the last line has no line feed: the input was cut off in the middle of a row");
  }
  // Checked after pending_, so a header without its line feed is reported as cut off rather than
  // as empty input.
  if (line_number_ == 0) {
    return Fault(1,
                 "the input is empty: expected the header line \"" + std::string(kHeader) + "\"");
  }
  for (OperationSamples& samples : run_.operations) {
    // Sorts a copy, because in_order must keep the order of arrival.
    samples.sorted = samples.in_order;
    std::ranges::sort(samples.sorted);
  }
  return std::move(run_);
}

Result<RunSamples> ReadRunFile(const std::string& path) {
  const bool standard_input = path == "-";
  const std::string name =
      standard_input ? std::string(kStandardInputName) : util::DisplayName(path);
  int fd = STDIN_FILENO;
  if (!standard_input) {
    const std::expected<int, OpenFailure> opened = OpenRegularFile(path);
    if (!opened) return Fail(name + ": " + opened.error().what);
    fd = *opened;
  }
  RunReader reader(name);
  char buffer[1 << 16];
  Status status;
  // Ends at the end of the input, at a read error, or when Feed refuses a line; all three lead to
  // the close below, so an opened file is not leaked.
  while (status) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any byte came; nothing is lost by trying again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      status = Fail(name + ":" + std::to_string(reader.lines() + 1) +
                    ": cannot read: " + std::strerror(errno));
      break;
    }
    if (got == 0) break;
    status = reader.Feed(std::string_view(buffer, static_cast<size_t>(got)));
  }
  // The time the file was last written tells when the run ended, which is how the report sees
  // whether two sides were measured one after the other.
  std::optional<int64_t> modified_ns;
  // Asks the open descriptor rather than the path, so the time belongs to the file that was read
  // even if the path now names another. This has to precede the close.
  if (struct stat info{}; !standard_input && fstat(fd, &info) == 0) {
    modified_ns = int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
  }
  if (!standard_input) close(fd);
  // Returned before Finish is called, which would replace the precise error with its general one.
  if (!status) return std::unexpected(status.error());
  Result<RunSamples> run = std::move(reader).Finish();
  if (run) run->modified_ns = modified_ns;
  return run;
}

}  // namespace s3timer::report
