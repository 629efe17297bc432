/*
 * Writes a scale model as text, Markdown, CSV or JSON, and supplies the summary, tables, fit line
 * and notes that the HTML page shows too. FormatScale picks the writer: the two formats for people
 * are put together from the shared tables and sentences, while CSV and JSON read the model
 * directly. A missing figure is a dash in a table, an empty cell in CSV and null in JSON, so it
 * cannot be mistaken for zero. Operations are written in kPhaseOrder and looked up by PhaseIndex.
 * The sizes must be in ascending order, since the first and last are reported as smallest and
 * largest.
 */
#include "report/scale_report.h"

#include <string_view>

#include "report/json_report.h"
#include "report/text_report.h"
#include "report/units.h"

namespace s3timer::report {

namespace {

// What a cell without a figure shows, as in the other tables.
constexpr std::string_view kNone = "–";

// Completes the sentence that ScaleNotes starts with the sizes: "At 2 and 4 clients one repeat: no
// interval; ...".
constexpr std::string_view kOneRepeat = "one repeat: no interval; --repeat 3 gives one";

std::string ClientCount(int64_t clients) {
  return std::to_string(clients) + (clients == 1 ? " client" : " clients");
}

// "1.20 ms – 1.31 ms", or the dash where one repeat gives no interval.
template <typename Show>
std::string Interval(const Estimate& e, Show show) {
  // An interval with one end missing counts as none.
  if (!e.low || !e.high) return std::string(kNone);
  return show(*e.low) + " – " + show(*e.high);
}

// Gives Interval a function of one argument to show rates with, as FormatDuration does for
// latencies.
std::string Rate(double calls_per_second) { return FormatSignificant(calls_per_second); }

// These words are values in the JSON, so changing one changes what its readers get. The switch has
// no default, which lets a compiler warn when a basis is added and not named here.
std::string_view BasisName(Basis basis) {
  switch (basis) {
    case Basis::kWindows:
      return "windows";
    case Basis::kProcesses:
      return "processes";
    case Basis::kNone:
      break;
  }
  return "none";
}

// What a size's calls per second are over, by its repeats' bases: "windows", "processes",
// "both", or "" where no repeat has a figure.
std::string_view BasisOf(const SizePoint& point) {
  // A repeat without a basis sets neither flag: one over windows beside one without any figure
  // makes "windows", not "both".
  bool windows = false;
  bool processes = false;
  for (const Repeat& r : point.repeats) {
    windows |= r.basis == Basis::kWindows;
    processes |= r.basis == Basis::kProcesses;
  }
  if (windows && processes) return "both";
  if (windows) return "windows";
  if (processes) return "processes";
  return "";
}

// The same for people.
std::string ShownBasis(const SizePoint& point) {
  // The CSV keeps the short word while the tables use this one. "both" sends the reader to the
  // notes, because ScaleNotes names the fleets whose rate is over whole processes.
  const std::string_view basis = BasisOf(point);
  if (basis == "windows") return "timed windows";
  if (basis == "both") return "both: see the notes";
  return basis.empty() ? std::string(kNone) : std::string(basis);
}

// The JSON's words for a knee. A flat curve is "beyond", since the size given with it is one the
// knee lies beyond, not the knee itself.
std::string_view KneeKindName(KneeKind kind) {
  switch (kind) {
    case KneeKind::kFound:
      return "found";
    case KneeKind::kFlat:
      return "beyond";
    case KneeKind::kUntold:
      return "untold";
    case KneeKind::kNoCalls:
      break;
  }
  return "no-calls";
}

// The sizes with a single repeat, "2 and 4 clients"; "" where none has.
std::string SingleRepeatSizes(const Scale& scale) {
  // Sizes 1, 2 and 8 with one repeat each give "1, 2 and 8 clients".
  std::vector<int64_t> sizes;
  for (const SizePoint& point : scale.sizes) {
    if (point.repeats.size() == 1) sizes.push_back(point.clients);
  }
  if (sizes.empty()) return "";
  std::string out;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) out += i + 1 == sizes.size() ? " and " : ", ";
    out += std::to_string(sizes[i]);
  }
  // The singular is right only when the one size listed is 1; "1 and 2 clients" takes the plural.
  return out + (sizes.size() == 1 && sizes[0] == 1 ? " client" : " clients");
}

std::string Names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// Keeps the key in the object with a null, so that every object of a kind has the same keys
// whether or not it has an interval.
std::string JsonNumberOr(const std::optional<double>& value, std::string (*show)(double)) {
  return value ? show(*value) : "null";
}

