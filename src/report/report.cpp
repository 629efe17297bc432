/*
 * Turns runs of timed calls into a Report and writes it as aligned text, Markdown, CSV, JSON or
 * the tables of an HTML page. MakeReport and MakePooledReport fill the Report; the formatters then
 * only read it. A report holds a single run, several runs each judged against the first, or two
 * sides whose runs are pooled. BySides tells the last two apart, and with them how a run finds its
 * comparison. Text, Markdown and HTML share the functions that build rows of finished strings,
 * while CSV and JSON take their figures straight from the summaries and verdicts.
 */
#include "report/report.h"

#include <algorithm>
#include <cmath>

#include "report/chart.h"
#include "report/statistics.h"
#include "report/units.h"

namespace s3timer::report {

namespace {

using Row = std::vector<std::string>;

// The dash takes several bytes in UTF-8, so a column width counted with size() would come out too
// large; Aligned measures cells with DisplayWidth.
constexpr std::string_view kNone = "–";

// The summary's durations in the order every format shows them; CSV and JSON name them with
// "_ns" after the name.
struct SummaryField {
  std::string_view name;
  // A pointer to member lets one loop read any of the figures as (*s).*field.value, so names and
  // values cannot drift apart.
  double Summary::*value;
};
// An entry added here appears in the summary tables, the CSV header and rows, and the JSON objects
// together, because they all loop over this array.
constexpr SummaryField kSummaryFields[] = {
    {"min", &Summary::min},       {"p50", &Summary::p50},    {"p90", &Summary::p90},
    {"p99", &Summary::p99},       {"max", &Summary::max},    {"mean", &Summary::mean},
    {"stddev", &Summary::stddev}, {"first", &Summary::first}};

// Filled when the program starts, in order of definition within this file. It must stay above
// kSummaryLeft, which reads its size.
const Row kSummaryHeader = [] {
  Row header = {"operation", "calls"};
  for (const SummaryField& field : kSummaryFields) header.emplace_back(field.name);
  return header;
}();

// Builds the cells in the order of kSummaryHeader. Without a summary the row holds two cells, and
// resize fills the remaining eight with dashes so that it is as long as the header.
Row SummaryRow(Operation op, const OperationSamples& samples) {
  Row row = {std::string(Label(op)), std::to_string(samples.calls())};
  if (const std::optional<Summary> s = Summarize(samples)) {
    for (const SummaryField& field : kSummaryFields) {
      row.push_back(FormatDuration((*s).*field.value));
    }
  } else {
    row.resize(kSummaryHeader.size(), std::string(kNone));
  }
  return row;
}

// What a comparison table shows in a row: one run, or one side's runs pooled.
struct Entry {
  // For a single run this is its position in the report counted from 1, matching the numbered list
  // printed above the tables.
  std::string label;  // the run's number, or the side's name
  // A run of the report's, or (null) the side's runs pooled into `pooled`.
  const RunSamples* run = nullptr;
  // Owned by the entry and left empty when `run` is set, so a single run's samples are not copied.
  RunSamples pooled;
  // The comparison that judged this entry against the baseline; null for the baseline itself.
  const Comparison* comparison = nullptr;

