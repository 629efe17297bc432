// The report's one theme: the colours of the light and the dark scheme, named once, and the
// style sheets made from them. The page carries its own rules and the charts' once for all its
// panels; a standalone SVG carries the charts' rules alone. The charts' rules are written with
// the colours themselves rather than the page's custom properties, which SVG renderers outside
// a browser do not all read.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace s3timer::report {

// The charts' series colours, one per run; runs beyond them repeat the colours with dashes.
inline constexpr size_t kSeriesColours = 7;

// Every rule for the charts, under their root's class "s3chart", light and (under
// prefers-color-scheme: dark) dark, so that the rules touch nothing outside the charts.
std::string ChartStyleSheet();

// The page's rules, the charts' among them.
std::string PageStyleSheet();

}  // namespace s3timer::report