// "p50_ns": ..., "p50_low_ns": ..., "p50_high_ns": ...
std::string JsonDurations(const Estimate& e, std::string_view name) {
  // Holds the opening quote and the name but no closing quote; each use adds its own suffix and
  // closes it, so "p50" yields p50_ns, p50_low_ns and p50_high_ns.
  const std::string key = "\"" + std::string(name);
  return key + "_ns\": " + FormatNanoseconds(e.value) + ", " + key +
         "_low_ns\": " + JsonNumberOr(e.low, FormatNanoseconds) + ", " + key +
         "_high_ns\": " + JsonNumberOr(e.high, FormatNanoseconds);
}

std::string JsonRepeat(const Repeat& r) {
  std::string out = "        {\"fleet\": " + JsonString(r.name) +
                    ", \"clients\": " + std::to_string(r.clients) +
                    ", \"calls\": " + std::to_string(r.calls) + ", \"stopped_early\": [";
  // The array is always written, empty when every client ran to its end.
  for (size_t i = 0; i < r.stopped_early.size(); ++i) {
    out += (i == 0 ? "" : ", ") + JsonString(r.stopped_early[i]);
  }
  out += "], \"basis\": \"" + std::string(BasisName(r.basis)) + "\"";
  // The span is the divisor of the rate, so it is shown only where there is a rate; otherwise null
  // keeps a leftover number from being read as a measured span.
  out += ", \"span_ns\": " + (r.calls_per_second ? std::to_string(r.span_ns) : "null");
  out += ", \"calls_per_second\": " + JsonNumberOr(r.calls_per_second, FormatRatio);
  out += ", \"operations\": [";
  bool first = true;
  for (Operation op : kPhaseOrder) {
    const size_t i = PhaseIndex(op);
    // An operation without calls in this repeat is left out of the array. Only p50 is tested
    // before p99 is read too, so the model has to set the two together.
    if (!r.p50[i]) continue;
    out += std::string(first ? "" : ", ") + "{\"operation\": \"" + std::string(Label(op)) +
           "\", \"p50_ns\": " + FormatNanoseconds(*r.p50[i]) +
           ", \"p99_ns\": " + FormatNanoseconds(*r.p99[i]) + "}";
    first = false;
  }
  return out + "]}";
}

std::string JsonSize(const SizePoint& point) {
  std::string out = "    {\"clients\": " + std::to_string(point.clients) + ", \"repeats\": [\n";
  for (size_t k = 0; k < point.repeats.size(); ++k) {
    out += JsonRepeat(point.repeats[k]) + (k + 1 < point.repeats.size() ? ",\n" : "\n");
  }
  out += "      ],\n      \"operations\": [";
  // The separator depends on what has been written and not on the loop's position, because any
  // operation, the first included, may be skipped.
  bool first = true;
  for (Operation op : kPhaseOrder) {
    const std::optional<OperationAtSize>& at = point.operations[PhaseIndex(op)];
    if (!at) continue;
    // The count comes from the p50 estimate and stands for p99 as well.
    out += std::string(first ? "\n" : ",\n") + "        {\"operation\": \"" +
           std::string(Label(op)) + "\", \"repeats\": " + std::to_string(at->p50.repeats) + ", " +
           JsonDurations(at->p50, "p50") + ", " + JsonDurations(at->p99, "p99") +
           ", \"p50_growth\": " + JsonNumberOr(at->p50_growth, FormatRatio) + "}";
    first = false;
  }
  // With no operation written the array closes on the same line as "[]"; otherwise the bracket
  // goes on a line of its own.
  out += first ? "]" : "\n      ]";
  out += ",\n      \"calls_per_second\": ";
  // An object or null, never an object full of nulls, so a reader can test the one key.
  if (point.calls_per_second) {
    const Estimate& rate = *point.calls_per_second;
    out += "{\"repeats\": " + std::to_string(rate.repeats) +
           ", \"value\": " + FormatRatio(rate.value) +
           ", \"low\": " + JsonNumberOr(rate.low, FormatRatio) +
           ", \"high\": " + JsonNumberOr(rate.high, FormatRatio) + "}";
  } else {
    out += "null";
  }
  return out + "}";
}