  // The reference points either into the report or into this entry, so it must not outlive either
  // of them.
  const RunSamples& samples() const { return run != nullptr ? *run : pooled; }
};

// MakeReport sets baseline_runs back to 0 when the runs cannot be split, so a value above 0 also
// promises that both sides have a run and that exactly one comparison exists.
bool BySides(const Report& report) { return report.baseline_runs > 0; }

// The compared side's name in every format.
constexpr std::string_view kBaselineSide = "baseline";
constexpr std::string_view kComparedSide = "compared";

// The entries point into `report`, which must outlive them and keep its runs and comparisons
// unchanged meanwhile. Pooling merges samples, so callers build the entries once and use them for
// both tables.
std::vector<Entry> Entries(const Report& report) {
  std::vector<Entry> entries;
  if (BySides(report)) {
    // The baseline's runs come first, the compared side's after them.
    const std::span<const RunSamples> runs = report.runs;
    // This entry has no comparison, which is how the row builders recognise the baseline.
    entries.push_back(
        {.label = std::string(kBaselineSide),
         .pooled = MergeRuns(runs.first(report.baseline_runs), std::string(kBaselineSide))});
    // front() relies on the one comparison that MakeReport stores whenever it keeps the two sides.
    entries.push_back(
        {.label = std::string(kComparedSide),
         .pooled = MergeRuns(runs.subspan(report.baseline_runs), std::string(kComparedSide)),
         .comparison = &report.comparisons.front()});
    return entries;
  }
  // The first run has no comparison, so the list of comparisons is one behind the runs: with three
  // runs, the run labelled "3" has k = 2 and uses comparisons[1].
  for (size_t k = 0; k < report.runs.size(); ++k) {
    entries.push_back({.label = std::to_string(k + 1),
                       .run = &report.runs[k],
                       .pooled = {},
                       .comparison = k == 0 ? nullptr : &report.comparisons[k - 1]});
  }
  return entries;
}

// A quantile that was not judged shows a dash here, though its ratio is still printed in the cell
// before.
std::string Interval(const QuantileRatio& ratio) {
  if (ratio.change == Change::kUnjudged) return std::string(kNone);
  return FormatSignificant(ratio.low) + " – " + FormatSignificant(ratio.high);
}

// The eight columns must agree in number and order with ComparisonRows for the main table and with
// kComparisonLeft. HtmlTables finds the verdict column by the word "verdict", so renaming it there
// would lose the cell classes.
Row ComparisonHeader(const Report& report) {
  return {"operation",    BySides(report) ? "side" : "run",
          "calls",        "p50",
          "p90",          "p50 ratio",
          "95% interval", "verdict"};
}

// Seven columns, to be kept in step with the tail rows of ComparisonRows and with kTailLeft. The
// two intervals share a heading, each belonging to the ratio on its left.
Row TailHeader(const Report& report) {
  return {"operation",    BySides(report) ? "side" : "run",
          "p99",          "p90 ratio",
          "95% interval", "p99 ratio",
          "95% interval"};
}

// The rows of both tables: per operation one row per entry, the operation's name on its first
// row only. `tail` picks the table of p90 and p99.
std::vector<Row> ComparisonRows(const std::vector<Entry>& entries, bool tail) {
  // A main row has 2 + 3 + 2 + 1 = 8 cells and a tail row 2 + 1 + 2 × 2 = 7. Aligned and HtmlTable
  // index by the header's columns, so a change here needs the same change in the header and the
  // alignment flags.
  std::vector<Row> rows;
  for (Operation op : kPhaseOrder) {
    for (size_t k = 0; k < entries.size(); ++k) {
      const Entry& entry = entries[k];
      const OperationSamples& samples = entry.samples().of(op);
      Row row = {k == 0 ? std::string(Label(op)) : "", entry.label};
      const std::optional<Summary> s = Summarize(samples);
      // Appends to the current row, so the order of the calls below is the order of the columns.
      const auto duration = [&](double Summary::*field) {
        row.push_back(s ? FormatDuration((*s).*field) : std::string(kNone));
      };
      if (tail) {
        duration(&Summary::p99);
      } else {
        row.push_back(std::to_string(samples.calls()));
        duration(&Summary::p50);
        duration(&Summary::p90);
      }
      // Null for the baseline, whose own ratio is 1 by definition; this differs from a verdict
      // that exists but has no quantiles.
      const OperationVerdict* verdict =
          entry.comparison ? &entry.comparison->operations[PhaseIndex(op)] : nullptr;
      // Indices into the judged quantiles: 0 is p50 in the main table, 1 and 2 are p90 and p99 in
      // the tail.
      const std::vector<int> quantiles = tail ? std::vector<int>{1, 2} : std::vector<int>{0};
      for (int q : quantiles) {
        if (verdict == nullptr) {
          // The baseline against itself: a ratio of 1, and an empty interval cell to keep the
          // later columns in place.
          row.insert(row.end(), {"1", ""});
        } else if (verdict->quantiles) {
          const QuantileRatio& ratio = (*verdict->quantiles)[q];
          row.insert(row.end(), {FormatSignificant(ratio.ratio), Interval(ratio)});
        } else {
          // The comparison was made but gave no ratios for this operation. The dash stands for the
          // ratio, and in the main table the verdict's text gives the outcome.
          row.insert(row.end(), {std::string(kNone), ""});
        }
      }
      // Only the main table has a verdict column; the tail's header ends with the second interval.
      if (!tail) row.push_back(verdict ? VerdictText(*verdict) : "baseline");
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// What the intervals could see, in a sentence the reader of any format gets.
std::string SpreadNote(const Report& report) {
  // The wording for several runs a side applies only if all comparisons measured the spread
  // between runs; a single one that did not brings in the text about thresholds.
  const bool between_runs = std::ranges::all_of(
      report.comparisons, [](const Comparison& c) { return c.spread == Spread::kBetweenRuns; });
  if (between_runs) {
    // The 98.3 % comes from sharing the 5 % allowed error among three quantiles: 5 / 3 is about
    // 1.7 % each, so together they miss at most 5 % of the time.
    return "Judged against the spread between runs: each side's runs are resampled, then the "
           "calls within each run; Student's t allows for the few runs a side, and the three "
           "quantiles' intervals hold at 95 % together (each at 98.3 %).";
  }
  // "×1.25 (p50) or ×1.4 (p90)", and the quantiles never judged with one run a side.
  std::vector<std::string> judged;
  // Names of the quantiles whose threshold is infinite, joined with "and". With thresholds 1.25,
  // 1.4 and infinity, `judged` gets two parts and this becomes "p99".
  std::string unjudged;
  for (int q = 0; q < kJudgedCount; ++q) {
    const std::string name(kJudgedQuantiles[q].name);
    if (std::isfinite(report.thresholds.ratio[q])) {
      judged.push_back("×" + FormatSignificant(report.thresholds.ratio[q]) + " (" + name + ")");
    } else {
      unjudged += (unjudged.empty() ? "" : " and ") + name;
    }
  }
  std::string text =
      "One run on a side: the spread between runs of one store is unknown, so a quantile counts as "
      "moved only where its ratio lies beyond ";
  for (size_t i = 0; i < judged.size(); ++i) {
    // A comma between the parts and "or" before the last one: three parts read "a, b or c", two
    // read "a or b".
    if (i > 0) text += i + 1 == judged.size() ? " or " : ", ";
    text += judged[i];
  }
  text += " and its 95 % interval excludes 1";
  if (!unjudged.empty()) text += "; " + unjudged + " only with several runs a side";
  return text + ". Several runs a side (--baseline) are judged against their own spread.";
}

// Columns aligned for a terminal: names to the left, figures to the right.
std::string Aligned(const Row& header, const std::vector<Row>& rows,
                    const std::vector<bool>& left) {
  // One width per header column, so no row may have more cells than the header; a longer one would
  // index past the end.
  std::vector<size_t> widths(header.size());
  for (size_t c = 0; c < header.size(); ++c) widths[c] = DisplayWidth(header[c]);
  for (const Row& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  }
  std::string out;
  const auto line = [&](const Row& row) {
    std::string text;
    for (size_t c = 0; c < row.size(); ++c) {
      // The subtraction is unsigned but cannot wrap, because widths[c] is the maximum over the
      // header and the rows, including this cell.
      const std::string padding(widths[c] - DisplayWidth(row[c]), ' ');
      if (c > 0) text += "  ";
      text += left[c] ? row[c] + padding : padding + row[c];
    }
    while (text.ends_with(' ')) text.pop_back();
    out += text;
    out += '\n';
  };
  line(header);
  for (const Row& row : rows) line(row);
  return out;
}

// Takes the same arguments as Aligned, so that either can be the `table` of a Decoration.
std::string MarkdownTable(const Row& header, const std::vector<Row>& rows,
                          const std::vector<bool>& left) {
  std::string out = "|";
  for (const std::string& cell : header) out += " " + cell + " |";
  out += "\n|";
  // A colon after the dashes makes Markdown align the column to the right, as figures need.
  for (bool l : left) out += l ? "---|" : "---:|";
  out += '\n';
  for (const Row& row : rows) {
    out += '|';
    for (const std::string& cell : row) out += " " + cell + " |";
    out += '\n';
  }
  return out;
}

// A pool's clients side by side, per operation: each client's own p50 and p99 over the clients
// that have calls of it, the largest first call, and the client with the highest p50.
const Row kBetweenHeader = {"operation", "clients", "p50 min",   "p50 median",
                            "p50 max",   "max/min", "p99 min",   "p99 median",
                            "p99 max",   "max/min", "first max", "slowest (p50)"};
// One flag for each of the twelve columns of kBetweenHeader; only the operation and the slowest
// client's name are set to the left.
const std::vector<bool> kBetweenLeft = {true,  false, false, false, false, false,
                                        false, false, false, false, false, true};

// What SpreadOf gathers for one operation, read by both the table rows and the JSON object.
struct ClientSpread {
  int64_t clients = 0;          // with calls of the operation
  std::array<double, 3> p50{};  // min, median, max
  std::array<double, 3> p99{};
  // The largest of the clients' first calls, in the same unit as the quantiles.
  double first_max = 0;
  // The name of the client whose p50 is p50[2].
  std::string slowest;
};

// Takes its own copy because it sorts. The values must not be empty, since front() and back() need
// an element; SpreadOf returns before calling it when no client had calls.
std::array<double, 3> Spread3(std::vector<double> values) {
  std::ranges::sort(values);
  return {values.front(), Quantile(std::span<const double>(values), 0.5), values.back()};
}

// Summarizes each client separately rather than the pooled samples, so that one slow client shows
// up instead of vanishing among the others' calls.
std::optional<ClientSpread> SpreadOf(const std::vector<RunSamples>& clients, Operation op) {
  ClientSpread spread;
  std::vector<double> p50;
  std::vector<double> p99;
  double slowest = 0;
  for (const RunSamples& client : clients) {
    const std::optional<Summary> s = Summarize(client.of(op));
    // A client without calls of this operation is left out of the count too, so `clients` can be
    // lower than the pool's size.
    if (!s) continue;
    ++spread.clients;
    p50.push_back(s->p50);
    p99.push_back(s->p99);
    spread.first_max = std::max(spread.first_max, s->first);
    // The strict comparison keeps the earlier client on a tie, which makes the result depend on
    // the order of `clients`; MakePooledReport sorts them by name first.
    if (s->p50 > slowest) {
      slowest = s->p50;
      spread.slowest = client.name;
    }
  }
  if (spread.clients == 0) return std::nullopt;
  spread.p50 = Spread3(std::move(p50));
  spread.p99 = Spread3(std::move(p99));
  return spread;
}

// Each row has 1 + 1 + 4 + 4 + 1 + 1 = 12 cells, matching kBetweenHeader.
std::vector<Row> BetweenClientRows(const std::vector<RunSamples>& clients) {
  std::vector<Row> rows;
  for (Operation op : kPhaseOrder) {
    Row row = {std::string(Label(op))};
    const std::optional<ClientSpread> spread = SpreadOf(clients, op);
    // No client made this call: the row shows 0 clients and is filled with dashes to the header's
    // length.
    if (!spread) {
      row.push_back("0");
      row.resize(kBetweenHeader.size(), std::string(kNone));
      rows.push_back(std::move(row));
      continue;
    }
    row.push_back(std::to_string(spread->clients));
    for (const std::array<double, 3>* figures : {&spread->p50, &spread->p99}) {
      for (double value : *figures) row.push_back(FormatDuration(value));
      // The largest over the smallest: clients with a p50 of 2, 3 and 8 ms give 4.
      row.push_back(FormatSignificant((*figures)[2] / (*figures)[0]));
    }
    row.push_back(FormatDuration(spread->first_max));
    row.push_back(spread->slowest);
    rows.push_back(std::move(row));
  }
  return rows;
}

constexpr std::string_view kBetweenNote =
    "Between clients: each client's own p50 and p99, over the clients with calls of the "
    "operation; the pool's first call is the clients' median first call, first max their "
    "largest.";

// How the clients' runs lay on the wall clock, and the warning when they ran side by side for
// too little of it; "" without the records.
std::string TimingNote(const Report& report) {
  // The timing is optional, so callers need not test for it, although Decorated and HtmlTables do
  // so to avoid an empty paragraph.
  if (!report.timing) return "";
  const FleetTiming& t = *report.timing;
  // Adding 0.5 before the cut to an integer rounds to the nearest percent: 0.876 becomes 88.1 and
  // prints as "88 %". This holds for shares that are not negative.
  const auto percent = [](double share) {
    return std::to_string(static_cast<int>(share * 100 + 0.5)) + " %";
  };
  std::string out =
      "Wall clock, from the clients' records: the starts spread over " +
      FormatDuration(static_cast<double>(t.start_spread_ns)) + ", the ends over " +
      FormatDuration(static_cast<double>(t.end_spread_ns)) + "; all " +
      std::to_string(report.clients.size()) + " clients ran at once for " +
      percent(t.overlap_share) + " of the " + FormatDuration(static_cast<double>(t.span_ns)) +
      " from the first start to the last end. " + FormatSignificant(t.calls_per_second) +
      " calls/s over that span, which includes each client's untimed set-up and "
      "bucket removal.";
  // Tests the unrounded share, so a value just below the limit is warned about even if it prints
  // as the same percentage. JsonTiming uses the same test for its flag.
  if (t.overlap_share < kMinOverlapShare) {
    out += " Warning: the clients ran at once for less than " + percent(kMinOverlapShare) +
           " of the span, so the pool mixes calls made side by side with calls made alone; "
           "start them at one instant (s3timer-client --start-at).";
  }
  return out;
}

std::vector<Row> SummaryRows(const RunSamples& run) {
  std::vector<Row> rows;
  for (Operation op : kPhaseOrder) rows.push_back(SummaryRow(op, run.of(op)));
  return rows;
}

// The operation's name to the left, the figures to the right.
const std::vector<bool> kSummaryLeft = [] {
  // Sized from kSummaryHeader, so the flags follow when a field is added to kSummaryFields.
  std::vector<bool> left(kSummaryHeader.size(), false);
  left[0] = true;
  return left;
}();
// One flag per column of ComparisonHeader; the operation and the verdict are text, the rest are
// set to the right.
const std::vector<bool> kComparisonLeft = {true, false, false, false, false, false, false, true};
// One flag per column of TailHeader, which has no verdict.
const std::vector<bool> kTailLeft = {true, false, false, false, false, false, false};

std::string RunCount(size_t runs) { return std::to_string(runs) + (runs == 1 ? " run" : " runs"); }

// What sets the aligned text and Markdown apart; the words are the same.
struct Decoration {
  // Written on both sides of the name, so it must be a mark that opens and closes alike, or empty.
  std::string_view strong;         // around a single run's name
  // Its length also matters: Decorated takes a single character to mean that no blank line follows
  // yet, and adds one.
  std::string_view paragraph_end;  // after a run's description or the list's heading
  std::string_view number_before;  // around the number of each run in the list
  std::string_view number_after;
  // Both table functions get the same rows and flags, so a new text format needs only a function
  // of this shape.
  std::string (*table)(const Row& header, const std::vector<Row>& rows,
                       const std::vector<bool>& left);
  // Applied to the long notes only, not to the descriptions of runs.
  std::string (*paragraph)(std::string_view text);
};
// A paragraph broken at spaces into lines of at most `columns` (a longer word stands alone).
std::string Wrapped(std::string_view text, size_t columns) {
  // Takes one word at a time off the front. With 10 columns, "one two three" puts "one two" on a
  // line of 7; adding a space and "three" would make 13, so "three" starts the next line.
  std::string out;
  size_t line = 0;
  while (!text.empty()) {
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // The 1 is the space that would go before the word. The test for line > 0 keeps a word longer
    // than the limit from leaving an empty line before it.
    if (line > 0 && line + 1 + DisplayWidth(word) > columns) {
      out += '\n';
      line = 0;
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out += word;
    line += DisplayWidth(word);
    // Without a further space the rest was the last word, and removing all of it ends the loop;
    // otherwise the space goes with the word.
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
  }
  return out;
}

// Markdown viewers wrap paragraphs themselves, so the text needs no line breaks.
std::string AsIs(std::string_view text) { return std::string(text); }
std::string WrappedForTerminal(std::string_view text) { return Wrapped(text, 100); }

// The values are positional and must follow the order of Decoration's fields.
constexpr Decoration kTextDecoration = {"", "\n", "  ", "  ", Aligned, WrappedForTerminal};
constexpr Decoration kMarkdownDecoration = {"**", "\n\n", "", ". ", MarkdownTable, AsIs};

// The list of runs under its heading: "Baseline, 3 runs:" and the numbered runs.
std::string RunList(const Report& report, const Decoration& look, std::string_view heading,
                    size_t from, size_t to) {
  // Covers the runs from `from` up to but not including `to`. Numbers come from the position in
  // the whole report, so with two baseline runs the compared list starts at 3.
  std::string out(heading);
  out += look.paragraph_end;
  for (size_t k = from; k < to; ++k) {
    out += std::string(look.number_before) + std::to_string(k + 1) +
           std::string(look.number_after) + report.runs[k].name + ": " +
           DescribeRun(report.runs[k]) + "\n";
  }
  return out + "\n";
}

// One body for both text formats. A single run gets its summary, plus the clients' spread if it is
// a pool; several runs get their list, the note on spread and the two comparison tables.
std::string Decorated(const Report& report, const Decoration& look) {
  if (report.runs.size() == 1) {
    const RunSamples& run = report.runs[0];
    std::string out = std::string(look.strong) + run.name + std::string(look.strong) + ": " +
                      DescribeRun(run) + std::string(look.paragraph_end) +
                      look.table(kSummaryHeader, SummaryRows(run), kSummaryLeft);
    // Clients are present only in a report from MakePooledReport, whose one run is the pool of
    // them.
    if (!report.clients.empty()) {
      out += '\n' + look.paragraph(kBetweenNote) + std::string(look.paragraph_end);
      // Leaves a blank line between the paragraph and the table. Markdown's "\n\n" already holds
      // one and needs it for the table to be recognised; the text format's "\n" does not.
      if (look.paragraph_end.size() == 1) out += '\n';
      out += look.table(kBetweenHeader, BetweenClientRows(report.clients), kBetweenLeft);
      if (report.timing) {
        out += '\n' + look.paragraph(TimingNote(report)) + std::string(look.paragraph_end);
      }
    }
    return out;
  }
  std::string out;
  if (BySides(report)) {
    const size_t n = report.runs.size();
    const size_t b = report.baseline_runs;
    // Both counts are at least 1 here, because MakeReport keeps a split only when 0 < b < n.
    out += RunList(report, look, "Baseline, " + RunCount(b) + ":", 0, b);
    out += RunList(report, look,
                   "Compared, " + RunCount(n - b) +
                       " (ratio = the compared side's quantile / the baseline's):",
                   b, n);
  } else {
    out += RunList(report, look,
                   "Runs, each against run 1 (p50 ratio = its median / run 1's median):", 0,
                   report.runs.size());
  }
  out += look.paragraph(SpreadNote(report));
  out += look.paragraph_end;
  if (look.paragraph_end.size() == 1) out += '\n';
  const std::vector<Entry> entries = Entries(report);
  out += look.table(ComparisonHeader(report), ComparisonRows(entries, false), kComparisonLeft);
  out += '\n';
  out += look.table(TailHeader(report), ComparisonRows(entries, true), kTailLeft);
  return out;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b,c becomes "a""b,c".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// One CSV row: the summary of `samples` under `name`, and the p50 ratio where `verdict` judged it.
std::string CsvRow(const std::string& name, Operation op, const OperationSamples& samples,
                   const OperationVerdict* verdict) {
  std::string out =
      CsvField(name) + "," + std::string(Label(op)) + "," + std::to_string(samples.calls());
  const std::optional<Summary> s = Summarize(samples);
  for (const SummaryField& field : kSummaryFields) {
    out += ',';
    // The comma is written either way, so an operation without a summary leaves empty fields and
    // the later ones stay in their columns.
    if (s) out += FormatNanoseconds((*s).*field.value);
  }
  if (verdict != nullptr && verdict->quantiles) {
    // CSV carries the ratio of p50 alone, at index 0; the other quantiles' ratios are in the
    // tables and the JSON.
    const QuantileRatio& r = (*verdict->quantiles)[0];
    out += "," + FormatRatio(r.ratio);
    if (r.change == Change::kUnjudged) {
      // The ratio is known but was not judged, so both interval fields stay empty.
      out += ",,";
    } else {
      out += "," + FormatRatio(r.low) + "," + FormatRatio(r.high);
    }
    out += "," + VerdictText(*verdict);
  } else {
    // Four empty fields, for the ratio, the two bounds and the verdict.
    out += ",,,,";
  }
  return out + "\n";
}

// Every run's rows; compared with two sides, each side's pooled rows follow the runs, the
// comparison on the compared side's.
std::string Csv(const Report& report) {
  std::string out = "run,operation,calls";
  for (const SummaryField& field : kSummaryFields) {
    out += ',';
    out += field.name;
    out += "_ns";
  }
  out += ",p50_ratio,ratio_low_95,ratio_high_95,verdict\n";
  for (size_t k = 0; k < report.runs.size(); ++k) {
    // With two sides no single run was judged, so the runs' rows carry no comparison and the
    // pooled row has it instead. Otherwise run k belongs to comparisons[k - 1], and the first run
    // has none.
    const Comparison* against = BySides(report) || k == 0 ? nullptr : &report.comparisons[k - 1];
    for (Operation op : kPhaseOrder) {
      out += CsvRow(report.runs[k].name, op, report.runs[k].of(op),
                    against ? &against->operations[PhaseIndex(op)] : nullptr);
    }
  }
  // For a pool the rows above show the merged run, and these show each client under its own name.
  for (const RunSamples& client : report.clients) {
    for (Operation op : kPhaseOrder) out += CsvRow(client.name, op, client.of(op), nullptr);
  }
  if (BySides(report)) {
    for (const Entry& entry : Entries(report)) {
      // Having a comparison marks the compared side, whose runs are those left after the
      // baseline's: 2 of 5 runs in the baseline give "baseline (2 runs)" and "compared (3 runs)".
      const size_t runs =
          entry.comparison ? report.runs.size() - report.baseline_runs : report.baseline_runs;
      for (Operation op : kPhaseOrder) {
        out += CsvRow(entry.label + " (" + RunCount(runs) + ")", op, entry.samples().of(op),
                      entry.comparison ? &entry.comparison->operations[PhaseIndex(op)] : nullptr);
      }
    }
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // A plain char may be signed, and bytes of UTF-8 above 0x7f would then be negative and count
    // as control characters. As unsigned values they pass through unchanged.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      // The longest result is a backslash, "u", four digits and the closing zero, 7 bytes in all.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Run numbers as every other format shows them, from 1.
std::string JsonRunNumbers(const std::vector<size_t>& indices) {
  std::string out = "[";
  for (size_t i = 0; i < indices.size(); ++i) {
    out += (i == 0 ? "" : ", ") + std::to_string(indices[i] + 1);
  }
  return out + "]";
}

// Writes all the judged quantiles, whereas the entry inside a run's own object (JsonRun) has p50
// only.
std::string JsonComparison(const Report& report, const Comparison& comparison) {
  std::string out = "    {\"baseline\": " + JsonRunNumbers(comparison.baseline) +
                    ", \"compared\": " + JsonRunNumbers(comparison.compared) + ", \"spread\": \"" +
                    (comparison.spread == Spread::kBetweenRuns ? "between runs" : "unknown") + "\"";
  // Thresholds decide only when the spread between runs is unknown, so they are left out
  // otherwise.
  if (comparison.spread == Spread::kUnknown) {
    out += ", \"thresholds\": {";
    for (int q = 0; q < kJudgedCount; ++q) {
      const double threshold = report.thresholds.ratio[q];
      // JSON has no infinity; null says that this quantile is not judged with one run a side.
      out += (q == 0 ? "\"" : ", \"") + std::string(kJudgedQuantiles[q].name) +
             "\": " + (std::isfinite(threshold) ? FormatRatio(threshold) : "null");
    }
    out += "}";
  }
  out += ", \"operations\": [";
  for (Operation op : kPhaseOrder) {
    const OperationVerdict& verdict = comparison.operations[PhaseIndex(op)];
    // The separator is left out for the operation whose PhaseIndex is 0, which is right only while
    // kPhaseOrder begins with that operation. JsonRun and JsonBetweenClients depend on the same
    // thing.
    out += PhaseIndex(op) == 0 ? "\n" : ",\n";
    out += "      {\"operation\": \"" + std::string(Label(op)) +
           "\", \"verdict\": " + JsonString(VerdictText(verdict));
    if (verdict.quantiles) {
      for (int q = 0; q < kJudgedCount; ++q) {
        const QuantileRatio& r = (*verdict.quantiles)[q];
        out += ", \"" + std::string(kJudgedQuantiles[q].name) +
               "\": {\"ratio\": " + FormatRatio(r.ratio);
        // An unjudged quantile keeps its ratio and its "change" but has no bounds, so readers must
        // treat the bounds as optional.
        if (r.change != Change::kUnjudged) {
          out += ", \"low_95\": " + FormatRatio(r.low) + ", \"high_95\": " + FormatRatio(r.high);
        }
        out += ", \"change\": \"" + std::string(ChangeName(r.change)) + "\"}";
      }
    }
    out += "}";
  }
  return out + "\n    ]}";
}

// One run as a JSON object; `against` is the comparison that judged it against the first run,
// or null.
std::string JsonRun(const RunSamples& run, const Comparison* against) {
  std::string out = "    {\"name\": " + JsonString(run.name) +
                    ", \"calls\": " + std::to_string(run.calls()) +
                    ", \"complete\": " + (run.complete() ? "true" : "false");
  // These keys exist only for a pool; a plain run has "complete" alone.
  if (run.members > 1) {
    // std::ssize keeps the subtraction signed. With 8 members of which 2 are incomplete, 6 are
    // reported complete.
    out += ", \"clients\": " + std::to_string(run.members) + ", \"complete_clients\": " +
           std::to_string(run.members - std::ssize(run.incomplete_members)) + ", \"incomplete\": [";
    for (size_t i = 0; i < run.incomplete_members.size(); ++i) {
      out += (i == 0 ? "" : ", ") + JsonString(run.incomplete_members[i]);
    }
    out += "]";
  }
  if (run.record) {
    const ClientRecord& r = *run.record;
    out += ", \"client\": {\"index\": " + std::to_string(r.index) +
           ", \"host\": " + JsonString(r.host) + ", \"start_ns\": " + std::to_string(r.start_ns) +
           ", \"end_ns\": " + std::to_string(r.end_ns) +
           ", \"exit_status\": " + std::to_string(r.exit_status) + "}";
  }
  out += ", \"operations\": [";
  for (Operation op : kPhaseOrder) {
    const OperationSamples& samples = run.of(op);
    out += PhaseIndex(op) == 0 ? "\n" : ",\n";
    out += "      {\"operation\": \"" + std::string(Label(op)) +
           "\", \"calls\": " + std::to_string(samples.calls());
    // Without a summary the duration keys are absent rather than null or 0, so a reader should
    // look at "calls" first.
    if (const std::optional<Summary> s = Summarize(samples)) {
      for (const SummaryField& field : kSummaryFields) {
        out += ", \"" + std::string(field.name) + "_ns\": " + FormatNanoseconds((*s).*field.value);
      }
    }
    if (against != nullptr) {
      const OperationVerdict& verdict = against->operations[PhaseIndex(op)];
      // When the verdict has no ratios the whole "against_first" object is left out, its verdict
      // included; the text is still found under "comparisons".
      if (verdict.quantiles) {
        const QuantileRatio& r = (*verdict.quantiles)[0];
        out += ", \"against_first\": {\"p50_ratio\": " + FormatRatio(r.ratio);
        if (r.change != Change::kUnjudged) {
          out += ", \"ratio_low_95\": " + FormatRatio(r.low) +
                 ", \"ratio_high_95\": " + FormatRatio(r.high);
        }
        out += ", \"verdict\": " + JsonString(VerdictText(verdict)) + "}";
      }
    }
    out += "}";
  }
  return out + "\n    ]}";
}

// The spread between a pool's clients, per operation.
std::string JsonBetweenClients(const std::vector<RunSamples>& clients) {
  std::string out = "[";
  for (Operation op : kPhaseOrder) {
    out += PhaseIndex(op) == 0 ? "\n" : ",\n";
    out += "    {\"operation\": \"" + std::string(Label(op)) + "\"";
    const std::optional<ClientSpread> spread = SpreadOf(clients, op);
    // Written as 0 when no client had the call, in which case the other keys are absent.
    out += ", \"clients\": " + std::to_string(spread ? spread->clients : 0);
    if (spread) {
      // The pairs hold pointers to the arrays inside `spread`, which outlives the loop.
      for (const auto& [name, figures] :
           {std::pair{"p50", &spread->p50}, std::pair{"p99", &spread->p99}}) {
        out += ", \"" + std::string(name) + "\": {\"min_ns\": " + FormatNanoseconds((*figures)[0]) +
               ", \"median_ns\": " + FormatNanoseconds((*figures)[1]) +
               ", \"max_ns\": " + FormatNanoseconds((*figures)[2]) +
               ", \"max_over_min\": " + FormatRatio((*figures)[2] / (*figures)[0]) + "}";
      }
      out += ", \"first_max_ns\": " + FormatNanoseconds(spread->first_max) +
             ", \"slowest\": " + JsonString(spread->slowest);
    }
    out += "}";
  }
  return out + "\n  ]";
}

// Gives the raw nanoseconds, and puts TimingNote's remarks as flags: the warning about too little
// overlap, and the constant "includes_untimed_work", since the span covers each client's set-up
// and bucket removal.
std::string JsonTiming(const FleetTiming& t) {
  return "{\"start_spread_ns\": " + std::to_string(t.start_spread_ns) +
         ", \"end_spread_ns\": " + std::to_string(t.end_spread_ns) +
         ", \"span_ns\": " + std::to_string(t.span_ns) +
         ", \"overlap_ns\": " + std::to_string(t.overlap_ns) +
         ", \"overlap_share\": " + FormatRatio(t.overlap_share) +
         ", \"calls_per_second\": " + FormatRatio(t.calls_per_second) +
         ", \"overlap_warning\": " + (t.overlap_share < kMinOverlapShare ? "true" : "false") +
         ", \"includes_untimed_work\": true}";
}

std::string Json(const Report& report) {
  std::string out = "{\n  \"runs\": [";
  for (size_t k = 0; k < report.runs.size(); ++k) {
    out += k == 0 ? "\n" : ",\n";
    // The same choice of comparison as in Csv: none for the first run or when two sides are
    // compared.
    out +=
        JsonRun(report.runs[k], BySides(report) || k == 0 ? nullptr : &report.comparisons[k - 1]);
  }
  if (!report.clients.empty()) {
    // This closes the "runs" array, as the other branch does, so exactly one of the two must run
    // before the comparisons are written.
    out += "\n  ],\n  \"clients\": [";
    for (size_t k = 0; k < report.clients.size(); ++k) {
      out += (k == 0 ? "\n" : ",\n") + JsonRun(report.clients[k], nullptr);
    }
    out += "\n  ],\n  \"between_clients\": " + JsonBetweenClients(report.clients);
    if (report.timing) out += ",\n  \"timing\": " + JsonTiming(*report.timing);
    out += ",\n  \"comparisons\": [";
  } else {
    out += "\n  ],\n  \"comparisons\": [";
  }
  for (size_t c = 0; c < report.comparisons.size(); ++c) {
    out += c == 0 ? "\n" : ",\n";
    out += JsonComparison(report, report.comparisons[c]);
  }
  // An empty list closes on the same line as "[]"; otherwise the bracket goes on a line of its
  // own.
  out += report.comparisons.empty() ? "]" : "\n  ]";
  out += ",\n  \"slower_found\": " + std::string(FoundSlower(report) ? "true" : "false");
  out += "\n}\n";
  return out;
}

// The class of a verdict's cell: the verdict's first word ("slower (p50, p90)" is "slower"), which
// the page's style sheet marks when it claims a difference.
std::string VerdictClass(std::string_view verdict) {
  std::string word = "verdict";
  // "too few calls" stops at index 3 and gives "verdict too"; "baseline" has no other character,
  // so the result is npos and substr takes the whole word.
  const size_t end = verdict.find_first_not_of("abcdefghijklmnopqrstuvwxyz");
  // Only the letters a to z can enter the attribute, so the class needs no escaping.
  if (end != 0) word += " " + std::string(verdict.substr(0, end));
  return word;
}

// A table in a box of its own that scrolls sideways on a narrow screen rather than being cut off.
// `verdict_column` names the column whose cells are classed by their verdict, if any.
std::string HtmlTable(const Row& header, const std::vector<Row>& rows,
                      const std::vector<bool>& left, size_t verdict_column = std::string::npos) {
  // The test for the page looks for the box directly followed by the table, line break included,
  // so this text must change together with it.
  std::string out = "<div class=\"table-scroll\">\n<table>\n<thead><tr>";
  for (size_t c = 0; c < header.size(); ++c) {
    out += left[c] ? "<th>" : "<th class=\"num\">";
    out += EscapeMarkup(header[c]) + "</th>";
  }
  out += "</tr></thead>\n<tbody>\n";
  for (const Row& row : rows) {
    out += "<tr>";
    for (size_t c = 0; c < row.size(); ++c) {
      // The default, npos, equals no column index, so tables without a verdict never take this
      // branch.
      if (c == verdict_column) {
        out += "<td class=\"" + VerdictClass(row[c]) + "\">";
      } else {
        out += left[c] ? "<td>" : "<td class=\"num\">";
      }
      // Cells can hold client names taken from the input, so the text is escaped here, once;
      // callers must pass it unescaped.
      out += EscapeMarkup(row[c]) + "</td>";
    }
    out += "</tr>\n";
  }
  return out + "</tbody>\n</table>\n</div>\n";
}

}  // namespace

// Two sides are formed only if baseline_runs leaves at least one run on each. Any other value,
// such as 0 or 3 of 3 runs, has each run judged against the first.
Report MakeReport(std::vector<RunSamples> runs, size_t baseline_runs,
                  const Thresholds& thresholds) {
  // The runs are moved into the report first, so everything below must read report.runs and not
  // the parameter.
  Report report{.runs = std::move(runs),
                .baseline_runs = baseline_runs,
                .thresholds = thresholds,
                .comparisons = {},
                .clients = {}};
  const size_t n = report.runs.size();
  if (baseline_runs > 0 && baseline_runs < n) {
    std::vector<size_t> baseline(baseline_runs);
    std::vector<size_t> compared(n - baseline_runs);
    // Gives each run's index to its side: of 5 runs with 2 in the baseline, the sides are {0, 1}
    // and {2, 3, 4}, and k = 3 is stored in compared[1].
    for (size_t k = 0; k < n; ++k)
      (k < baseline_runs ? baseline[k] : compared[k - baseline_runs]) = k;
    report.comparisons.push_back(
        Compare(report.runs, std::move(baseline), std::move(compared), thresholds));
    return report;
  }
  // Clears a value that could not be used, since BySides looks at nothing else and would make
  // Entries expect two sides.
  report.baseline_runs = 0;
  report.comparisons = CompareEachWithFirst(report.runs, thresholds);
  return report;
}

// The inner call takes a Comparison and so picks the other overload, not this one. A report
// without comparisons gives false.
bool FoundSlower(const Report& report) {
  return std::ranges::any_of(report.comparisons,
                             [](const Comparison& c) { return FoundSlower(c); });
}

// The wording is used in the text, Markdown and HTML outputs. A pool counts its clients and names
// those that stopped early; a single run is measured against kCallsPerRun.
std::string DescribeRun(const RunSamples& run) {
  const int64_t calls = run.calls();
  std::string missing;
  // Collects the operations without a single sample, listed only when the run is incomplete, as in
  // "(no A, B)".
  for (Operation op : kPhaseOrder) {
    if (run.of(op).sorted.empty())
      missing += (missing.empty() ? "" : ", ") + std::string(Label(op));
  }
  if (run.members > 1) {
    const std::string clients = std::to_string(run.members) + " clients";
    if (run.complete()) return std::to_string(calls) + " calls, all " + clients + " complete";
    // A pool is measured against expected_calls() rather than kCallsPerRun, which is the figure
    // for one run.
    std::string text = std::to_string(calls) + " of the " + std::to_string(run.expected_calls()) +
                       " calls, " +
                       std::to_string(run.members - std::ssize(run.incomplete_members)) + " of " +
                       clients + " complete";
    std::string names;
    for (const std::string& name : run.incomplete_members) {
      names += (names.empty() ? "" : ", ") + name;
    }
    if (!names.empty()) text += " (stopped early: " + names + ")";
    if (!missing.empty()) text += " (no " + missing + ")";
    return text;
  }
  if (run.complete()) return std::to_string(calls) + " calls, complete";
  std::string text = "stopped early after " + std::to_string(calls) + " of the " +
                     std::to_string(kCallsPerRun) + " calls";
  if (!missing.empty()) text += " (no " + missing + ")";
  return text;
}

namespace {

// A pool named by its files reads well for a few; beyond this many characters it is named by
// its count.
constexpr size_t kPoolNameLimit = 60;

}  // namespace

Report MakePooledReport(std::vector<RunSamples> clients) {
  // Names that compare equal are the same file given twice, so no stable sort is needed (with
  // libstdc++ 12 it draws a deprecation warning from clang).
  std::ranges::sort(clients, [](const RunSamples& a, const RunSamples& b) {
    return NaturalLess(a.name, b.name);
  });
  std::string name = "merged:";
  for (const RunSamples& client : clients) name += " " + client.name;
  // "merged: a.csv b.csv" has 19 characters and stays; a name of more than 60 is replaced by the
  // count, such as "12 clients".
  if (name.size() > kPoolNameLimit) name = std::to_string(clients.size()) + " clients";
  std::vector<RunSamples> pool;
  // Merging and TimeFleet both read `clients`, so they must come before the list is moved into the
  // report at the end.
  pool.push_back(MergeRuns(clients, std::move(name)));
  // One run and no baseline, so the formatters show a summary instead of a comparison.
  Report report = MakeReport(std::move(pool));
  report.timing = TimeFleet(clients, report.runs[0].calls());
  report.clients = std::move(clients);
  return report;
}

std::string FormatReport(const Report& report, Format format) {
  // There is no default case, so compilers can warn about a format that is not handled; such a
  // value would come out as JSON through the last return.
  switch (format) {
    case Format::kText:
      return Decorated(report, kTextDecoration);
    case Format::kMarkdown:
      return Decorated(report, kMarkdownDecoration);
    case Format::kCsv:
      return Csv(report);
    case Format::kJson:
      break;
  }
  return Json(report);
}

// Returns headings, paragraphs and tables without the surrounding page. The comparison comes
// first, then one summary per run, then the spread between a pool's clients; four runs give 2 + 4
// = 6 tables.
std::string HtmlTables(const Report& report) {
  std::string out;
  if (report.runs.size() > 1) {
    out += "<h2>Comparison</h2>\n<p>" +
           std::string(BySides(report) ? "The compared runs, as one side, against the baseline's"
                                       : "Each run against run 1") +
           ": the ratios of p50, p90 and p99 with 95 % bootstrap intervals. " +
           EscapeMarkup(SpreadNote(report)) + "</p>\n<ol>\n";
    for (size_t k = 0; k < report.runs.size(); ++k) {
      const RunSamples& run = report.runs[k];
      // The list numbers its items from 1 by itself, matching the labels in the "run" column. With
      // two sides the table has no run numbers, so each item names its side instead.
      const std::string side = !BySides(report)           ? ""
                               : k < report.baseline_runs ? "baseline: "
                                                          : "compared: ";
      out += "<li>" + side + EscapeMarkup(run.name) + ": " + EscapeMarkup(DescribeRun(run)) +
             "</li>\n";
    }
    out += "</ol>\n";
    const std::vector<Entry> entries = Entries(report);
    const Row header = ComparisonHeader(report);
    // Looks the column up by its heading, so moving it needs no change here. If the heading were
    // missing, the index would be the header's size and no cell would be classed.
    const size_t verdict =
        static_cast<size_t>(std::ranges::find(header, "verdict") - header.begin());
    out += HtmlTable(header, ComparisonRows(entries, false), kComparisonLeft, verdict);
    out += HtmlTable(TailHeader(report), ComparisonRows(entries, true), kTailLeft);
  }
  for (const RunSamples& run : report.runs) {
    out +=
        "<h2>" + EscapeMarkup(run.name) + "</h2>\n<p>" + EscapeMarkup(DescribeRun(run)) + "</p>\n";
    out += HtmlTable(kSummaryHeader, SummaryRows(run), kSummaryLeft);
  }
  // The clients' own summaries are not shown one by one; this table puts them side by side.
  if (!report.clients.empty()) {
    out += "<h2>Between clients</h2>\n<p>" + EscapeMarkup(kBetweenNote) + "</p>\n";
    out += HtmlTable(kBetweenHeader, BetweenClientRows(report.clients), kBetweenLeft);
    if (report.timing) out += "<p>" + EscapeMarkup(TimingNote(report)) + "</p>\n";
  }
  return out;
}

}  // namespace s3timer::report
