/*
 * Reads the small record a benchmark client leaves beside its samples, and works out from the
 * records of a fleet how well its clients ran together. Text from disk is checked field by field
 * before a ClientRecord exists, so the timing code can rely on start, first row, last row and end
 * lying in that order. Timing then turns each client into a stretch of nanoseconds since the
 * epoch, measures the spread and common overlap of the stretches, and last names the clients that
 * lag and the likely cause. A missing record is an ordinary outcome, while a malformed one is an
 * error that carries file and line. Exit statuses and the last line of standard error are turned
 * into text for the report here too.
 */
#include "report/client_record.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "report/input_file.h"
#include "util/quote.h"
#include "util/text.h"

namespace s3timer::report {

namespace {

// A record is two short lines; anything much longer is not one.
constexpr size_t kMaxRecordBytes = 4096;
// How much of the end of a client's standard error is read for its fatal line.
constexpr size_t kMaxFatalTail = 4096;

// Accepts plain decimal digits and nothing else: a sign, a space or an empty text gives nullopt,
// and so does a number beyond int64_t, which from_chars reports as out of range. A value that
// comes back is therefore never negative, and callers check only the bounds that remain.
std::optional<int64_t> Integer(std::string_view text) {
  int64_t value = 0;
  if (!util::AllAsciiDigits(text)) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "1797890366.722601830" or "1797890366" as nanoseconds since the epoch.
std::optional<int64_t> EpochNanoseconds(std::string_view text) {
  const size_t dot = text.find('.');
  // Without a dot, substr(0, npos) is the whole text, so whole seconds take the same path.
  const std::optional<int64_t> seconds = Integer(text.substr(0, dot));
  // INT64_MAX / 1'000'000'000 is 9223372036. Stopping one second below it leaves room for any
  // fraction, so the sum at the end cannot overflow.
  if (!seconds || *seconds > INT64_MAX / 1'000'000'000 - 1) return std::nullopt;
  int64_t fraction = 0;
  if (dot != std::string_view::npos) {
    const std::string_view digits = text.substr(dot + 1);
    if (digits.size() > 9 || !util::AllAsciiDigits(digits)) return std::nullopt;
    fraction = *Integer(digits);
    // The digits count from the left of the fraction, so short ones are scaled up to nine places:
    // ".5" is read as 5 and becomes 500000000 ns.
    for (size_t i = digits.size(); i < 9; ++i) fraction *= 10;
  }
  return *seconds * 1'000'000'000 + fraction;
}

// Splits at every comma, with no quoting, and keeps empty fields: "a,,b" gives three, and an empty
// line gives one empty field. The views point into the caller's text and are valid only as long as
// it is.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t comma; (comma = line.find(',')) != std::string_view::npos;) {
    fields.push_back(line.substr(0, comma));
    line.remove_prefix(comma + 1);
  }
  fields.push_back(line);
  return fields;
}

// Tests ASCII ranges directly, so the locale has no say. A comma is not among these bytes, which
// keeps a written host within one field.
bool PlainHostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || util::IsAsciiDigit(c) || c == '-' ||
         c == '.' || c == '_';
}

// A fleet's name as the launchers make it, from a job's id, a time and a process id.
constexpr size_t kMaxFleetName = 128;
constexpr int64_t kMaxFleetSize = 1'000'000'000;
bool FleetNameByte(char c) { return PlainHostByte(c) || c == ':'; }

// Upper-case digits are refused, so \x2c passes in a host and \x2C does not.
bool LowerHexDigit(char c) { return util::IsAsciiDigit(c) || (c >= 'a' && c <= 'f'); }

// The host as s3timer-client writes it: the plain bytes as they are, every other byte as \xNN
// with two lower-case hex digits. So the field holds nothing that could end a line or drive a
// terminal, and the report shows it as it stands.
bool WrittenHost(std::string_view host) {
  // An empty host is refused here, as the loop below would accept it without looking at a byte.
  if (host.empty()) return false;
  for (size_t i = 0; i < host.size();) {
    if (PlainHostByte(host[i])) {
      ++i;
    } else if (host.substr(i, 2) == "\\x" && i + 4 <= host.size() && LowerHexDigit(host[i + 2]) &&
               LowerHexDigit(host[i + 3])) {
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// The index a client's samples carry in their file's name (7 for out/run-0007.csv, as
// s3timer-client names them), as decimal digits without leading zeros; nullopt for a name of
// another form.
std::optional<std::string> IndexDigitsInName(std::string_view run_path) {
  // For a path without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is
  // the name.
  std::string_view name = run_path.substr(run_path.rfind('/') + 1);
  if (!name.starts_with("run-") || !name.ends_with(".csv")) return std::nullopt;
  // The 8 characters taken off are "run-" and ".csv". The two cannot share a character, so a name
  // that passed the test above has at least 8 and the subtraction cannot wrap.
  std::string_view digits = name.substr(4, name.size() - 8);
  if (!util::AllAsciiDigits(digits)) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Kept as text, not as a number, so that digits too many for int64_t still compare as different
  // from a record's index.
  return std::string(digits);
}

}  // namespace

// Swaps the ending, as out/run-0007.csv to out/run-0007.client. A path with another ending gives
// an empty string, which ReadClientRecord takes as having no record.
std::string ClientRecordPath(std::string_view run_path) {
  if (!run_path.ends_with(".csv")) return "";
  return std::string(run_path.substr(0, run_path.size() - 4)) + ".client";
}

// Finds columns by the header's names, not by position, so they may come in any order and unknown
// ones are skipped. The first five names in kNames are required, the rest optional. The checks run
// from header to row shape to single values, and the first that fails ends the parse with
// "name:line: reason".
Result<ClientRecord> ParseClientRecord(std::string_view text, std::string_view name) {
  const auto fault = [&](int line, std::string_view what) {
    return Fail(std::string(name) + ":" + std::to_string(line) + ": " + std::string(what));
  };
  const size_t first_end = text.find('\n');
  const std::vector<std::string_view> header = Fields(text.substr(0, first_end));
  // Where each known field stands in the row; npos for one the header does not name.
  enum Field { kIndex, kHost, kStart, kEnd, kExit, kFleet, kClients, kFirstRow, kLastRow, kCount };
  // The order must match the Field enum, since a name's position here is used as its Field value.
  // Required fields must stay ahead of kFleet, because the test for missing ones stops there.
  constexpr std::array<std::string_view, kCount> kNames = {
      "index", "host", "start", "end", "exit", "fleet", "clients", "first_row", "last_row"};
  std::array<size_t, kCount> at;
  at.fill(std::string_view::npos);
  for (size_t i = 0; i < header.size(); ++i) {
    const auto known = std::ranges::find(kNames, header[i]);
    if (known == kNames.end()) continue;
    size_t& slot = at[static_cast<size_t>(known - kNames.begin())];
    if (slot != std::string_view::npos) {
      return fault(1, "the field " + std::string(header[i]) + " is named twice");
    }
    slot = i;
  }
  if (std::any_of(at.begin(), at.begin() + kFleet,
                  [](size_t i) { return i == std::string_view::npos; })) {
    return fault(1, "expected a header line naming index, host, start, end and exit, as \"" +
                        std::string(kClientRecordHeader) + "\"");
  }
  std::string_view row = first_end == std::string_view::npos ? "" : text.substr(first_end + 1);
  // Only one final newline is forgiven. A second one stays in the row and is refused below as a
  // further line.
  if (row.ends_with('\n')) row.remove_suffix(1);
  if (row.empty()) return fault(2, "the client's row is missing");
  if (row.find('\n') != std::string_view::npos) return fault(3, "a record has one row");
  const std::vector<std::string_view> fields = Fields(row);
  // With as many fields as header names, every position stored in `at` is valid for `fields`,
  // which the lookup below depends on.
  if (fields.size() != header.size()) {
    return fault(2, "expected " + std::to_string(header.size()) + " fields, as the header names");
  }
  // An optional field that the header lacks reads as empty, so absent and left blank mean the same
  // from here on.
  const auto field = [&](Field f) {
    return at[f] == std::string_view::npos ? std::string_view() : fields[at[f]];
  };
  const std::optional<int64_t> index = Integer(field(kIndex));
  const std::optional<int64_t> start = EpochNanoseconds(field(kStart));
  const std::optional<int64_t> end = EpochNanoseconds(field(kEnd));
  const std::optional<int64_t> exit_status = Integer(field(kExit));
  if (!index) return fault(2, "the index is not a number");
  if (!WrittenHost(field(kHost))) return fault(2, "the host is not a host name");
  if (!start || !end) return fault(2, "the start and end must be seconds since the epoch");
  if (*end < *start) return fault(2, "the client ended before it started");
  // Integer yields no negative number, so only the upper bound needs a test, and the later cast to
  // int cannot lose anything.
  if (!exit_status || *exit_status > 255) return fault(2, "the exit status is not 0 to 255");
  ClientRecord record{.index = *index,
                      .host = std::string(field(kHost)),
                      .start_ns = *start,
                      .end_ns = *end,
                      .exit_status = static_cast<int>(*exit_status)};

  if (const std::string_view fleet = field(kFleet); !fleet.empty()) {
    if (fleet.size() > kMaxFleetName || !std::ranges::all_of(fleet, FleetNameByte)) {
      return fault(2, "the fleet's name is not 1 to 128 of the characters A-Z a-z 0-9 . _ : -");
    }
    record.fleet = std::string(fleet);
  }
  if (const std::string_view size = field(kClients); !size.empty()) {
    const std::optional<int64_t> clients = Integer(size);
    if (!clients || *clients < 1 || *clients > kMaxFleetSize) {
      return fault(2, "the fleet's number of clients is not 1 to 1000000000");
    }
    record.fleet_size = clients;
  }
  const std::string_view first_row = field(kFirstRow), last_row = field(kLastRow);
  // One filled field is enough to demand both: the empty one parses to nullopt and is refused. So
  // a parsed record has either both row times or neither, and TimeFleet counts on that when it
  // tests the first alone.
  if (!first_row.empty() || !last_row.empty()) {
    record.first_row_ns = EpochNanoseconds(first_row);
    record.last_row_ns = EpochNanoseconds(last_row);
    if (!record.first_row_ns || !record.last_row_ns) {
      return fault(2,
                   "the first and last rows must both be seconds since the epoch, or both empty");
    }
    // With first not after last, these two outer comparisons place both rows between start and
    // end.
    if (*record.first_row_ns > *record.last_row_ns || *record.first_row_ns < *start ||
        *record.last_row_ns > *end) {
      return fault(2, "the first and last rows must lie in order between the start and end");
    }
  }
  return record;
}

Result<std::optional<ClientRecord>> ReadClientRecord(std::string_view run_path) {
  const std::string path = ClientRecordPath(run_path);
  if (path.empty()) return std::nullopt;
  const std::string name = util::DisplayName(path);
  const std::expected<int, OpenFailure> opened = OpenRegularFile(path);
  // Only a file that does not exist counts as no record. Any other failure to open is reported, so
  // that a record which is there but unreadable does not pass for a missing one.
  if (!opened && opened.error().error == ENOENT) return std::nullopt;
  if (!opened) return Fail(name + ": " + opened.error().what);
  const int fd = *opened;
  std::string text;
  // One byte more than the limit, so a single read can already show that a file is too long. The
  // loop stops once the text exceeds the limit, which bounds the memory used whatever the file's
  // size.
  char buffer[kMaxRecordBytes + 1];
  while (text.size() <= kMaxRecordBytes) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, because close may change errno before strerror gets it.
      const int error = errno;
      close(fd);
      return Fail(name + ": cannot read: " + std::strerror(error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (text.size() > kMaxRecordBytes) return Fail(name + ": too long for a client's record");
  Result<ClientRecord> record = ParseClientRecord(text, name);
  if (!record) return std::unexpected(record.error());
  // A record copied or renamed beside another client's samples would lend them its host and
  // times.
  if (const std::optional<std::string> index = IndexDigitsInName(run_path);
      index && *index != std::to_string(record->index)) {
    // Both sides are decimal without leading zeros, so run-0007.csv matches index 7. Samples whose
    // names carry no index skip this check.
    return Fail(name + ":2: the index is " + std::to_string(record->index) + ", but the samples " +
                util::DisplayName(run_path.substr(run_path.rfind('/') + 1)) + " are client " +
                *index + "'s");
  }
  return std::optional<ClientRecord>(std::move(*record));
}

// Gives nullopt also for a name of the right form whose digits do not fit in int64_t.
std::optional<int64_t> IndexInName(std::string_view run_path) {
  const std::optional<std::string> digits = IndexDigitsInName(run_path);
  return digits ? Integer(*digits) : std::nullopt;
}

// Works on a best-effort basis: where the file cannot be opened, measured or read, or holds only
// line ends, there is simply no line to show, and no error is raised.
std::optional<std::string> ReadFatalLine(std::string_view run_path) {
  if (!run_path.ends_with(".csv")) return std::nullopt;
  const std::string path = std::string(run_path.substr(0, run_path.size() - 4)) + ".err";
  const std::expected<int, OpenFailure> opened = OpenRegularFile(path);
  if (!opened) return std::nullopt;
  const int fd = *opened;
  // A fatal line is one short line at the end; a client that wrote more left its last line
  // within the tail.
  const off_t size = lseek(fd, 0, SEEK_END);
  // Of a file of 5000 bytes, reading starts at 904 and covers the last 4096.
  const off_t from = size > static_cast<off_t>(kMaxFatalTail) ? size - kMaxFatalTail : 0;
  std::string tail;
  if (size >= 0 && lseek(fd, from, SEEK_SET) == from) {
    char buffer[kMaxFatalTail];
    // Bounded by the tail's size and not by the end of file, so a file that is still growing
    // cannot keep the loop going.
    while (tail.size() < kMaxFatalTail) {
      const ssize_t got = read(fd, buffer, kMaxFatalTail - tail.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      tail.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  while (tail.ends_with('\n') || tail.ends_with('\r')) tail.pop_back();
  const size_t newline = tail.rfind('\n');
  if (newline == std::string::npos && tail.empty()) return std::nullopt;
  // Without a newline in the tail of a longer file, the start of the line lies before the part
  // read, and an ellipsis in front says so.
  const bool cut = newline == std::string::npos && from > 0;
  const std::string_view line = newline == std::string::npos
                                    ? std::string_view(tail)
                                    : std::string_view(tail).substr(newline + 1);
  if (line.empty()) return std::nullopt;
  return (cut ? "…" : "") + util::DisplayName(line);
}

std::string SignalName(int exit_status) {
  // The numbers POSIX and Linux agree on, and the others as Linux numbers them.
  static constexpr std::array<std::string_view, 32> kNames = {
      "",          "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
      "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
      "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
      "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS"};
  // Shells report death by signal n as 128 + n: 137 gives 9, SIGKILL. Statuses up to 128 give an
  // empty string, which ExitText reads as no signal, and numbers past the table are spelled out,
  // as 162 gives "signal 34".
  const int signal = exit_status - 128;
  if (signal < 1) return "";
  if (signal < static_cast<int>(kNames.size())) return std::string(kNames[signal]);
  return "signal " + std::to_string(signal);
}

std::string ExitText(int exit_status) {
  const std::string status = "exit " + std::to_string(exit_status);
  if (const std::string signal = SignalName(exit_status); !signal.empty()) {
    return "killed by " + signal + " (" + status + ")";
  }
  // Reached only for statuses up to 128, since SignalName has text for all higher ones. 126 and
  // 127 follow the shell's convention for a command that cannot be executed or is not found.
  switch (exit_status) {
    case 125:
      return "not run: the client refused (" + status + ")";
    case 126:
      return "not run: s3timer could not be executed (" + status + ")";
    case 127:
      return "not run: s3timer was not found (" + status + ")";
    default:
      return status;
  }
}

namespace {

// A client's stretch on the wall clock: its process, and within it its timed calls.
struct Stretch {
  const RunSamples* client;
  int64_t process_start, start, end, process_end;
};

// Takes a copy, so sorting leaves the caller's order alone. For an even count it picks the upper
// of the middle two: 1, 2, 3, 10 gives 3. The values must not be empty.
int64_t Median(std::vector<int64_t> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// Whether `part` is at least half of `whole`; in doubles, since records from anywhere in the
// epoch's range could overflow twice either.
bool MostOf(int64_t part, int64_t whole) {
  return 2 * static_cast<double>(part) >= static_cast<double>(whole);
}

// The client whose `at` lies latest, and how far after the last of the others'.
std::pair<const Stretch*, int64_t> Latest(const std::vector<Stretch>& stretches,
                                          int64_t Stretch::*at) {
  // Needs at least two stretches: with one, `others` would stay at INT64_MIN and the subtraction
  // would overflow. For 10, 12 and 30 it gives the third and 18. In a tie the first one wins with
  // a lag of 0.
  const Stretch* latest = &stretches.front();
  for (const Stretch& s : stretches) {
    if (s.*at > latest->*at) latest = &s;
  }
  int64_t others = INT64_MIN;
  for (const Stretch& s : stretches) {
    if (&s != latest) others = std::max(others, s.*at);
  }
  return {latest, latest->*at - others};
}

// Looks for a client that stands alone at the late end of the fleet, first by start and then by
// end, and sets a cause by which part of its life holds the delay. At most one entry comes from
// the start and one from the end.
void FindStragglers(FleetTiming& timing, const std::vector<Stretch>& stretches) {
  std::vector<int64_t> lengths;
  std::vector<int64_t> removals;
  for (const Stretch& s : stretches) {
    lengths.push_back(s.end - s.start);
    removals.push_back(s.process_end - s.end);
  }
  const int64_t usual = Median(lengths);
  // The tolerance grows with the median length. If kMinOverlapShare were 0.9 and the usual stretch
  // 100 s, a gap would have to exceed 10 s.
  const auto apart = [&](int64_t ns) {
    return static_cast<double>(ns) > (1 - kMinOverlapShare) * static_cast<double>(usual);
  };
  int64_t first_start = INT64_MAX, last_start = INT64_MIN;
  for (const Stretch& s : stretches) {
    first_start = std::min(first_start, s.process_start);
    last_start = std::max(last_start, s.process_start);
  }
  // Set ahead of the early return, so a fleet of one still gets its spread, which is 0.
  timing.process_start_spread_ns = last_start - first_start;
  timing.starts_apart = apart(timing.process_start_spread_ns);
  if (stretches.size() < 2) return;

  const auto [starter, start_late] = Latest(stretches, &Stretch::start);
  if (apart(start_late)) {
    const auto [launched, process_late] = Latest(stretches, &Stretch::process_start);
    // If calls began 50 s late and the same client's process started 40 s after the others,
    // launching explains most of it and the cause is kLateProcess. With a process only 10 s late,
    // the time went into set-up instead.
    const bool placed_late = launched == starter && MostOf(process_late, start_late);
    timing.stragglers.push_back(
        {.name = starter->client->name,
         .cause = placed_late ? Straggler::Cause::kLateProcess : Straggler::Cause::kLongSetUp,
         .late_ns = start_late,
         .untimed_ns = starter->start - starter->process_start});
  }
  // Process times alone cannot tell slow calls from a long removal, so only a plain late end is
  // named and the finer causes below are left out.
  if (!timing.over_timed_calls) {
    const auto [ender, end_late] = Latest(stretches, &Stretch::process_end);
    if (apart(end_late)) {
      timing.stragglers.push_back(
          {.name = ender->client->name, .cause = Straggler::Cause::kLateEnd, .late_ns = end_late});
    }
    return;
  }
  // A late end of the timed calls that a late start explains is the late starter's.
  const auto [caller, calls_late] = Latest(stretches, &Stretch::end);
  // A client that started 30 s late and ran for the usual length also ends about 30 s late, and
  // must not be listed again for slow calls. If its own stretch is much longer than usual, slow
  // calls are named as well. At this point the list can hold only the entry for a late start.
  const bool started_late = !timing.stragglers.empty() &&
                            caller->client->name == starter->client->name &&
                            !apart(caller->end - caller->start - usual);
  if (apart(calls_late) && !started_late) {
    timing.stragglers.push_back({.name = caller->client->name,
                                 .cause = Straggler::Cause::kSlowCalls,
                                 .late_ns = calls_late,
                                 .untimed_ns = caller->process_end - caller->end});
    // Late calls push back the end of the process too, so looking further would blame the same
    // delay on the removal.
    return;
  }
  const auto [ender, end_late] = Latest(stretches, &Stretch::process_end);
  const int64_t removal = ender->process_end - ender->end;
  // Only the removal time beyond the median counts. With an end 20 s late, a removal of 15 s
  // against a usual 3 s has 12 s to answer for, more than half, so it is named. A process that
  // ends late only because it started late has no such excess.
  if (apart(end_late) && MostOf(removal - Median(removals), end_late)) {
    timing.stragglers.push_back({.name = ender->client->name,
                                 .cause = Straggler::Cause::kLongRemoval,
                                 .late_ns = end_late,
                                 .untimed_ns = removal});
  }
}

}  // namespace

std::optional<TimedWindow> TimedWindowOf(const RunSamples& client) {
  if (!client.record || !client.record->first_row_ns || !client.record->last_row_ns) {
    return std::nullopt;
  }
  const ClientRecord& r = *client.record;
  // The phases are walked in the order they run, so the first with samples holds the client's
  // first call, and its duration is the one to take off.
  for (Operation op : kPhaseOrder) {
    const OperationSamples& samples = client.of(op);
    if (samples.sorted.empty()) continue;
    // The first row arrives when the first timed call ended: that call began its own duration
    // earlier.
    return TimedWindow{.start_ns = std::max(r.start_ns, *r.first_row_ns - samples.first),
                       .end_ns = *r.last_row_ns};
  }
  return std::nullopt;
}

// Clients without a record are left out of every figure. All stretches must be of one kind,
// because timed calls set against whole processes would show gaps that are not there, so a single
// client with calls but no row times moves the whole fleet to process times.
std::optional<FleetTiming> TimeFleet(const std::vector<RunSamples>& clients) {
  // Over the timed calls where every client with calls tells when its first row came; a client
  // without calls has no timed stretch to lie anywhere.
  bool rows_known = true;
  for (const RunSamples& client : clients) {
    if (client.record && client.calls() > 0 && !client.record->first_row_ns) rows_known = false;
  }
  std::vector<Stretch> stretches;
  int64_t calls = 0;
  for (const RunSamples& client : clients) {
    if (!client.record || (rows_known && client.calls() == 0)) continue;
    const ClientRecord& r = *client.record;
    Stretch s{&client, r.start_ns, r.start_ns, r.end_ns, r.end_ns};
    if (rows_known) {
      // The dereference needs a record with both row times and at least one sample. The tests
      // above, and the parser's rule that row times come in pairs, provide for that.
      const TimedWindow window = *TimedWindowOf(client);
      s.start = window.start_ns;
      s.end = window.end_ns;
    }
    stretches.push_back(s);
    calls += client.calls();
  }
  if (stretches.empty()) return std::nullopt;
  int64_t first_start = INT64_MAX, last_start = INT64_MIN;
  int64_t first_end = INT64_MAX, last_end = INT64_MIN;
  for (const Stretch& s : stretches) {
    first_start = std::min(first_start, s.start);
    last_start = std::max(last_start, s.start);
    first_end = std::min(first_end, s.end);
    last_end = std::max(last_end, s.end);
  }
  // The overlap runs from the last start to the first end, and is 0 where one client ended before
  // another began. For stretches 0 to 100 s and 10 to 110 s, both spreads are 10 s, the span is
  // 110 s, the overlap 90 s and the share about 0.82.
  FleetTiming timing{.over_timed_calls = rows_known,
                     .clients = std::ssize(stretches),
                     .start_spread_ns = last_start - first_start,
                     .end_spread_ns = last_end - first_end,
                     .span_ns = last_end - first_start,
                     .overlap_ns = std::max<int64_t>(0, first_end - last_start)};
  // A span of 0 would mean dividing by zero, so share and rate then keep the values FleetTiming
  // starts with.
  if (timing.span_ns > 0) {
    timing.overlap_share = static_cast<double>(timing.overlap_ns) / timing.span_ns;
    timing.calls_per_second = static_cast<double>(calls) * 1e9 / timing.span_ns;
  }
  timing.overlap_warning = timing.overlap_share < kMinOverlapShare;
  FindStragglers(timing, stretches);
  return timing;
}

}  // namespace s3timer::report
