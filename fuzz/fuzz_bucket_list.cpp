// The bucket listing's answer (ListAllMyBucketsResult).
#include <string>

#include "fuzz_check.h"
#include "objectstore/client.h"

using namespace s3timer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The copy gives the decoder a writable span: the fuzzer's own input is const, and libFuzzer
  // requires that a target leave it unchanged.
  std::string body(fuzz::AsText(data, size));
  const auto buckets = objectstore::DecodeBucketList(std::span<char>(body.data(), body.size()));
  if (!buckets) FUZZ_CHECK(!buckets.error().text().empty(), "an error without a text");
  return 0;
}
