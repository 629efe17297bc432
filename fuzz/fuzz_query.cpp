// Query strings and paths as they come back from a server (a Location header, a continuation
// token handed on), decoded for signing.
#include <string>

#include "fuzz_check.h"
#include "objectstore/encoding.h"
#include "util/quote.h"
#include "util/text.h"

using namespace s3timer;
using namespace s3timer::objectstore;

namespace {

std::string Show(const QueryParameters& params) {
  std::string out;
  for (const auto& [name, values] : params) {
    for (const std::string& v : values) out += util::Quote(name) + "=" + util::Quote(v) + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  if (const auto decoded = DecodeQueryComponent(text)) {
    FUZZ_CHECK(decoded->size() <= text.size(), *decoded);
  } else {
    FUZZ_CHECK(decoded.error().text().starts_with("invalid URL escape \""), decoded.error().text());
  }
  // Any bytes survive the encoding the client sends them in.
  const auto back = DecodeQueryComponent(EncodeQueryComponent(text));
  FUZZ_CHECK(back && *back == text, EncodeQueryComponent(text));

  const QueryParameters params = ParseQuery(text);
  const std::string formed = EncodeQuery(params);
  const QueryParameters again = ParseQuery(formed);
  FUZZ_CHECK(again == params,
             "read:\n" + Show(params) + "formed " + formed + "\nread back:\n" + Show(again));

  FUZZ_CHECK(util::PercentDecode(text).size() <= text.size(), util::PercentDecode(text));
  return 0;
}
