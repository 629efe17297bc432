// s3timer's own work per call, without the network: forming and signing each operation's
// request as the run does, producing a streamed upload's body, and decoding the canned listing
// pages. What is left of a sample's overhead beyond these figures is the HTTP exchange's and the
// system's.
//
// Each call is timed on its own, and only what lies in a call's window is inside the timing:
// a page is decoded from one buffer that lives for the whole run, the page's bytes put back
// into it before each call outside the timing, as a receive would leave them there. The figure
// is the median call, less the clock's own cost.
//
//   own_cost LISTING_PAGE [ITERATIONS [BUCKET_LIST_PAGE]]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "objectstore/client.h"
#include "objectstore/digest.h"
#include "objectstore/forming.h"
#include "objectstore/listing.h"

namespace {

using s3timer::objectstore::ClientSettings;
using s3timer::objectstore::Credentials;
using s3timer::objectstore::FormedRequest;
using s3timer::objectstore::FormRequest;
using s3timer::objectstore::MemoryBody;
using s3timer::objectstore::RequestDescription;
using s3timer::objectstore::SignatureType;
using s3timer::objectstore::Signer;

using Clock = std::chrono::steady_clock;

// The median of `iterations` calls of call(), each timed alone, after prepare() outside the
// timing; in microseconds, less the median cost of reading the clock twice.
double MicrosPerCall(
    int iterations, const std::function<void()>& call,
    const std::function<void()>& prepare = [] {}) {
  auto median_ns = [&](const std::function<void()>& timed) {
    std::vector<int64_t> took(static_cast<size_t>(std::max(iterations, 1)));
    for (int i = 0; i < iterations / 10; ++i) {  // warm caches and the signing key
      prepare();
      timed();
    }
    for (auto& t : took) {
      prepare();
      const auto start = Clock::now();
      timed();
      t = (Clock::now() - start).count();
    }
    std::nth_element(took.begin(), took.begin() + static_cast<ptrdiff_t>(took.size() / 2),
                     took.end());
    return took[took.size() / 2];
  };
  static const int64_t clock_ns = median_ns([] {});
  return static_cast<double>(std::max<int64_t>(median_ns(call) - clock_ns, 0)) / 1000;
}

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LISTING_PAGE [ITERATIONS [BUCKET_LIST_PAGE]]\n", argv[0]);
    return 2;
  }
  const std::string page = ReadFile(argv[1]);
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 20000;
  const std::string bucket_page = argc > 3 ? ReadFile(argv[3]) : std::string();
  // As the benchmark itself does: freed memory stays for the next call.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);

  ClientSettings settings;
  settings.endpoint.scheme = "http";
  settings.endpoint.host = "127.0.0.1:9000";
  const Credentials keys{"benchaccesskey", "benchsecretkeybenchsecretkey", "", SignatureType::kV4};
  const std::string bucket = "0b5cbd1c-3c83-4b8a-9f1e-6a1f0f1d2e3a";
  Signer signer;

  auto form = [&](const char* method, const std::string& object, bool listing) {
    RequestDescription d;
    d.method = method;
    d.bucket = object == "-" ? std::string() : bucket;
    if (object != "-") d.object = object;
    d.payload_sha256 = s3timer::objectstore::kEmptyPayloadSha256;
    if (listing) {
      d.query = {{"delimiter", {""}},
                 {"encoding-type", {"url"}},
                 {"fetch-owner", {"true"}},
                 {"list-type", {"2"}},
                 {"prefix", {""}}};
    }
    FormedRequest out;
    FormRequest(settings, d, "us-east-1", keys, signer, std::chrono::system_clock::now(), out);
  };

  // The receive buffers: allocated once, refilled outside the timing.
  auto received = std::make_shared<std::string>(page);
  std::string received_buckets = bucket_page;

  std::printf(
      "operation      own_us  (forming and signing; the listings also decode their page)\n");
  auto list_buckets = [&] {
    form("GET", "-", false);
    if (bucket_page.empty()) return;
    auto decoded = s3timer::objectstore::DecodeBucketList(std::span<char>(received_buckets));
    if (!decoded || decoded->empty()) std::abort();
  };
  auto list_objects = [&] {
    form("GET", "", true);
    auto decoded = s3timer::objectstore::DecodeListingPage(received, false);
    if (!decoded || decoded->entries.size() != 100) std::abort();
  };
  std::printf("listbuckets  %8.2f\n", MicrosPerCall(iterations, list_buckets,
                                                    [&] { received_buckets.assign(bucket_page); }));
  const std::string content = "42 hello world 42";
  std::printf("putobject    %8.2f\n", MicrosPerCall(iterations, [&] {
                RequestDescription d;
                d.method = "PUT";
                d.bucket = bucket;
                d.object = "element42";
                d.headers.push_back({"Content-Type", "application/octet-stream"});
                MemoryBody body(content);
                d.body = &body;
                d.length = static_cast<int64_t>(content.size());
                FormedRequest out;
                FormRequest(settings, d, "us-east-1", keys, signer,
                            std::chrono::system_clock::now(), out);
                char chunk[512];
                while (true) {
                  auto n = out.request.body->Read(chunk);
                  if (!n || *n == 0) break;
                }
              }));
  std::printf("listobjects  %8.2f\n",
              MicrosPerCall(iterations / 10, list_objects, [&] { received->assign(page); }));
  std::printf("getobject    %8.2f\n",
              MicrosPerCall(iterations, [&] { form("GET", "element42", false); }));
  std::printf("removeobject %8.2f\n",
              MicrosPerCall(iterations, [&] { form("DELETE", "element42", false); }));
  return 0;
}
