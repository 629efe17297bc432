#include "objectstore/signing.h"

#include <utility>

#include "util/time_format.h"

namespace s3timer::objectstore {

namespace {

// Enough for the few secrets, dates and regions a client meets in a run, and for the day
// boundary, without letting the cache grow.
constexpr size_t kMaxCachedKeys = 4;

}  // namespace

HmacSha256Key Signer::SigningKey(std::string_view secret, std::string_view date,
                                 std::string_view region) {
  for (const CachedKey& k : keys_) {
    if (k.date == date && k.region == region && k.secret == secret) return k.key;
  }
  const HmacSha256Key key(DeriveSigningKey(secret, date, region));
  if (keys_.size() >= kMaxCachedKeys) keys_.erase(keys_.begin());
  keys_.push_back({std::string(secret), std::string(date), std::string(region), key});
  return key;
}

V4Signing Signer::StartV4(const Credentials& creds, std::string_view region,
                          WallClock::time_point now) {
  std::string timestamp = util::FormatIso8601Basic(now);
  const std::string_view date = std::string_view(timestamp).substr(0, 8);
  std::string scope = SigningScope(date, region);
  const HmacSha256Key key = SigningKey(creds.secret_access_key, date, region);
  return V4Signing{std::move(timestamp), std::move(scope), key, {}, {}};
}

void Signer::SignV4(transport::Request& request, const Credentials& creds, std::string_view region,
                    WallClock::time_point now) {
  V4Signing v4 = StartV4(creds, region, now);
  SignHeaderForm(request, creds, v4);
}

std::unique_ptr<transport::BodyReader> Signer::SignV4Streaming(transport::Request& request,
                                                               const Credentials& creds,
                                                               std::string_view region,
                                                               int64_t body_length,
                                                               WallClock::time_point now) {
  V4Signing v4 = StartV4(creds, region, now);
  return SignStreamingForm(request, creds, body_length, v4);
}

void Signer::SignV2(transport::Request& request, const Credentials& creds, bool virtual_host_style,
                    WallClock::time_point now) {
  SignV2Request(request, creds, virtual_host_style, now);
}

}  // namespace s3timer::objectstore