// The JSON is put together by hand, so each branch has to leave brackets and commas balanced.
// Names and reasons go through JsonString, as they may hold quotes; the fixed words do not need
// it.
std::string JsonScale(const Scale& scale) {
  std::string out = "{\n  \"level\": " + FormatRatio(kScaleLevel) + ",\n  \"sizes\": [";
  for (size_t k = 0; k < scale.sizes.size(); ++k) {
    out += (k == 0 ? "\n" : ",\n") + JsonSize(scale.sizes[k]);
  }
  out += scale.sizes.empty() ? "],\n" : "\n  ],\n";
  out += "  \"knees\": [";
  for (Operation op : kPhaseOrder) {
    const Knee& knee = scale.knees[PhaseIndex(op)];
    // The comma is dropped by index and not by position, so kPhaseOrder has to start with the
    // phase whose index is 0. No operation is skipped here: one without calls gets its entry with
    // the kind "no-calls".
    out += std::string(PhaseIndex(op) == 0 ? "\n" : ",\n") + "    {\"operation\": \"" +
           std::string(Label(op)) + "\", \"kind\": \"" + std::string(KneeKindName(knee.kind)) +
           "\", \"clients\": " +
           (knee.kind == KneeKind::kFound || knee.kind == KneeKind::kFlat
                ? std::to_string(knee.clients)
                : "null") +
           ", \"grown_at\": " + (knee.grown_at > 0 ? std::to_string(knee.grown_at) : "null") + "}";
  }
  out += "\n  ],\n  \"fit\": ";
  const ScaleFit& fit = scale.fit;
  // Readers are meant to look at "fitted" first: the coefficients exist only when it is true,
  // "why" only when it is false, and "points" in both cases.
  if (fit.fitted) {
    // Kappa is written through FormatPlain and not FormatRatio like its neighbours. It is
    // multiplied by N(N − 1), so even a tiny value counts: 0.000004 at 1000 clients adds 3.996 to
    // the divisor.
    out += "{\"fitted\": true, \"lambda\": " + FormatRatio(fit.lambda) +
           ", \"sigma\": " + FormatRatio(fit.sigma) + ", \"kappa\": " + FormatPlain(fit.kappa, 9) +
           ", \"peak_clients\": " + JsonNumberOr(fit.peak, FormatRatio) +
           ", \"relative_error\": " + FormatRatio(fit.relative_error) +
           ", \"poor\": " + (fit.poor ? "true" : "false") +
           ", \"points\": " + std::to_string(fit.points) + "}";
  } else {
    out += "{\"fitted\": false, \"why\": " + JsonString(fit.why) +
           ", \"points\": " + std::to_string(fit.points) + "}";
  }
  out += ",\n  \"left_out\": [";
  for (size_t k = 0; k < scale.left_out.size(); ++k) {
    out += std::string(k == 0 ? "" : ", ") + "{\"fleet\": " + JsonString(scale.left_out[k].name) +
           ", \"why\": " + JsonString(scale.left_out[k].why) + "}";
  }
  return out + "]\n}\n";
}

// One row for each size and operation, so a size's calls per second and basis are repeated on all
// its rows: they belong to the size and must not be added up over operations.
std::string CsvScale(const Scale& scale) {
  std::string out =
      "clients,operation,repeats,p50_ns,p50_low_ns,p50_high_ns,p99_ns,p99_low_ns,p99_high_ns,"
      "p50_growth,knee,calls_per_second,calls_per_second_low,calls_per_second_high,basis\n";
  // An empty cell, not "null" or a dash, so that the column still reads as numbers.
  const auto plain = [](const std::optional<double>& v, std::string (*show)(double)) {
    return v ? show(*v) : std::string();
  };
  for (const SizePoint& point : scale.sizes) {
    for (Operation op : kPhaseOrder) {
      const std::optional<OperationAtSize>& at = point.operations[PhaseIndex(op)];
      // An operation without calls at this size gets no row at all, unlike the tables for people,
      // which show dashes.
      if (!at) continue;
      const Knee& knee = scale.knees[PhaseIndex(op)];
      // The knee column is 1 only on the row of the size where this operation's knee was found. A
      // flat or untold knee leaves 0 on every row, so the CSV alone does not tell those two apart.
      out += std::to_string(point.clients) + "," + std::string(Label(op)) + "," +
             std::to_string(at->p50.repeats) + "," + FormatNanoseconds(at->p50.value) + "," +
             plain(at->p50.low, FormatNanoseconds) + "," + plain(at->p50.high, FormatNanoseconds) +
             "," + FormatNanoseconds(at->p99.value) + "," + plain(at->p99.low, FormatNanoseconds) +
             "," + plain(at->p99.high, FormatNanoseconds) + "," +
             plain(at->p50_growth, FormatRatio) + "," +
             (knee.kind == KneeKind::kFound && knee.clients == point.clients ? "1" : "0") + ",";
      if (point.calls_per_second) {
        out += FormatRatio(point.calls_per_second->value) + "," +
               plain(point.calls_per_second->low, FormatRatio) + "," +
               plain(point.calls_per_second->high, FormatRatio);
      } else {
        // Two commas make three empty cells, for the rate and both ends of its interval; the comma
        // before the basis is added below, which keeps all rows at 15 columns.
        out += ",,";
      }
      out += "," + std::string(BasisOf(point)) + "\n";
    }
  }
  return out;
}

