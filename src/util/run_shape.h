// The shape of a run, the one description that s3timer (which makes runs) and s3timer-report
// (which reads them) share: the operations in the order their phases run, the label each writes in
// its rows, the calls in every phase and the CSV's header line.
//
// An operation is added here by a value in Operation and a row in kPhases at the same place; the
// report reads every count and order from these, and the driver checks its phase table against
// them when it compiles.
//
// Constants only; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace s3timer::util {

// In phase order: the value of each is its phase's index.
enum class Operation : uint8_t {
  kListBuckets,
  kPutObject,
  kListObjects,
  kGetObject,
  kRemoveObject
};

struct PhaseShape {
  Operation operation;
  // What the phase's rows start with, before the comma.
  std::string_view label;
};

inline constexpr std::array kPhases = {
    PhaseShape{Operation::kListBuckets, "listbuckets"},
    PhaseShape{Operation::kPutObject, "putobject"},
    PhaseShape{Operation::kListObjects, "listobjects"},
    PhaseShape{Operation::kGetObject, "getobject"},
    PhaseShape{Operation::kRemoveObject, "removeobject"},
};

inline constexpr int kOperationCount = static_cast<int>(kPhases.size());
// Every phase makes this many calls; the next starts only once all of them have succeeded.
inline constexpr int64_t kCallsPerPhase = 100;
inline constexpr int64_t kCallsPerRun = kCallsPerPhase * kOperationCount;

// The first line of the sample stream, as written (one write, its line feed included) and as read.
inline constexpr std::string_view kHeaderLine = "endpoint,nanoseconds\n";
inline constexpr std::string_view kHeader = kHeaderLine.substr(0, kHeaderLine.size() - 1);

inline constexpr std::array<Operation, kOperationCount> kPhaseOrder = [] {
  std::array<Operation, kOperationCount> order{};
  for (int i = 0; i < kOperationCount; ++i) order[i] = kPhases[i].operation;
  return order;
}();

// 0 for the first phase, kOperationCount - 1 for the last.
constexpr int PhaseIndex(Operation op) { return static_cast<int>(op); }

static_assert(
    [] {
      for (int i = 0; i < kOperationCount; ++i) {
        if (PhaseIndex(kPhases[i].operation) != i) return false;
      }
      return true;
    }(),
    "kPhases must list the operations in the order of their values");

constexpr std::string_view Label(Operation op) { return kPhases[PhaseIndex(op)].label; }

constexpr std::optional<Operation> OperationFromLabel(std::string_view label) {
  for (const PhaseShape& phase : kPhases) {
    if (phase.label == label) return phase.operation;
  }
  return std::nullopt;
}

}  // namespace s3timer::util
