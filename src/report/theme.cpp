#include "report/theme.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace s3timer::report {

namespace {

struct Colour {
  std::string_view name;
  std::string_view light;
  std::string_view dark;
  // The page's rules name it as the custom property --name; the charts' rules write it out.
  bool page_property = true;
};

// Every text colour holds a contrast of at least 4.5 against the background it sits on, in
// either scheme.
constexpr Colour kPalette[] = {
    {"bg", "#ffffff", "#161616"},
    {"fg", "#1f1f1f", "#e8e8e8"},
    {"muted", "#555555", "#a8a8a8"},
    {"rule", "#d9d9d9", "#3a3a3a"},
    {"rule-strong", "#8c8c8c", "#777777"},
    {"slower-fg", "#9b1c00", "#ffb59c"},
    {"slower-bg", "#fde7df", "#3d1a10"},
    {"slower-bar", "#d55e00", "#ff8a5c"},
    {"faster-fg", "#00603f", "#8fe0bf"},
    {"faster-bg", "#dcf2e8", "#0f3326"},
    {"faster-bar", "#009e73", "#2fc08f"},
    {"mixed-fg", "#6b4700", "#f5d38a"},
    {"mixed-bg", "#fbefd2", "#3a2c0c"},
    {"mixed-bar", "#e69f00", "#e6a817"},
    {"banner-fg", "#1f1f1f", "#f2f2f2"},
    {"banner-bg", "#fff4d6", "#3a2c0c"},
    {"banner-bar", "#e69f00", "#e6a817"},
    // The charts' own; their ground and tick labels are the page's bg and muted, so that a panel
    // sits on the page unframed.
    {"chart-text", "#222222", "#e8e8e8", false},
    {"chart-label", "#444444", "#cccccc", false},  // subtitles and axis names
    {"chart-note", "#666666", "#a8a8a8", false},
    {"chart-frame", "#999999", "#8c8c8c", false},
    {"chart-grid", "#e4e4e4", "#333333", false},
    // The sides' families: blues for the baseline, purples for the compared side, apart from
    // the answers' red, green and amber, and apart in lightness as well as in hue; each family's
    // first shade is its pooled curve's. On a dark ground every shade is lighter.
    {"base0", "#0072B2", "#56B4E9", false},
    {"base1", "#4FA3D8", "#8FCBF0", false},
    {"base2", "#0B4F7C", "#2F8FCC", false},
    {"comp0", "#A8387E", "#E58BC2", false},
    {"comp1", "#D47FB0", "#F2B6DA", false},
    {"comp2", "#7A2A63", "#C763A3", false},
    // The ratio chart's answers that claim no difference, and its margin band.
    {"equivalent-fg", "#2f2f2f", "#e0e0e0", false},
    {"equivalent-bar", "#4b4b4b", "#cfcfcf", false},
    {"undecided-bar", "#9a9a9a", "#8a8a8a", false},
    {"chart-band", "#e9eef2", "#24292e", false},
    // The timeline's stages around a client's timed calls, apart from the timed calls' blue: a
    // client's set-up grey, its removal a light teal; a client whose rows' times are unknown in
    // one bar of a muted violet.
    {"stage-setup", "#a3a3a3", "#6e6e6e", false},
    {"stage-removal", "#7cc4b8", "#3d8c80", false},
    {"stage-process", "#9c8fc4", "#7b6fa8", false},
};

constexpr const Colour& ColourNamed(std::string_view name) {
  for (const Colour& colour : kPalette) {
    if (colour.name == name) return colour;
  }
  return kPalette[0];  // never: every name below is in the palette
}

// What each element of a chart takes its colour from: the class (under .s3chart), the property
// and the palette's colour.
struct ChartColour {
  std::string_view selector;
  std::string_view property;
  std::string_view colour;
};
constexpr ChartColour kChartColours[] = {
    {"text", "fill", "chart-text"},
    {".subtitle", "fill", "chart-label"},
    {".axis", "fill", "chart-label"},
    {".tick", "fill", "muted"},
    {".note", "fill", "chart-note"},
    {".bg", "fill", "bg"},
    {".frame", "stroke", "chart-frame"},
    {".grid", "stroke", "chart-grid"},
    {".base0", "stroke", "base0"},
    {".base1", "stroke", "base1"},
    {".base2", "stroke", "base2"},
    {".comp0", "stroke", "comp0"},
    {".comp1", "stroke", "comp1"},
    {".comp2", "stroke", "comp2"},
    // The strip's dots: the baseline's filled, the compared side's hollow.
    {".pip.base0", "fill", "base0"},
    {".pip.base1", "fill", "base1"},
    {".pip.base2", "fill", "base2"},
    {".pip.hollow", "fill", "bg"},
    // The ratio chart: each answer's marks and words, from the answer.
    {".band", "fill", "chart-band"},
    {".one", "stroke", "chart-frame"},
    {".mark.slower", "fill", "slower-bar"},
    {".interval.slower", "stroke", "slower-bar"},
    {".answer.slower", "fill", "slower-fg"},
    {".mark.faster", "fill", "faster-bar"},
    {".interval.faster", "stroke", "faster-bar"},
    {".answer.faster", "fill", "faster-fg"},
    {".mark.equivalent", "fill", "equivalent-bar"},
    {".interval.equivalent", "stroke", "equivalent-bar"},
    {".answer.equivalent", "fill", "equivalent-fg"},
    {".mark.undecided", "stroke", "undecided-bar"},
    {".interval.undecided", "stroke", "undecided-bar"},
    {".answer.undecided", "fill", "muted"},
    {".mark.unjudged", "stroke", "chart-frame"},
    {".answer.unjudged", "fill", "muted"},
    {".answer.too-few-calls", "fill", "muted"},
    {".answer.mixed", "fill", "mixed-fg"},
    {".answer.no-calls", "fill", "muted"},
    {".figures", "fill", "muted"},
    // A pool's clients as a band of their range.
    {".range.base0", "fill", "base0"},
    // The timeline: each stage's bar, a failed client's mark, the lines between hosts.
    {".stage.setup", "fill", "stage-setup"},
    {".stage.timed", "fill", "base0"},
    {".stage.removal", "fill", "stage-removal"},
    {".stage.process", "fill", "stage-process"},
    {".stage.failed", "stroke", "slower-bar"},
    {".failed-mark", "fill", "slower-bar"},
    {".exit-note", "fill", "slower-fg"},
    {".host-rule", "stroke", "chart-frame"},
};

// Sizes, weights and strokes: the same in both schemes.
constexpr std::string_view kChartLayout =
    ".s3chart text { font-family: 'DejaVu Sans', 'Helvetica', 'Arial', sans-serif; }\n"
    ".s3chart .heading { font-size: 18px; font-weight: bold; }\n"
    ".s3chart .title { font-size: 17px; font-weight: bold; }\n"
    ".s3chart .subtitle { font-size: 13px; font-weight: bold; }\n"
    ".s3chart .tick { font-size: 11px; }\n"
    ".s3chart .axis { font-size: 12px; }\n"
    ".s3chart .legend { font-size: 12px; }\n"
    ".s3chart .guide { font-size: 13px; }\n"
    ".s3chart .note { font-size: 12px; }\n"
    ".s3chart .frame { fill: none; stroke-width: 1; }\n"
    ".s3chart .grid { stroke-width: 1; }\n"
    ".s3chart .curve { fill: none; stroke-width: 2; stroke-linejoin: round; }\n"
    ".s3chart .curve.faint { stroke-width: 1.25; stroke-opacity: 0.55; }\n"
    ".s3chart .curve.pooled { stroke-width: 3.25; }\n"
    ".s3chart .dashed { stroke-dasharray: 8 4; }\n"
    ".s3chart .trace { fill: none; stroke-width: 1; stroke-opacity: 0.45; }\n"
    ".s3chart .trace.faint { stroke-opacity: 0.3; }\n"
    ".s3chart .median { stroke-width: 3; }\n"
    ".s3chart .dot { fill: none; stroke-width: 3.5; stroke-linecap: round; }\n"
    ".s3chart .dot.faint { stroke-width: 2.5; stroke-opacity: 0.45; }\n"
    ".s3chart .dot.max { stroke-width: 6; }\n"
    ".s3chart .pip { stroke-width: 1.75; }\n"
    ".s3chart .spread { stroke-width: 1; }\n"
    ".s3chart .one { stroke-width: 1.5; }\n"
    ".s3chart .interval { stroke-width: 3; stroke-linecap: butt; }\n"
    ".s3chart .mark.undecided, .s3chart .mark.unjudged { fill: none; stroke-width: 1.75; }\n"
    ".s3chart .operation { font-size: 13px; font-weight: bold; }\n"
    ".s3chart .answer { font-size: 12px; font-weight: bold; }\n"
    ".s3chart .figures { font-size: 11px; }\n"
    ".s3chart .stop { stroke-width: 1.5; stroke-dasharray: 4 3; }\n"
    ".s3chart .range { stroke-width: 0.75; stroke-opacity: 0.6; fill-opacity: 0.28; }\n"
    ".s3chart .stage { stroke: none; }\n"
    // A density strip's bins abut: no seams of smoothing between them.
    ".s3chart .stage.bin { shape-rendering: crispEdges; }\n"
    ".s3chart .stage.failed { stroke-width: 1.5; }\n"
    ".s3chart .host-rule { stroke-width: 1; stroke-dasharray: 2 2; }\n"
    ".s3chart .host { font-size: 12px; font-weight: bold; }\n"
    ".s3chart .exit-note { font-size: 11px; font-weight: bold; }\n";

// Narrow windows get tighter margins; the content stops growing on very wide screens, where two
// columns of chart panels (about 560 to 640 pixels each) still fit side by side.
constexpr std::string_view kPageLayout =
    "html { background: var(--bg); color: var(--fg); }\n"
    "body { font-family: 'DejaVu Sans', Helvetica, Arial, sans-serif; font-size: 16px;\n"
    "  line-height: 1.4; max-width: 85rem; margin: 1.5em auto; padding: 0 1.5em; }\n"
    "h1, h2, p, li { overflow-wrap: anywhere; }\n"
    ".table-scroll { overflow-x: auto; margin: 0.5em 0 1.5em; }\n"
    "table { border-collapse: collapse; }\n"
    "th, td { padding: 0.3em 0.7em; border-bottom: 1px solid var(--rule); text-align: left;\n"
    "  vertical-align: baseline; }\n"
    "thead th { border-bottom: 2px solid var(--rule-strong); }\n"
    // A cell never breaks: a file name split at its hyphen reads as two, and tables scroll.
    "td, .num { white-space: nowrap; }\n"
    ".num { text-align: right; font-variant-numeric: tabular-nums; }\n"
    // A verdict that claims a difference carries a shape and weight as well as its colour.
    "td.slower, td.faster, td.mixed { font-weight: bold; }\n"
    "td.slower { color: var(--slower-fg); background: var(--slower-bg);\n"
    "  box-shadow: inset 4px 0 0 var(--slower-bar); }\n"
    "td.faster { color: var(--faster-fg); background: var(--faster-bg);\n"
    "  box-shadow: inset 4px 0 0 var(--faster-bar); }\n"
    "td.mixed { color: var(--mixed-fg); background: var(--mixed-bg);\n"
    "  box-shadow: inset 4px 0 0 var(--mixed-bar); }\n"
    "td.slower::before { content: '\\25B2\\00A0'; }\n"
    "td.faster::before { content: '\\25BC\\00A0'; }\n"
    "td.mixed::before { content: '\\25C6\\00A0'; }\n"
    ".banner { color: var(--banner-fg); background: var(--banner-bg);\n"
    "  border: 1px solid var(--banner-bar); border-left-width: 6px; border-radius: 4px;\n"
    "  padding: 0.6em 1em; margin: 1em 0 1.5em; font-size: 1.1em; }\n"
    ".banner p { margin: 0.2em 0; }\n"
    ".charts { display: grid; gap: 1.5em 2em;\n"
    "  grid-template-columns: repeat(auto-fill, minmax(min(100%, 36rem), 1fr)); }\n"
    // A chart scales to its column, so that its right edge, where the maximum and the slowest
    // call are, stays in view on a narrow screen; alone in its row it stops growing at a size
    // where its text still reads as text.
    "figure.chart { margin: 0; min-width: 0; }\n"
    "figure.chart:only-child { grid-column: 1 / -1; }\n"
    "figure.chart svg { display: block; width: 100%; max-width: 42rem; height: auto; }\n"
    "details.runs { margin: 2em 0 1em; }\n"
    "details.runs > summary { font-size: 1.25em; font-weight: bold; margin: 0.5em 0; }\n"
    "@media (max-width: 700px) {\n"
    "  body { margin: 1em auto; padding: 0 0.75em; }\n"
    "  h1 { font-size: 1.6em; }\n"
    "  th, td { padding: 0.25em 0.5em; }\n"
    "}\n";

constexpr std::string_view kDark = "@media (prefers-color-scheme: dark) {\n";

// The charts' colour rules in a scheme; for the dark one only those it changes.
std::string ChartColours(std::string_view Colour::*scheme) {
  std::string out;
  for (const ChartColour& rule : kChartColours) {
    const Colour& colour = ColourNamed(rule.colour);
    if (scheme == &Colour::dark && colour.dark == colour.light) continue;
    out += ".s3chart " + std::string(rule.selector) + " { " + std::string(rule.property) + ": " +
           std::string(colour.*scheme) + "; }\n";
  }
  return out;
}

}  // namespace

std::string AnswerClass(Answer answer) {
  std::string name(AnswerName(answer));
  std::ranges::replace(name, ' ', '-');
  return name;
}

std::string SeriesColourClass(SeriesFamily family, size_t shade) {
  return (family == SeriesFamily::kBaseline ? "base" : "comp") +
         std::to_string(shade % kFamilyShades);
}

std::string ChartStyleSheet() {
  return std::string(kChartLayout) + ChartColours(&Colour::light) + std::string(kDark) +
         ChartColours(&Colour::dark) + "}\n";
}

std::string PageStyleSheet() {
  std::string out = ":root {\n  color-scheme: light dark;\n";
  for (const Colour& colour : kPalette) {
    if (!colour.page_property) continue;
    out += "  --" + std::string(colour.name) + ": " + std::string(colour.light) + ";\n";
  }
  out += "}\n" + std::string(kDark) + "  :root {\n";
  for (const Colour& colour : kPalette) {
    if (!colour.page_property) continue;
    out += "    --" + std::string(colour.name) + ": " + std::string(colour.dark) + ";\n";
  }
  return out + "  }\n}\n" + std::string(kPageLayout) + ChartStyleSheet();
}

}  // namespace s3timer::report
