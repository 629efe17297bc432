/*
 * Builds a client from the test's options and then replaces its schedule clock through the test
 * peer, so that waits return at once.
 */
#include "support/test_client.h"

#include "objectstore/client_test_support.h"

namespace s3timer::test_support {

std::unique_ptr<objectstore::Client> TestClient(const std::string& endpoint,
                                                TestClientOptions options) {
  objectstore::ClientSettings settings;
  settings.endpoint.scheme = options.secure ? "https" : "http";
  // The endpoint goes in as given, port included; the scheme is set apart from it.
  settings.endpoint.host = endpoint;
  settings.set_up_over_tls = options.secure;
  settings.signature_override = options.signature_override;
  settings.region = std::move(options.region);
  auto client = std::make_unique<objectstore::Client>(settings, std::move(options.keys),
                                                      std::move(options.transport), 42);
  objectstore::ScheduleClock clock;
  // Just the sleep is replaced; the clock's other members keep their defaults.
  clock.sleep_until = [](std::chrono::steady_clock::time_point) {};
  objectstore::test_support::ClientTestPeer::set_schedule_clock(*client, std::move(clock));
  return client;
}

}  // namespace s3timer::test_support
