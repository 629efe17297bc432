// s3timer's own work per call, without the network: forming and signing each operation's
// request as the run does, producing a streamed upload's body, and decoding the canned listing
// page. What is left of a sample's overhead beyond these figures is the HTTP library's and the
// system's.
//
//   own_cost LISTING_PAGE [ITERATIONS]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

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

double MicrosPerCall(int iterations, const std::function<void()>& call) {
  for (int i = 0; i < iterations / 10; ++i) call();  // warm caches and the signing key
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) call();
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  return took.count() / iterations;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LISTING_PAGE [ITERATIONS]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream page_text;
  page_text << in.rdbuf();
  const std::string page = page_text.str();
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 20000;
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

  std::printf("operation      own_us  (forming and signing; listobjects also decodes the page)\n");
  std::printf("listbuckets  %8.2f\n", MicrosPerCall(iterations, [&] { form("GET", "-", false); }));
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
  std::printf("listobjects  %8.2f\n", MicrosPerCall(iterations / 10, [&] {
                form("GET", "", true);
                auto decoded = s3timer::objectstore::DecodeListingPage(
                    std::make_shared<std::string>(page), false);
                if (!decoded || decoded->entries.size() != 100) std::abort();
              }));
  std::printf("getobject    %8.2f\n",
              MicrosPerCall(iterations, [&] { form("GET", "element42", false); }));
  std::printf("removeobject %8.2f\n",
              MicrosPerCall(iterations, [&] { form("DELETE", "element42", false); }));
  return 0;
}
