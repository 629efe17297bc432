/*
 * Uses a function-local once_flag so that concurrent callers initialise libcurl once.
 */
#include "transport/curl_handles.h"

#include <mutex>

namespace s3timer::transport {

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace s3timer::transport
