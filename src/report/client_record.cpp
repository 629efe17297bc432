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
  const std::optional<int64_t> seconds = Integer(text.substr(0, dot));
  if (!seconds || *seconds > INT64_MAX / 1'000'000'000 - 1) return std::nullopt;
  int64_t fraction = 0;
  if (dot != std::string_view::npos) {
    const std::string_view digits = text.substr(dot + 1);
    if (digits.size() > 9 || !util::AllAsciiDigits(digits)) return std::nullopt;
    fraction = *Integer(digits);
    for (size_t i = digits.size(); i < 9; ++i) fraction *= 10;
  }
  return *seconds * 1'000'000'000 + fraction;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t comma; (comma = line.find(',')) != std::string_view::npos;) {
    fields.push_back(line.substr(0, comma));
    line.remove_prefix(comma + 1);
  }
  fields.push_back(line);
  return fields;
}

bool PlainHostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || util::IsAsciiDigit(c) || c == '-' ||
         c == '.' || c == '_';
}

// A fleet's name as the launchers make it, from a job's id, a time and a process id.
constexpr size_t kMaxFleetName = 128;
constexpr int64_t kMaxFleetSize = 1'000'000'000;
bool FleetNameByte(char c) { return PlainHostByte(c) || c == ':'; }

bool LowerHexDigit(char c) { return util::IsAsciiDigit(c) || (c >= 'a' && c <= 'f'); }

// The host as s3timer-client writes it: the plain bytes as they are, every other byte as \xNN
// with two lower-case hex digits. So the field holds nothing that could end a line or drive a
// terminal, and the report shows it as it stands.
bool WrittenHost(std::string_view host) {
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
std::optional<std::string> IndexInName(std::string_view run_path) {
  std::string_view name = run_path.substr(run_path.rfind('/') + 1);
  if (!name.starts_with("run-") || !name.ends_with(".csv")) return std::nullopt;
  std::string_view digits = name.substr(4, name.size() - 8);
  if (!util::AllAsciiDigits(digits)) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return std::string(digits);
}

}  // namespace

std::string ClientRecordPath(std::string_view run_path) {
  if (!run_path.ends_with(".csv")) return "";
  return std::string(run_path.substr(0, run_path.size() - 4)) + ".client";
}

Result<ClientRecord> ParseClientRecord(std::string_view text, std::string_view name) {
  const auto fault = [&](int line, std::string_view what) {
    return Fail(std::string(name) + ":" + std::to_string(line) + ": " + std::string(what));
  };
  const size_t first_end = text.find('\n');
  const std::vector<std::string_view> header = Fields(text.substr(0, first_end));
  // Where each known field stands in the row; npos for one the header does not name.
  enum Field { kIndex, kHost, kStart, kEnd, kExit, kFleet, kClients, kFirstRow, kLastRow, kCount };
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
  if (row.ends_with('\n')) row.remove_suffix(1);
  if (row.empty()) return fault(2, "the client's row is missing");
  if (row.find('\n') != std::string_view::npos) return fault(3, "a record has one row");
  const std::vector<std::string_view> fields = Fields(row);
  if (fields.size() != header.size()) {
    return fault(2, "expected " + std::to_string(header.size()) + " fields, as the header names");
  }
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
  if (!first_row.empty() || !last_row.empty()) {
    record.first_row_ns = EpochNanoseconds(first_row);
    record.last_row_ns = EpochNanoseconds(last_row);
    if (!record.first_row_ns || !record.last_row_ns) {
      return fault(2,
                   "the first and last rows must both be seconds since the epoch, or both empty");
    }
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
  if (!opened && opened.error().error == ENOENT) return std::nullopt;
  if (!opened) return Fail(name + ": " + opened.error().what);
  const int fd = *opened;
  std::string text;
  char buffer[kMaxRecordBytes + 1];
  while (text.size() <= kMaxRecordBytes) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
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
  if (const std::optional<std::string> index = IndexInName(run_path);
      index && *index != std::to_string(record->index)) {
    return Fail(name + ":2: the index is " + std::to_string(record->index) + ", but the samples " +
                util::DisplayName(run_path.substr(run_path.rfind('/') + 1)) + " are client " +
                *index + "'s");
  }
  return std::optional<ClientRecord>(std::move(*record));
}

std::optional<FleetTiming> TimeFleet(const std::vector<RunSamples>& clients, int64_t calls) {
  if (clients.empty()) return std::nullopt;
  int64_t first_start = INT64_MAX, last_start = INT64_MIN;
  int64_t first_end = INT64_MAX, last_end = INT64_MIN;
  for (const RunSamples& client : clients) {
    if (!client.record) return std::nullopt;
    first_start = std::min(first_start, client.record->start_ns);
    last_start = std::max(last_start, client.record->start_ns);
    first_end = std::min(first_end, client.record->end_ns);
    last_end = std::max(last_end, client.record->end_ns);
  }
  FleetTiming timing{.start_spread_ns = last_start - first_start,
                     .end_spread_ns = last_end - first_end,
                     .span_ns = last_end - first_start,
                     .overlap_ns = std::max<int64_t>(0, first_end - last_start)};
  if (timing.span_ns > 0) {
    timing.overlap_share = static_cast<double>(timing.overlap_ns) / timing.span_ns;
    timing.calls_per_second = static_cast<double>(calls) * 1e9 / timing.span_ns;
  }
  timing.overlap_warning = timing.overlap_share < kMinOverlapShare;
  return timing;
}

}  // namespace s3timer::report
