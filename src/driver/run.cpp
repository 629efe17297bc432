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
#include <string>

#include "driver/bucket_name.h"
#include "driver/output.h"
#include "driver/settings.h"
#include "driver/setup.h"
#include "objectstore/listing.h"
#include "objectstore/object_reader.h"
#include "util/text.h"

namespace s3timer::driver {

namespace {

constexpr int kCallsPerPhase = 100;
constexpr size_t kReadBufferSize = 8192;
constexpr int kKeptFreeMemory = 64 << 20;

int64_t MonotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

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

  for (int64_t i = 0; i < kCallsPerPhase; ++i) {
    const int64_t start = MonotonicNanos();
    auto listed = client.ListBuckets();
    const int64_t end = MonotonicNanos();
    if (!listed) FatalStop("failed listbucket: ", listed.error());
    WriteSample("listbuckets", end - start);
  }

  const objectstore::PutOptions put_options{"application/octet-stream"};
  for (int64_t i = 0; i < kCallsPerPhase; ++i) {
    const std::string index = util::Decimal(i);
    const std::string content = index + " hello world " + index;
    const int64_t start = MonotonicNanos();
    objectstore::MemoryBody body(content);
    const std::string name = "element" + index;
    auto put =
        client.PutObject(bucket, name, body, static_cast<int64_t>(content.size()), put_options);
    const int64_t end = MonotonicNanos();
    if (!put) FatalStop("failed putObject: ", put.error());
    WriteSample("putobject", end - start);
  }

  for (int64_t i = 0; i < kCallsPerPhase; ++i) {
    const int64_t start = MonotonicNanos();
    objectstore::EntryStream stream = client.ListObjects(bucket, {.recursive = true});
    while (auto entry = stream.Next()) {
      if (entry->error) FatalStop("", *entry->error);
    }
    const int64_t end = MonotonicNanos();
    WriteSample("listobjects", end - start);
  }

  std::array<char, kReadBufferSize> buffer;
  for (int64_t i = 0; i < kCallsPerPhase; ++i) {
    const std::string index = util::Decimal(i);
    const int64_t start = MonotonicNanos();
    const std::string name = "element" + index;
    auto reader = client.GetObject(bucket, name);
    if (!reader) FatalStop("", reader.error());
    for (;;) {
      objectstore::ReadOutcome read = reader->Read(buffer);
      if (read.error) FatalStop("failed getobject: ", *read.error);
      if (read.end_of_data) break;
    }
    const int64_t end = MonotonicNanos();
    WriteSample("getobject", end - start);
  }

  for (int64_t i = 0; i < kCallsPerPhase; ++i) {
    const std::string index = util::Decimal(i);
    const int64_t start = MonotonicNanos();
    const std::string name = "element" + index;
    auto removed = client.RemoveObject(bucket, name);
    const int64_t end = MonotonicNanos();
    if (!removed) FatalStop("", removed.error());
    WriteSample("removeobject", end - start);
  }

  if (auto removed = client.RemoveBucket(bucket); !removed) FatalStop("", removed.error());
  return 0;
}

}  // namespace s3timer::driver
