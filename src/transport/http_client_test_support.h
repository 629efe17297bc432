// What the HTTP client's tests reach beyond its requests: the connections its pool keeps idle.
#pragma once

#include <cstddef>

#include "transport/http_client.h"

namespace s3timer::transport::test_support {

class HttpClientTestPeer {
 public:
  static size_t idle_connections(const HttpClient& client) {
    return client.home_.pool().idle_count();
  }
};

}  // namespace s3timer::transport::test_support
