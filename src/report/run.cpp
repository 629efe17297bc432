#include "report/run.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace s3timer::report {

namespace {

constexpr std::array<std::string_view, kOperationCount> kLabels = {
    "listbuckets", "putobject", "listobjects", "getobject", "removeobject"};

}  // namespace

std::string_view Label(Operation op) { return kLabels[PhaseIndex(op)]; }

std::optional<Operation> OperationFromLabel(std::string_view label) {
  for (Operation op : kPhaseOrder) {
    if (Label(op) == label) return op;
  }
  return std::nullopt;
}

int64_t RunSamples::calls() const {
  int64_t total = 0;
  for (const OperationSamples& samples : operations) total += samples.calls();
  return total;
}

bool RunSamples::complete() const {
  return std::ranges::all_of(operations, [](const OperationSamples& samples) {
    return samples.calls() >= kCallsPerPhase;
  });
}

RunSamples MergeRuns(std::span<const RunSamples> runs, std::string name) {
  RunSamples merged{.name = std::move(name), .operations = {}};
  for (int i = 0; i < kOperationCount; ++i) {
    OperationSamples& into = merged.operations[i];
    size_t total = 0;
    for (const RunSamples& run : runs) total += run.operations[i].sorted.size();
    into.sorted.reserve(total);
    for (const RunSamples& run : runs) {
      const OperationSamples& from = run.operations[i];
      if (from.sorted.empty()) continue;
      if (into.sorted.empty()) into.first = from.first;
      into.sorted.insert(into.sorted.end(), from.sorted.begin(), from.sorted.end());
    }
    // One sort of the whole rather than a merge per run: merging each run into the growing pool
    // costs the pool's size per run, which for a fleet of thousands of clients is quadratic.
    std::ranges::sort(into.sorted);
  }
  return merged;
}

}  // namespace s3timer::report
