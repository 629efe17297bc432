// Finding the fleets that --scale reads: a fleet folder holds one fleet's run-NNNN.csv (with its
// run-NNNN.client records); a sweep folder holds fleet folders, one per size and repeat. Names
// of the folders are never read for sizes or repeats (the records say those); they only order
// what is found.
//
// Reads directories; safe to call from any thread.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace s3timer::report {

enum class FolderKind {
  kFleet,    // holds run-*.csv or run-*.client itself
  kSweep,    // holds none itself, and some subdirectory holds run-*.csv
  kNeither,  // also anything that is not a readable directory
};
FolderKind KindOfFolder(const std::string& path);

// The fleet folders of the arguments, in their order: a fleet folder itself, a sweep folder's
// fleet folders in natural order of their names; an error naming the first argument that is
// neither.
Result<std::vector<std::string>> FleetFolders(const std::vector<std::string>& arguments);

// A fleet folder's run-*.csv, in natural order.
Result<std::vector<std::string>> RunFiles(const std::string& folder);

}  // namespace s3timer::report
