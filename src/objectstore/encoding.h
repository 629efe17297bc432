// Percent-encodings of the request target: object names in the path, query strings, and the
// decoding of a query that signing needs to write it in canonical form again (a path decodes
// with util::PercentDecode); and the decoding of the names a listing page sends url-encoded.
//
// Thread-safety: the functions are pure functions of their arguments; a NameDecoder belongs to
// the one page it decodes.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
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
// Whether the object name encoder keeps every byte of text, so that it writes text unchanged.
bool IsKeptInObjectName(std::string_view text);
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

// The URL decoding of a listing page's names (encoding-type=url), where they stand in the page:
// '+' is a space and %XX a byte, and decoding only ever shortens a name. A name that cannot be
// decoded is handed back as it stands and fails the page, but only after the page's other
// checks have passed, so the first such failure is kept for then, as DecodeQueryComponent's
// error for that name.
class NameDecoder {
 public:
  // Unless the page says its names are url-encoded, every text is handed back untouched.
  explicit NameDecoder(bool url_encoded) : url_encoded_(url_encoded) {}

  // The decoded name. `text` must lie in writable bytes of the caller's (the page's body): the
  // decoded name is written over it, and the result views the start of those bytes.
  std::string_view operator()(std::string_view text) {
    // Inline, as it runs for every name inside the listing's timed window and most names hold
    // nothing to decode.
    if (!url_encoded_ ||
        std::none_of(text.begin(), text.end(), [](char c) { return c == '%' || c == '+'; })) {
      return text;
    }
    return DecodeInPlace(text);
  }

  // The first name that could not be decoded, as its error.
  std::optional<Error>& undecodable() { return undecodable_; }

 private:
  std::string_view DecodeInPlace(std::string_view text);

  const bool url_encoded_;
  std::optional<Error> undecodable_;
};

}  // namespace s3timer::objectstore
