// Runs made up for the report's tests: CSV text in s3timer's format and runs built from samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "report/run.h"

namespace s3timer::report::test_support {

// s3timer's CSV for the given samples of each phase, in phase order.
inline std::string CsvOf(const std::vector<std::vector<int64_t>>& phases) {
  std::string csv = "endpoint,nanoseconds\n";
  for (size_t i = 0; i < phases.size(); ++i) {
    for (int64_t value : phases[i]) {
      csv += std::string(Label(kPhaseOrder[i])) + "," + std::to_string(value) + "\n";
    }
  }
  return csv;
}

// A run whose every phase holds `calls` samples spread around `median_ns` (a fixed pattern,
// about ±20 %), the first call `first_factor` times the median.
inline RunSamples SyntheticRun(std::string name, double median_ns, int calls = 100,
                               double first_factor = 1.0) {
  RunSamples run;
  run.name = std::move(name);
  for (OperationSamples& samples : run.operations) {
    for (int i = 0; i < calls; ++i) {
      // A deterministic scatter: i * 37 mod calls visits every rank once.
      const double spread = (static_cast<double>((i * 37) % calls) / calls - 0.5) * 0.4;
      samples.in_order.push_back(static_cast<int64_t>(median_ns * (1 + spread)));
    }
    if (calls > 0) {
      samples.first = static_cast<int64_t>(median_ns * first_factor);
      samples.in_order.front() = samples.first;
    }
    samples.sorted = samples.in_order;
    std::ranges::sort(samples.sorted);
  }
  return run;
}

// Makes the given calls of every phase (counted from 1) `factor` times slower.
inline void SlowDown(RunSamples& run, const std::vector<int>& calls, double factor) {
  for (OperationSamples& samples : run.operations) {
    for (int call : calls) {
      if (call > static_cast<int>(samples.in_order.size())) continue;
      int64_t& value = samples.in_order[call - 1];
      value = static_cast<int64_t>(static_cast<double>(value) * factor);
      if (call == 1) samples.first = value;
    }
    samples.sorted = samples.in_order;
    std::ranges::sort(samples.sorted);
  }
}

// s3timer's CSV for a run's samples, each phase's in ascending order.
inline std::string CsvOfRun(const RunSamples& run) {
  std::vector<std::vector<int64_t>> phases;
  for (const OperationSamples& samples : run.operations) phases.push_back(samples.sorted);
  return CsvOf(phases);
}

}  // namespace s3timer::report::test_support
