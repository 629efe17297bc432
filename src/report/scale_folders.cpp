/*
 * Tells fleet folders, which hold run files or records directly, from sweep folders, whose
 * subfolders are fleets, and turns a list of arguments into fleet paths and a fleet into its run
 * files. FleetFolders classifies each argument with KindOfFolder, then keeps the path or expands
 * it through FleetsOfSweep; RunFiles works on one folder alone. Every listing goes through List,
 * so its name order carries over to the results. Nothing is cached between steps: a sweep is
 * listed once to classify it and again to expand it.
 */
#include "report/scale_folders.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "report/run.h"
#include "util/quote.h"

namespace s3timer::report {

namespace {

namespace fs = std::filesystem;

// The entries of a directory by name; an error where it cannot be listed.
struct Entry {
  std::string name;
  bool directory;
};
Result<std::vector<Entry>> List(const std::string& path) {
  std::error_code error;
  fs::directory_iterator it(path, error);
  if (error) return Fail(util::DisplayName(path) + ": cannot read the folder: " + error.message());
  std::vector<Entry> entries;
  // A failed increment can also end the loop, so the error is checked again after it: a listing
  // cut short is returned as a failure, not as a shorter folder.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    // An entry whose type cannot be read counts as a non-directory and does not fail the listing.
    std::error_code ignored;
    entries.push_back({it->path().filename().string(), it->is_directory(ignored)});
  }
  if (error) return Fail(util::DisplayName(path) + ": cannot read the folder: " + error.message());
  std::ranges::sort(entries,
                    [](const Entry& a, const Entry& b) { return NaturalLess(a.name, b.name); });
  return entries;
}

bool IsRunFile(std::string_view name) { return name.starts_with("run-") && name.ends_with(".csv"); }
bool IsRecord(std::string_view name) {
  return name.starts_with("run-") && name.ends_with(".client");
}

// With `records_count`, a record alone is enough: a folder holding just run-3.client is then a
// fleet, though it has no samples to read.
bool HoldsRuns(const std::vector<Entry>& entries, bool records_count) {
  return std::ranges::any_of(entries, [&](const Entry& e) {
    return !e.directory && (IsRunFile(e.name) || (records_count && IsRecord(e.name)));
  });
}

// The path with its trailing slashes gone (not the root's), so that joined names read plainly.
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

std::string Joined(const std::string& folder, const std::string& name) {
  // Trimmed leaves the root as "/", which would otherwise join to "//name".
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A sweep's fleet folders: its subdirectories that hold a fleet.
std::vector<std::string> FleetsOfSweep(const std::string& sweep,
                                       const std::vector<Entry>& entries) {
  std::vector<std::string> fleets;
  for (const Entry& e : entries) {
    if (!e.directory) continue;
    const std::string sub = Joined(sweep, e.name);
    const Result<std::vector<Entry>> inner = List(sub);
    // A subfolder that cannot be listed is passed over, as is one without runs or records.
    if (inner && HoldsRuns(*inner, true)) fleets.push_back(sub);
  }
  return fleets;
}

}  // namespace

FolderKind KindOfFolder(const std::string& path) {
  std::error_code error;
  if (!fs::is_directory(path, error)) return FolderKind::kNeither;
  const Result<std::vector<Entry>> entries = List(path);
  if (!entries) return FolderKind::kNeither;
  // Tested before the subfolders, so a folder with both runs and fleets inside is a fleet.
  if (HoldsRuns(*entries, true)) return FolderKind::kFleet;
  for (const Entry& e : *entries) {
    if (!e.directory) continue;
    const Result<std::vector<Entry>> inner = List(Joined(Trimmed(path), e.name));
    // Records do not count here: at least one subfolder must hold a run-*.csv to make a sweep,
    // after which FleetsOfSweep also takes those with records only.
    if (inner && HoldsRuns(*inner, false)) return FolderKind::kSweep;
  }
  return FolderKind::kNeither;
}

// All or nothing: one argument of neither kind fails the whole call. Fleets keep the order of the
// arguments, and a folder named twice appears twice.
Result<std::vector<std::string>> FleetFolders(const std::vector<std::string>& arguments) {
  std::vector<std::string> fleets;
  for (const std::string& argument : arguments) {
    const std::string path = Trimmed(argument);
    switch (KindOfFolder(path)) {
      case FolderKind::kFleet:
        fleets.push_back(path);
        break;
      case FolderKind::kSweep: {
        const Result<std::vector<Entry>> entries = List(path);
        if (!entries) return std::unexpected(entries.error());
        const std::vector<std::string> found = FleetsOfSweep(path, *entries);
        fleets.insert(fleets.end(), found.begin(), found.end());
        break;
      }
      case FolderKind::kNeither:
        return Fail(util::DisplayName(argument) +
                    ": not a fleet folder (run-*.csv) nor a sweep folder (folders of them)");
    }
  }
  return fleets;
}

// A folder with records only gives an empty list, not an error.
Result<std::vector<std::string>> RunFiles(const std::string& folder) {
  const Result<std::vector<Entry>> entries = List(folder);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> files;
  for (const Entry& e : *entries) {
    if (IsRunFile(e.name)) files.push_back(Joined(folder, e.name));
  }
  return files;
}

}  // namespace s3timer::report
