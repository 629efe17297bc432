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
#include <string_view>

#include "report/comparison.h"

namespace s3timer::report {

// The charts draw a comparison's sides in two colour families, the baseline's blues and the
// compared side's purples, each with a few shades for telling a side's runs apart (runs beyond
// them repeat the shades); a single run or a pool is drawn in the baseline's.
enum class SeriesFamily { kBaseline, kCompared };
inline constexpr size_t kFamilyShades = 3;
// The colour class of a shade of a family: "base0", "comp2".
std::string SeriesColourClass(SeriesFamily family, size_t shade);

// The class that marks an answer, the same in the page's cells and the charts' marks and words:
// its name with hyphens for spaces ("slower", "too-few-calls", "no-calls"), so that a new answer
// has its class with its name. The style comes from the class, never from the words shown.
std::string AnswerClass(Answer answer);

// Every rule for the charts, under their root's class "s3chart", light and (under
// prefers-color-scheme: dark) dark, so that the rules touch nothing outside the charts.
std::string ChartStyleSheet();

// The page's rules, the charts' among them.
std::string PageStyleSheet();

}  // namespace s3timer::report