// Text and Markdown share this one order of sections, so the two differ only in how headings,
// paragraphs and tables are marked.
std::string ForPeople(const Scale& scale, Format format) {
  const bool text = format == Format::kText;
  const auto heading = [&](std::string_view words) {
    return (text ? std::string(words) : "**" + std::string(words) + "**") + "\n\n";
  };
  const auto paragraph = [&](std::string_view words) {
    return FormatParagraph(words, format) + "\n\n";
  };
  std::string out =
      paragraph("Latency against the number of clients: " + DescribeScale(scale) + ".");
  // With no sizes the latency and rate tables would have no lines and give way to one sentence.
  // The knee table, fit line and notes still follow, and the notes say why fleets were left out.
  if (scale.sizes.empty()) {
    out += paragraph("No fleet could stand for a size.");
  } else {
    for (Operation op : kPhaseOrder) {
      out += heading(Label(op));
      out += FormatTable(ScaleLatencyTable(scale, op), format) + "\n";
    }
    out += heading("calls per second");
    out += FormatTable(ScaleThroughputTable(scale), format) + "\n";
  }
  out += heading("knee");
  out += FormatTable(ScaleKneeTable(scale), format) + "\n";
  out += paragraph(ScaleFitLine(scale));
  for (const std::string& note : ScaleNotes(scale)) out += paragraph(note);
  // One line end at the end, as the other reports have.
  while (out.ends_with("\n\n")) out.pop_back();
  return out;
}

}  // namespace

// The count of fleets takes in those left out, so it matches what the user passed: ten repeats and
// one fleet left out read "11 fleets (1 left out)".
std::string DescribeScale(const Scale& scale) {
  size_t fleets = scale.left_out.size();
  for (const SizePoint& point : scale.sizes) fleets += point.repeats.size();
  std::string out;
  if (scale.sizes.empty()) {
    out = "no size";
  } else if (scale.sizes.size() == 1) {
    out = "1 size, " + ClientCount(scale.sizes[0].clients);
  } else {
    out = std::to_string(scale.sizes.size()) + " sizes from " +
          std::to_string(scale.sizes.front().clients) + " to " +
          ClientCount(scale.sizes.back().clients);
  }
  out += ", " + std::to_string(fleets) + (fleets == 1 ? " fleet" : " fleets");
  if (!scale.left_out.empty()) out += " (" + std::to_string(scale.left_out.size()) + " left out)";
  return out;
}

// Every size has a line, whether or not the operation ran there, so the tables of all operations
// line up by size.
Table ScaleLatencyTable(const Scale& scale, Operation op) {
  Table table;
  table.columns = {{"clients", Align::kRight},   {"repeats", Align::kRight},
                   {"p50", Align::kRight},       {"95% interval", Align::kRight},
                   {"p99", Align::kRight},       {"95% interval", Align::kRight},
                   {"p50 growth", Align::kRight}};
  for (const SizePoint& point : scale.sizes) {
    const std::optional<OperationAtSize>& at = point.operations[PhaseIndex(op)];
    // The reference stays good because no line is added to the table until the next turn of the
    // loop.
    std::vector<Cell>& cells = table.lines.emplace_back();
    cells.push_back({std::to_string(point.clients)});
    // Without calls the repeats shown are all the size's fleets, and five dashes fill the columns
    // from p50 to p50 growth; a new column needs another dash here.
    if (!at) {
      cells.push_back({std::to_string(point.repeats.size())});
      for (int c = 0; c < 5; ++c) cells.push_back({std::string(kNone)});
      continue;
    }
    // The repeats that entered this estimate, which is not the same count as the size's fleets
    // when one of them made no such call.
    cells.push_back({std::to_string(at->p50.repeats)});
    cells.push_back({FormatDuration(at->p50.value)});
    cells.push_back({Interval(at->p50, FormatDuration)});
    cells.push_back({FormatDuration(at->p99.value)});
    cells.push_back({Interval(at->p99, FormatDuration)});
    cells.push_back({FormatSignificant(*at->p50_growth)});
  }
  return table;
}

