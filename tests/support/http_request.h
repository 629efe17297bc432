// The requests the HTTP client's tests send through it.
#pragma once

#include <string>

#include "transport/http.h"
#include "util/url.h"

namespace s3timer::test_support {

// A GET of `url`, which the test spells out well-formed.
inline transport::Request GetRequest(const std::string& url) {
  transport::Request r;
  r.method = "GET";
  r.url = *util::ParseUrl(url);
  return r;
}

}  // namespace s3timer::test_support
