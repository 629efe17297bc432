// Owning handles for libcurl's objects and a checked way to set their options.
//
// libcurl stays behind the transport: only the files of src/transport/ include curl.h. A refused
// option is a set-up failure with a text, never a silently kept default, since some options carry
// safety (the protocols a connection may speak, certificate verification).
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "util/text.h"

namespace s3timer::transport {

struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;

// Initialises libcurl once per process; safe to call from any thread.
void CurlGlobalInit();

// Sets one option; an error names the option's number and libcurl's reason.
template <class T>
std::string SetOption(CURL* easy, CURLoption option, T value) {
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code == CURLE_OK) return {};
  return "libcurl refused option " + util::Decimal(static_cast<int64_t>(option)) + ": " +
         curl_easy_strerror(code);
}

// Collects the first refusal of a run of SetOption calls, so that a set-up reads as a list.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* easy) : easy_(easy) {}
  template <class T>
  OptionSetter& Set(CURLoption option, T value) {
    if (error_.empty()) error_ = SetOption(easy_, option, value);
    return *this;
  }
  // Empty when every option was taken.
  const std::string& error() const { return error_; }

 private:
  CURL* easy_;
  std::string error_;
};

}  // namespace s3timer::transport