Table ScaleThroughputTable(const Scale& scale) {
  Table table;
  table.columns = {{"clients", Align::kRight},
                   {"repeats", Align::kRight},
                   {"calls/s", Align::kRight},
                   {"95% interval", Align::kRight},
                   {"over", Align::kLeft}};
  for (const SizePoint& point : scale.sizes) {
    std::vector<Cell>& cells = table.lines.emplace_back();
    cells.push_back({std::to_string(point.clients)});
    const std::optional<Estimate>& rate = point.calls_per_second;
    // Counts the repeats that have a rate, so it can be lower than in the latency tables, and is 0
    // where a rate is missing altogether.
    cells.push_back({std::to_string(rate ? rate->repeats : 0)});
    cells.push_back({rate ? Rate(rate->value) : std::string(kNone)});
    cells.push_back({rate ? Interval(*rate, Rate) : std::string(kNone)});
    cells.push_back({ShownBasis(point)});
  }
  return table;
}

// Puts each kind of knee into words, one line for each operation. If p50 stays level at 1 and 2
// clients and has grown at 4, the line says "2 clients" and "from 4 clients".
Table ScaleKneeTable(const Scale& scale) {
  Table table;
  table.columns = {{"operation", Align::kLeft},
                   {"knee", Align::kRight},
                   {"p50 beyond the spread", Align::kLeft}};
  for (Operation op : kPhaseOrder) {
    const Knee& knee = scale.knees[PhaseIndex(op)];
    std::string at;
    std::string beyond;
    switch (knee.kind) {
      case KneeKind::kFound:
        at = ClientCount(knee.clients);
        beyond = "from " + ClientCount(knee.grown_at);
        break;
      case KneeKind::kFlat:
        at = "beyond " + ClientCount(knee.clients);
        beyond = "at no size measured";
        break;
      case KneeKind::kUntold:
        at = "cannot be told";
        // Two cases share this kind, and grown_at tells them apart: 0 means there was a single
        // size, anything else is the size whose one repeat gives no interval to compare.
        beyond = knee.grown_at == 0 ? "one size: nothing to grow from"
                                    : "one repeat at " + ClientCount(knee.grown_at);
        break;
      case KneeKind::kNoCalls:
        at = std::string(kNone);
        beyond = "no calls";
        break;
    }
    table.lines.push_back({{std::string(Label(op))}, {at}, {beyond}});
  }
  return table;
}

// Returns one full sentence either way; fit.why is set into it as it stands, so it must read on
// after the colon and bring no full stop. A fit needs at least one size, since the peak is
// compared with the first and the last.
std::string ScaleFitLine(const Scale& scale) {
  const ScaleFit& fit = scale.fit;
  if (!fit.fitted) return "No scalability fit of calls per second: " + fit.why + ".";
  std::string out =
      "Scalability fit of calls per second, X(N) = λN / (1 + σ(N − 1) + κN(N − 1)): "
      "λ = " +
      FormatSignificant(fit.lambda) + " calls/s, σ = " + FormatSignificant(fit.sigma) +
      ", κ = " + FormatSignificant(fit.kappa) + " over " + std::to_string(fit.points) +
      " repeats, off by " + FormatPercent(fit.relative_error) + " % (root mean square)";
  if (fit.poor) {
    out += ", a poor fit: read its curve as no more than a guide";
  }
  if (!fit.peak) {
    // A peak takes a positive kappa and a sigma below 1. Kappa is tested first, so when both
    // conditions fail the sentence gives kappa as the reason.
    out += fit.kappa <= 0 ? "; κ ≤ 0: no peak in range" : "; σ ≥ 1: no peak";
  } else {
    const double largest = static_cast<double>(scale.sizes.back().clients);
    const double smallest = static_cast<double>(scale.sizes.front().clients);
    // The rate is highest where κN² = 1 − σ. With σ = 0.1 and κ = 0.01 that is √90, about 9.5
    // clients.
    out += "; peak at N* = √((1 − σ)/κ) = " + FormatSignificant(*fit.peak) + " clients";
    // A peak that equals the largest or smallest size counts as inside the range and gets no
    // remark.
    if (*fit.peak > largest) {
      out += ", beyond the largest size measured (" + ClientCount(scale.sizes.back().clients) +
             "): an extrapolation";
    } else if (*fit.peak < smallest) {
      out += ", below the smallest size measured";
    }
  }
  return out + ".";
}

