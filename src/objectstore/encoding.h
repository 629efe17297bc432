// Percent-encodings of the request target: object names in the path, query strings, and the
// decoding of a query that signing needs to write it in canonical form again (a path decodes
// with util::PercentDecode).
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace s3timer::objectstore {

// Query parameters by name, sorted by name in ascending byte order; each name keeps its values
// in the order given.
using QueryParameters = std::map<std::string, std::vector<std::string>>;

// ASCII letters, digits and - _ . ~ (and '/' for object names) are kept; every other byte is
// written as '%' and two upper-case hexadecimal digits.
std::string EncodeObjectName(std::string_view name);
void AppendEncodedObjectName(std::string& out, std::string_view name);
std::string EncodeQueryComponent(std::string_view text);
void AppendEncodedQueryComponent(std::string& out, std::string_view text);
// Whether text is exactly what the query component encoder writes for some text, so that
// decoding and encoding it again would give it back unchanged.
bool IsEncodedQueryComponent(std::string_view text);

// name=value for each value of each name, joined by '&'. An empty value gives "name="; a name
// without values gives nothing.
std::string EncodeQuery(const QueryParameters& params);

// Decodes a query component: '+' is a space and %XX a byte. A malformed escape fails with
// the text: invalid URL escape "%zz" (the '%' and at most two more characters, quoted).
Result<std::string> DecodeQueryComponent(std::string_view text);

// Splits a query string into its parameters: pairs separated by '&', the name and value
// decoded. Pairs that cannot be decoded are left out, and so is any pair holding a ';', which
// servers disagree on (some take it as a separator).
QueryParameters ParseQuery(std::string_view query);

}  // namespace s3timer::objectstore
