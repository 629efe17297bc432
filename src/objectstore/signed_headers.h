// What the Version 4 and Version 2 signers share in writing a request's headers into what they
// sign: the order (by name without regard to case, the headers of one name in the order the
// request holds them) and the lines ("name:value,value", the name in lower case).
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "util/text.h"

namespace s3timer::objectstore {

// Sorts indices, given in increasing order, by the names name_of(index) gives. Equal names keep
// their order through the index, as a stable sort would keep it (libstdc++ 12's stable sort
// draws a deprecation warning from clang).
template <class NameOf>
void SortByNameIgnoringCase(std::span<size_t> order, const NameOf& name_of) {
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int by_name = util::CompareIgnoreCase(name_of(a), name_of(b));
    return by_name != 0 ? by_name < 0 : a < b;
  });
}

// Appends one line per name of the sorted indices, lines separated by '\n' and none after the
// last: the name lower-cased, ':', and append_value(index) of each header of that name, joined
// by ','. on_name(name) is called at each line's name.
template <class NameOf, class OnName, class AppendValue>
void AppendHeaderLines(std::string& out, std::span<const size_t> order, const NameOf& name_of,
                       const OnName& on_name, const AppendValue& append_value) {
  for (size_t k = 0; k < order.size(); ++k) {
    const std::string_view name = name_of(order[k]);
    if (k > 0 && util::EqualsIgnoreCase(name, name_of(order[k - 1]))) {
      out.push_back(',');
    } else {
      if (k > 0) out.push_back('\n');
      util::AppendLowerAscii(out, name);
      out.push_back(':');
      on_name(name);
    }
    append_value(order[k]);
  }
}

}  // namespace s3timer::objectstore
