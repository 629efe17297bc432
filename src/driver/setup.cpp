#include "driver/setup.h"

#include <chrono>

#include "objectstore/endpoints.h"

namespace s3timer::driver {

Result<std::unique_ptr<objectstore::Client>> SetUpClient(const RunSettings& settings,
                                                         const EnvLookup& env) {
  objectstore::Credentials credentials{settings.access_key_id, settings.secret_access_key, "",
                                       objectstore::SignatureType::kV4};

  // The verification-off transport is built as soon as SSL_INSECURE is seen, before the
  // endpoint is checked, and is then used for plain HTTP as well.
  transport::TransportSettings transport = settings.insecure
                                               ? transport::TransportSettings::VerificationOff()
                                               : transport::TransportSettings::Default();

  auto endpoint = CheckEndpoint(settings.endpoint, settings.secure);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));

  if (!settings.insecure) {
    // Only the default transport reads the proxy and certificate variables. The certificate
    // ones matter only once TLS is spoken, which without SSL takes a redirect to https.
    transport.proxy_environment = env;
    if (const char* file = env("SSL_CERT_FILE"); file != nullptr) transport.extra_ca_file = file;
    if (const char* dirs = env("SSL_CERT_DIR"); dirs != nullptr) transport.ca_directories = dirs;
  }

  objectstore::ClientSettings client;
  client.endpoint = std::move(*endpoint);
  client.set_up_over_tls = settings.secure;
  client.region =
      settings.region.empty() ? objectstore::RegionFromHost(client.endpoint.host) : settings.region;
  client.signature_override = objectstore::ClassifyHost(client.endpoint.host).signature;
  const auto seed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return std::make_unique<objectstore::Client>(std::move(client), std::move(credentials),
                                               std::move(transport), static_cast<uint64_t>(seed));
}

}  // namespace s3timer::driver