// The two notes on method are always there and come first; the others appear only when the sweep
// gives cause. Both the page and the text formats print them in this order.
std::vector<std::string> ScaleNotes(const Scale& scale) {
  std::vector<std::string> notes;
  notes.push_back(
      "Each size is over its repeats, the fleets of that many clients (by their records' "
      "clients, else their runs): a repeat's p50 and p99 are those of all its clients' calls "
      "pooled; a size shows the geometric mean of its repeats' and a 95 % interval by Student's "
      "t on their logs (repeats − 1 degrees of freedom). p50 growth is the size's p50 over the "
      "smallest size's. An operation's knee is the size before the first whose p50 interval "
      "lies wholly above the smallest size's: the largest size before its p50 grows beyond the "
      "spread between repeats; it cannot be told where a size has one repeat.");
  notes.push_back(
      "Calls per second: a repeat's calls over its timed span, from the start of the first "
      "client's first timed call (its first row less that call's duration) to the last "
      "client's last row; across repeats the same geometric mean and interval.");
  // An empty string means that every size was repeated, and then the note is dropped.
  if (const std::string single = SingleRepeatSizes(scale); !single.empty()) {
    notes.push_back("At " + single + " " + std::string(kOneRepeat) + ".");
  }
  std::vector<std::string> processes;
  std::vector<std::string> unrecorded;
  std::vector<std::string> stopped;
  for (const SizePoint& point : scale.sizes) {
    for (const Repeat& r : point.repeats) {
      // Repeats over timed windows go into neither list, as that is the method the standing note
      // describes. A repeat can be listed here and among the stopped ones too.
      if (r.basis == Basis::kProcesses) processes.push_back(r.name);
      if (r.basis == Basis::kNone) unrecorded.push_back(r.name);
      if (!r.stopped_early.empty()) {
        stopped.push_back(r.name + " (" + Names(r.stopped_early) + ")");
      }
    }
  }
  // Counts the fleets that stand for a size, without those left out, so "every fleet" in the notes
  // below means every fleet that has figures. A lone fleet is still called by its name.
  size_t repeats = 0;
  for (const SizePoint& point : scale.sizes) repeats += point.repeats.size();
  // A sweep of older records would name every fleet: said once.
  const auto fleets = [repeats](const std::vector<std::string>& names) {
    return names.size() == repeats && repeats > 1 ? std::string("every fleet") : Names(names);
  };
  if (!processes.empty()) {
    notes.push_back(
        "Calls per second over the clients' whole processes (set-up and bucket "
        "removal included), since a record lacks the rows' times: " +
        fleets(processes) + ".");
  }
  if (!unrecorded.empty()) {
    notes.push_back("No calls per second where a client left no record: " + fleets(unrecorded) +
                    ".");
  }
  if (!stopped.empty()) {
    // Uses Names and not the shortcut to "every fleet", since each entry also lists which clients
    // stopped and that would be lost.
    notes.push_back("Clients that stopped early count with the calls they made: " + Names(stopped) +
                    ".");
  }
  if (!scale.left_out.empty()) {
    // Joined by semicolons because a reason can hold a comma itself, as in "expected 3, found 2".
    std::string list;
    for (const LeftOut& fleet : scale.left_out) {
      list += (list.empty() ? "" : "; ") + fleet.name + ": " + fleet.why;
    }
    notes.push_back(
        "Incomplete, and left out of every figure, since the load it ran under is not known "
        "(a missing client may never have run, and its calls would be missing from the calls "
        "per second): " +
        list + ".");
  }
  return notes;
}

// JSON leaves the switch and is written by the last return, so that every path returns a value;
// with no default, a compiler can warn about a format added without a writer.
std::string FormatScale(const Scale& scale, Format format) {
  switch (format) {
    case Format::kText:
    case Format::kMarkdown:
      return ForPeople(scale, format);
    case Format::kCsv:
      return CsvScale(scale);
    case Format::kJson:
      break;
  }
  return JsonScale(scale);
}

}  // namespace s3timer::report
