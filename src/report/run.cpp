#include "report/run.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/text.h"

namespace s3timer::report {

int64_t RunSamples::calls() const {
  int64_t total = 0;
  for (const OperationSamples& samples : operations) total += samples.calls();
  return total;
}

bool RunSamples::complete() const {
  return incomplete_members.empty() &&
         std::ranges::all_of(operations, [this](const OperationSamples& samples) {
           return samples.calls() >= kCallsPerPhase * members;
         });
}

RunSamples MergeRuns(std::span<const RunSamples> runs, std::string name) {
  RunSamples merged;
  merged.name = std::move(name);
  merged.members = 0;
  for (const RunSamples& run : runs) {
    merged.members += run.members;
    if (!run.complete()) {
      if (run.incomplete_members.empty()) {
        merged.incomplete_members.push_back(run.name);
      } else {
        merged.incomplete_members.insert(merged.incomplete_members.end(),
                                         run.incomplete_members.begin(),
                                         run.incomplete_members.end());
      }
    }
  }
  for (int i = 0; i < kOperationCount; ++i) {
    OperationSamples& into = merged.operations[i];
    size_t total = 0;
    for (const RunSamples& run : runs) total += run.operations[i].sorted.size();
    into.sorted.reserve(total);
    std::vector<int64_t> firsts;
    for (const RunSamples& run : runs) {
      const OperationSamples& from = run.operations[i];
      if (from.sorted.empty()) continue;
      firsts.push_back(from.first);
      into.sorted.insert(into.sorted.end(), from.sorted.begin(), from.sorted.end());
    }
    // One sort of the whole rather than a merge per run: merging each run into the growing pool
    // costs the pool's size per run, which for a fleet of thousands of clients is quadratic.
    std::ranges::sort(into.sorted);
    // The lower median, a call that was made, rather than a mean of two.
    if (!firsts.empty()) {
      std::ranges::nth_element(firsts, firsts.begin() + (firsts.size() - 1) / 2);
      into.first = firsts[(firsts.size() - 1) / 2];
    }
  }
  return merged;
}

bool NaturalLess(std::string_view a, std::string_view b) {
  const auto digit = util::IsAsciiDigit;
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      // Compare the numbers' values: without leading zeros, the longer is larger.
      size_t i_end = i;
      size_t j_end = j;
      while (i_end < a.size() && digit(a[i_end])) ++i_end;
      while (j_end < b.size() && digit(b[j_end])) ++j_end;
      std::string_view x = a.substr(i, i_end - i);
      std::string_view y = b.substr(j, j_end - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = i_end;
      j = j_end;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

}  // namespace s3timer::report
