/*
 * Composes a transport failure's readable text while its record is still intact, then moves both
 * into the Error.
 */
#include "util/error.h"

#include "util/quote.h"

namespace s3timer {

Error Error::Transport(TransportFailure failure) {
  std::string text = failure.method;
  text += ' ';
  text += util::Quote(failure.url);
  text += ": ";
  text += failure.cause;
  return Error(std::move(text), std::move(failure));
}

}  // namespace s3timer
