// What the signers' unit tests share, AWS's example credentials and request time
// and a request to sign.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "objectstore/signing.h"

namespace s3timer::objectstore::test_support {

inline const Credentials kCreds{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                                "", SignatureType::kV4};
inline const WallClock::time_point kExampleTime =
    std::chrono::sys_days{std::chrono::year{2013} / 5 / 24};
inline const std::string kScope = "20130524/us-east-1/s3/aws4_request";

inline transport::Request MakeRequest(std::string method, std::string host, std::string path,
                                      std::string query = "") {
  transport::Request r;
  r.method = std::move(method);
  r.url.scheme = "http";
  r.url.host = std::move(host);
  r.url.path = std::move(path);
  r.url.query = std::move(query);
  return r;
}

// The header's value, or "<absent>" when the request has none.
inline std::string HeaderOrEmpty(const transport::Request& r, std::string_view name) {
  const std::string* v = transport::FindHeader(r.headers, name);
  return v ? *v : std::string("<absent>");
}

// The signature an Authorization value ends with; "" when it has none.
inline std::string SignatureOf(std::string_view authorization) {
  auto at = authorization.find("Signature=");
  return at == std::string_view::npos ? std::string() : std::string(authorization.substr(at + 10));
}

}  // namespace s3timer::objectstore::test_support
