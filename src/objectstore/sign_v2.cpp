#include "objectstore/sign_v2.h"

#include <utility>
#include <vector>

#include "objectstore/digest.h"
#include "objectstore/encoding.h"
#include "objectstore/signed_headers.h"
#include "transport/header_names.h"
#include "util/text.h"
#include "util/time_format.h"

namespace s3timer::objectstore {

using namespace transport::header_names;

namespace {

using transport::FindHeader;
using transport::HeaderValue;
using transport::SetHeader;

// There is no trailing hyphen, so each header whose name begins with these five characters, in
// either case, is signed.
constexpr std::string_view kAmzHeaderPrefix = "x-amz";

}  // namespace

std::string V2CanonicalResource(const util::Url& url, bool virtual_host_style) {
  // The output follows the order of this list, which is ascending by byte (`uploadId` before
  // `uploads`), so a new name must go in at its sorted place.
  static constexpr std::string_view kSubResources[] = {
      "acl",
      "delete",
      "lifecycle",
      "location",
      "logging",
      "notification",
      "partNumber",
      "policy",
      "replication",
      "requestPayment",
      "response-cache-control",
      "response-content-disposition",
      "response-content-encoding",
      "response-content-language",
      "response-content-type",
      "response-expires",
      "torrent",
      "uploadId",
      "uploads",
      "versionId",
      "versioning",
      "versions",
      "website",
  };
  std::string path;
  if (virtual_host_style) {
    std::string_view host = url.host;
    // A host "bkt.s3.amazonaws.com" gives "/bkt"; a host without a dot is taken whole.
    path.append("/").append(host.substr(0, host.find('.')));
  }
  path.append(util::PercentDecode(url.path));
  // Decoding and encoding again gives one spelling, however the URL escaped its path.
  std::string out = EncodeObjectName(path);
  if (url.query.empty()) return out;

  QueryParameters query = ParseQuery(url.query);
  char separator = '?';
  for (std::string_view name : kSubResources) {
    auto it = query.find(std::string(name));
    if (it == query.end() || it->second.empty()) continue;
    out.push_back(separator);
    separator = '&';
    out.append(name);
    // Only the first value of a name counts, and an empty one is written without "=". The query
    // "uploadId=abc&partNumber=2&x=1" gives "?partNumber=2&uploadId=abc".
    if (!it->second.front().empty()) out.append("=").append(it->second.front());
  }
  return out;
}

std::string V2StringToSign(const transport::Request& request, bool virtual_host_style) {
  std::string out;
  out.reserve(256);
  out.append(request.method).push_back('\n');
  // An absent header still takes its line, left empty, because each position has a fixed meaning.
  out.append(HeaderValue(request.headers, kContentMd5Header)).push_back('\n');
  out.append(HeaderValue(request.headers, kContentTypeHeader)).push_back('\n');
  out.append(HeaderValue(request.headers, kDateHeader)).push_back('\n');

  std::vector<size_t> amz;
  for (size_t i = 0; i < request.headers.size(); ++i) {
    if (util::StartsWithIgnoreCase(request.headers[i].name, kAmzHeaderPrefix)) amz.push_back(i);
  }
  auto name_of = [&](size_t i) -> std::string_view { return request.headers[i].name; };
  SortByNameIgnoringCase(amz, name_of);
  AppendHeaderLines(
      out, amz, name_of, [](std::string_view) {},
      [&](size_t i) { out.append(request.headers[i].value); });
  // Ends the last header line; with no such headers the resource directly follows the Date line.
  if (!amz.empty()) out.push_back('\n');

  out.append(V2CanonicalResource(request.url, virtual_host_style));
  return out;
}

std::string V2Signature(std::string_view secret, std::string_view string_to_sign) {
  return util::Base64(HmacSha1(secret, string_to_sign));
}

void SignV2Request(transport::Request& request, const Credentials& creds, bool virtual_host_style,
                   std::chrono::system_clock::time_point now) {
  // Must come before the string to sign is built, which includes this header. A Date already
  // present is kept and signed.
  if (FindHeader(request.headers, kDateHeader) == nullptr) {
    SetHeader(request.headers, kDateHeader, util::FormatHttpDate(now));
  }
  std::string authorization = "AWS ";
  authorization.append(creds.access_key_id).push_back(':');
  authorization.append(
      V2Signature(creds.secret_access_key, V2StringToSign(request, virtual_host_style)));
  SetHeader(request.headers, kAuthorizationHeader, std::move(authorization));
}

}  // namespace s3timer::objectstore
