// The HTTP exchange as the object-store client sees it: a complete request going out and the
// answer coming back. Header names keep the case they are given; look-ups ignore case.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/url.h"

namespace s3timer::transport {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// First value of the header, compared without regard to case; nullptr when absent.
const std::string* FindHeader(const Headers& headers, std::string_view name);
// First value of the header; "" when absent.
std::string_view HeaderValue(const Headers& headers, std::string_view name);
// Sets the header, replacing every earlier value of it.
void SetHeader(Headers& headers, std::string_view name, std::string value);

// A request body that the HTTP client pulls from while it sends. Read fills the front of `out`
// and returns the number of bytes placed; 0 means the body has ended. An error ends the request
// as a transport failure whose cause is the error's text.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual Result<size_t> Read(std::span<char> out) = 0;
};

// The failure of a body that ends before the length it declared: "http: ContentLength=<declared>
// with Body length <got>".
std::string ShortBodyText(int64_t declared, int64_t got);

struct Request {
  std::string method;  // "GET", "PUT", "DELETE", "HEAD"
  util::Url url;
  Headers headers;  // sent in this order; the HTTP client adds Host and Content-Length itself
  BodyReader* body = nullptr;  // not owned; nullptr for no body
  // Bytes the body yields; sent as Content-Length for a request with a body and for a PUT.
  int64_t content_length = 0;
  // Whether the request carries body bytes (a PUT of zero bytes carries none).
  bool has_body() const { return body != nullptr && content_length > 0; }
  // Whether the request names its target host itself (every request the object-store client
  // forms does); a request made to follow a redirect names none. The redirect check compares it.
  bool names_host = true;
};

}  // namespace s3timer::transport
