// The HTTP client's rules for following a redirect, as pure functions of the answer and the
// requests of the chain. The caller does the sending; these decide what is sent next.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "transport/http.h"

namespace s3timer::transport {

bool IsRedirect(int status);

// Whether credentials and cookies go along from one target to the next: the same host and port,
// or a subdomain of the host on the same port (a missing port is the scheme's default).
bool MayCarryCredentials(const util::Url& from, const util::Url& to);

// What a redirect answer leads to.
struct RedirectStep {
  enum class Kind {
    kFollow,  // send `next`
    kAnswer,  // hand the redirect answer back as the response
    kFail,    // end the request with `failure`
  };
  Kind kind = Kind::kAnswer;
  Request next;
  std::string failure;
};

// The step after an answer with a redirect status to `previous` (the last request of the chain;
// `first` is its first). `location` is the answer's Location header, null when it has none;
// `previous_url` the URL text of `previous`, for the Referer.
RedirectStep NextRedirect(int status, const std::string* location, const Request& first,
                          const Request& previous, const std::string& previous_url);

}  // namespace s3timer::transport
