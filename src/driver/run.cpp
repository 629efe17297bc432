#include "driver/run.h"

#include <malloc.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "driver/bucket_name.h"
#include "driver/output.h"
#include "driver/settings.h"
#include "driver/setup.h"
#include "objectstore/listing.h"
#include "objectstore/object_reader.h"
#include "util/run_shape.h"
#include "util/text.h"

namespace s3timer::driver {

namespace {

using util::Operation;

constexpr size_t kReadBufferSize = 8192;
constexpr int kKeptFreeMemory = 64 << 20;

int64_t MonotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// One call's values, from its preparation until its row is written. What a window builds (the
// object's name, the upload's body) is kept here rather than in the window, so that nothing is
// destroyed between the two clock readings.
struct CallState {
  std::string index;
  std::string content;
  std::optional<objectstore::MemoryBody> body;
  std::string name;
};

// A row of the phase table: what each call prepares before the first clock reading, the timed
// window, and what is checked after the second. The window returns what must outlive it: a
// reader or a listing stream that gives its connection back when it goes does so after the
// window, as no part of the call measured.
template <Operation kOp, typename Prepare, typename Window, typename Settle>
struct Phase {
  static constexpr Operation kOperation = kOp;
  Prepare prepare;
  Window window;
  Settle settle;
};

template <Operation kOp, typename Prepare, typename Window, typename Settle>
Phase<kOp, Prepare, Window, Settle> MakePhase(Prepare prepare, Window window, Settle settle) {
  return {std::move(prepare), std::move(window), std::move(settle)};
}

// The timing helper every phase runs through: each of its calls timed alone, the row written
// after the check, so that a failed call leaves no row.
template <typename P>
void RunPhase(const P& phase) {
  for (int64_t i = 0; i < util::kCallsPerPhase; ++i) {
    CallState call;
    phase.prepare(call, i);
    const int64_t start = MonotonicNanos();
    auto kept = phase.window(call);
    const int64_t end = MonotonicNanos();
    phase.settle(kept);
    WriteSample(util::Label(P::kOperation), end - start);
  }
}

// The table's rows must be the run's phases, all of them and in their order.
template <typename... P>
constexpr bool FollowsRunShape() {
  constexpr std::array<Operation, sizeof...(P)> ops = {P::kOperation...};
  if (ops.size() != util::kPhaseOrder.size()) return false;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i] != util::kPhaseOrder[i]) return false;
  }
  return true;
}

template <typename... P>
void RunPhases(const std::tuple<P...>& phases) {
  static_assert(FollowsRunShape<P...>(), "the phase table must follow util::kPhases");
  std::apply([](const P&... phase) { (RunPhase(phase), ...); }, phases);
}

// Every object of the run is named "element" and its call's index. Named inside the windows, as
// a caller of the client would name it.
constexpr std::string_view kObjectNamePrefix = "element";
void NameObject(CallState& call) {
  call.name = kObjectNamePrefix;
  call.name += call.index;
}

constexpr auto kUnprepared = [](CallState&, int64_t) {};
constexpr auto kIndexed = [](CallState& call, int64_t i) { call.index = util::Decimal(i); };
// For the windows that stop the run themselves on a failure.
constexpr auto kUnchecked = [](const auto&) {};

}  // namespace

int Run() {
  // Network writes must never raise SIGPIPE; the sample stream raises it itself on a closed pipe.
  std::signal(SIGPIPE, SIG_IGN);
  // An allocation that fails anywhere is the fatal stop, never an exception that ends the process
  // without its fatal line.
  std::set_new_handler(&OutOfMemoryStop);
  std::set_terminate(&UncaughtFailureStop);
  // Memory freed after one call is kept for the next instead of going back to the system, so
  // that no timed window pays for page faults on memory the call before it already had (a
  // listing page's document and body would otherwise cost more than their parsing).
  mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
  mallopt(M_MMAP_THRESHOLD, kKeptFreeMemory);

  WriteHeader();
  const EnvLookup env = [](const char* name) { return std::getenv(name); };
  const RunSettings settings = ReadSettings(env);
  auto set_up = SetUpClient(settings, env);
  if (!set_up) FatalStop("failed connect", set_up.error());
  objectstore::Client& client = **set_up;

  auto drawn = DrawBucketName();
  if (!drawn) AbnormalEnd("s3timer: cannot draw the run bucket's name: " + drawn.error().text());
  const std::string bucket = std::move(*drawn);

  if (auto made = client.MakeBucket(bucket, "", false); !made) FatalStop("", made.error());

  const objectstore::PutOptions put_options{"application/octet-stream"};
  std::array<char, kReadBufferSize> buffer;
  // Each window holds exactly what its sample names: the request's content is made before it,
  // the object's name and the upload's body inside it, as a client's caller would make them.
  RunPhases(std::tuple{
      MakePhase<Operation::kListBuckets>(
          kUnprepared, [&](CallState&) { return client.ListBuckets(); },
          [](const auto& listed) {
            if (!listed) FatalStop("failed listbucket: ", listed.error());
          }),
      MakePhase<Operation::kPutObject>(
          [](CallState& call, int64_t i) {
            call.index = util::Decimal(i);
            call.content = call.index + " hello world " + call.index;
          },
          [&](CallState& call) {
            objectstore::MemoryBody& body = call.body.emplace(call.content);
            NameObject(call);
            return client.PutObject(bucket, call.name, body,
                                    static_cast<int64_t>(call.content.size()), put_options);
          },
          [](const auto& put) {
            if (!put) FatalStop("failed putObject: ", put.error());
          }),
      MakePhase<Operation::kListObjects>(
          kUnprepared,
          [&](CallState&) {
            objectstore::EntryStream stream = client.ListObjects(bucket, {.recursive = true});
            while (auto entry = stream.Next()) {
              if (entry->error) FatalStop("", *entry->error);
            }
            return stream;
          },
          kUnchecked),
      MakePhase<Operation::kGetObject>(
          kIndexed,
          [&](CallState& call) {
            NameObject(call);
            auto reader = client.GetObject(bucket, call.name);
            if (!reader) FatalStop("", reader.error());
            for (;;) {
              objectstore::ReadOutcome read = reader->Read(buffer);
              if (read.error) FatalStop("failed getobject: ", *read.error);
              if (read.end_of_data) break;
            }
            return reader;
          },
          kUnchecked),
      MakePhase<Operation::kRemoveObject>(
          kIndexed,
          [&](CallState& call) {
            NameObject(call);
            return client.RemoveObject(bucket, call.name);
          },
          [](const auto& removed) {
            if (!removed) FatalStop("", removed.error());
          }),
  });

  if (auto removed = client.RemoveBucket(bucket); !removed) FatalStop("", removed.error());
  return 0;
}

}  // namespace s3timer::driver
