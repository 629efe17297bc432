// A request's bytes onto its connection: the head, and the body pulled from its reader.
//
// A small body goes out in the same write as the head, so that a request costs one send; a
// larger one is pulled from its reader in pieces, each sent as it is read, so that an upload
// holds one piece in memory whatever its size.
//
// Thread-safety: one thread writes one request at a time.
#pragma once

#include <expected>
#include <string>

#include "transport/connection.h"
#include "transport/http.h"

namespace s3timer::transport {

// Writes `request` on `connection`; `bytes` holds its head as WriteRequestHead wrote it, and its
// allocation carries the body's bytes too. A failure is kSocket when the connection refused a
// write, kBody when the body's reader failed or ended before its declared length.
std::expected<void, Failure> WriteRequest(const Request& request, std::string& bytes,
                                          Connection& connection);

}  // namespace s3timer::transport
