// The request signer: AWS Signature Version 4 in the Authorization header (sign_v4.h), Version 4
// with a chunk-signed streaming body (sign_v4_streaming.h), and Version 2 (sign_v2.h). The
// signer adds what the three forms share: the request time and the signing keys it has derived.
//
// Thread-compatible, like every class of the client (client.h): the signer's only state is the
// cache of derived signing keys. A streaming body reader belongs to its one request.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "objectstore/credentials.h"
#include "objectstore/digest.h"
#include "objectstore/sign_v2.h"
#include "objectstore/sign_v4.h"
#include "objectstore/sign_v4_streaming.h"
#include "transport/http.h"

namespace s3timer::objectstore {

using WallClock = std::chrono::system_clock;

class Signer {
 public:
  Signer() = default;
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // Version 4, header form (SignHeaderForm). The host signed is request.url.host (with its port
  // when one was kept); the HTTP client adds Host and Content-Length itself, so neither is in
  // request.headers and Content-Length is not signed.
  void SignV4(transport::Request& request, const Credentials& creds, std::string_view region,
              WallClock::time_point now);

  // Version 4, streaming form (SignStreamingForm): request.body is the payload of body_length
  // bytes; the returned reader, which request.body then points to, must outlive the sending.
  std::unique_ptr<transport::BodyReader> SignV4Streaming(transport::Request& request,
                                                         const Credentials& creds,
                                                         std::string_view region,
                                                         int64_t body_length,
                                                         WallClock::time_point now);

  // Version 2 (SignV2Request). Adds Date (when absent) and Authorization.
  void SignV2(transport::Request& request, const Credentials& creds, bool virtual_host_style,
              WallClock::time_point now);

 private:
  // What both Version 4 forms start from: the request time, the scope and the signing key.
  V4Signing StartV4(const Credentials& creds, std::string_view region, WallClock::time_point now);

  // The key depends only on the secret, the date and the region, so it is derived once per
  // day and region instead of four HMACs per request.
  HmacSha256Key SigningKey(std::string_view secret, std::string_view date, std::string_view region);

  struct CachedKey {
    std::string secret;
    std::string date;
    std::string region;
    HmacSha256Key key;
  };
  std::vector<CachedKey> keys_;  // a handful at most, the newest last
};

}  // namespace s3timer::objectstore
