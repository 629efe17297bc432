/*
 * Constructs the client by moving its settings, credentials and transport into the request
 * executor, which does the sending.
 */
#include "objectstore/client.h"

namespace s3timer::objectstore {

Client::Client(ClientSettings settings, Credentials credentials,
               transport::TransportSettings transport, uint64_t jitter_seed)
    : executor_(std::move(settings), std::move(credentials), std::move(transport), jitter_seed) {}

}  // namespace s3timer::objectstore
