// AWS Signature Version 2 (HMAC-SHA1 in the Authorization header), which Google Cloud Storage's
// interoperable access takes: the steps one by one, so that published examples can be checked
// against each, and the signing of a request.
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "objectstore/credentials.h"
#include "transport/http.h"
#include "util/url.h"

namespace s3timer::objectstore {

// The Version 2 canonical resource: the decoded path (behind "/" and the host's first label in
// virtual-host style) encoded as an object name, then the sub-resources the query holds.
std::string V2CanonicalResource(const util::Url& url, bool virtual_host_style);
// The Version 2 string to sign of a request, with the Date header as the request carries it.
std::string V2StringToSign(const transport::Request& request, bool virtual_host_style);
// Base64 of the HMAC-SHA1 of the string to sign.
std::string V2Signature(std::string_view secret, std::string_view string_to_sign);

// Adds Date (when absent, as the HTTP date of `now`) and Authorization.
void SignV2Request(transport::Request& request, const Credentials& creds, bool virtual_host_style,
                   std::chrono::system_clock::time_point now);

}  // namespace s3timer::objectstore
