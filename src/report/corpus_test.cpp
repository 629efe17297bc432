// The verdicts held against real runs: back-to-back runs of one unchanged local gateway, and runs
// of the same gateway behind a relay that delays every request by 0.5 ms (slow) or 3 ms (slower),
// recorded on a quiet machine and on one busy with a parallel build (tests/corpus/). Among runs
// of one store (A/A) at most 5 % of the verdicts per operation may claim a difference; with three
// runs a side a delay must be called slower in 95 % of the comparisons on every operation where
// it is larger than the spread between runs of one store.
//
// The rates are printed, so a run of this test is also how they are measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "report/comparison.h"
#include "report/run_reader.h"
#include "report/statistics.h"

namespace s3timer::report {
namespace {

struct Corpus {
  // By kind ("plain", "slow", "slower"), then by condition ("quiet", "busy"), in recording order.
  std::map<std::string, std::map<std::string, std::vector<RunSamples>>> runs;

  const std::map<std::string, std::vector<RunSamples>>& plain() const { return runs.at("plain"); }
};

const Corpus& LoadCorpus() {
  static const Corpus corpus = [] {
    Corpus loaded;
    const std::string directory = CORPUS_DIR;
    std::ifstream index(directory + "/index.tsv");
    std::string line;
    while (std::getline(index, line)) {
      std::istringstream fields(line);
      std::string file, condition, kind;
      fields >> file >> condition >> kind;
      if (!file.ends_with(".csv")) continue;  // the header
      Result<RunSamples> run = ReadRunFile(directory + "/" + file);
      EXPECT_TRUE(run) << run.error().text();
      if (!run) continue;
      EXPECT_TRUE(run->complete()) << file;
      loaded.runs[kind][condition].push_back(std::move(*run));
    }
    return loaded;
  }();
  return corpus;
}

// The pairs of disjoint triples of `count` runs, or a fixed sample of `limit` of them.
std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> DisjointTriples(size_t count,
                                                                                 size_t limit) {
  std::vector<std::vector<size_t>> triples;
  for (size_t a = 0; a < count; ++a) {
    for (size_t b = a + 1; b < count; ++b) {
      for (size_t c = b + 1; c < count; ++c) triples.push_back({a, b, c});
    }
  }
  std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> pairs;
  const auto disjoint = [](const std::vector<size_t>& x, const std::vector<size_t>& y) {
    return std::ranges::none_of(x, [&](size_t i) { return std::ranges::count(y, i) > 0; });
  };
  for (size_t i = 0; i < triples.size(); ++i) {
    for (size_t j = i + 1; j < triples.size(); ++j) {
      if (disjoint(triples[i], triples[j])) pairs.emplace_back(triples[i], triples[j]);
    }
  }
  // Every k-th pair, so the sample spreads over the whole recording.
  if (pairs.size() > limit) {
    std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> sample;
    for (size_t i = 0; i < limit; ++i) sample.push_back(pairs[i * pairs.size() / limit]);
    pairs = std::move(sample);
  }
  return pairs;
}

// Per operation, how many of the comparisons gave each verdict.
struct Tally {
  std::array<int, kOperationCount> claimed{};  // anything but "no clear difference"
  std::array<int, kOperationCount> slower{};
  std::array<int, kOperationCount> faster{};  // faster or mixed
  // Per operation, how often each quantile moved either way.
  std::array<std::array<int, kJudgedCount>, kOperationCount> moved{};
  int comparisons = 0;

  void Add(const Comparison& comparison) {
    ++comparisons;
    for (Operation op : kPhaseOrder) {
      const Verdict verdict = comparison.operations[PhaseIndex(op)].verdict;
      claimed[PhaseIndex(op)] += verdict != Verdict::kNoClearDifference;
      slower[PhaseIndex(op)] += verdict == Verdict::kSlower;
      faster[PhaseIndex(op)] += verdict == Verdict::kFaster || verdict == Verdict::kMixed;
      if (const auto& q = comparison.operations[PhaseIndex(op)].quantiles) {
        for (int i = 0; i < kJudgedCount; ++i) {
          moved[PhaseIndex(op)][i] +=
              (*q)[i].change == Change::kSlower || (*q)[i].change == Change::kFaster;
        }
      }
    }
  }
  double Rate(const std::array<int, kOperationCount>& counts, Operation op) const {
    return comparisons == 0 ? 0 : static_cast<double>(counts[PhaseIndex(op)]) / comparisons;
  }
};

// The runs of `first` then `second` in one list, and the indices of each within it.
struct Sides {
  std::vector<RunSamples> runs;
  std::vector<size_t> baseline;
  std::vector<size_t> compared;
};
Sides MakeSides(const std::vector<RunSamples>& first, const std::vector<size_t>& from_first,
                const std::vector<RunSamples>& second, const std::vector<size_t>& from_second) {
  Sides sides;
  for (size_t i : from_first) {
    sides.baseline.push_back(sides.runs.size());
    sides.runs.push_back(first[i]);
  }
  for (size_t i : from_second) {
    sides.compared.push_back(sides.runs.size());
    sides.runs.push_back(second[i]);
  }
  return sides;
}

Tally SingleRunPairs(const std::vector<RunSamples>& runs) {
  Tally tally;
  for (size_t i = 0; i < runs.size(); ++i) {
    for (size_t j = i + 1; j < runs.size(); ++j) {
      const Sides sides = MakeSides(runs, {i}, runs, {j});
      tally.Add(Compare(sides.runs, sides.baseline, sides.compared, kDefaultThresholds));
    }
  }
  return tally;
}

constexpr size_t kTriplePairs = 120;

// Three runs a side. Of one kind: disjoint triples of its runs against each other. Of two: every
// triple of the second against a triple of the first in turn.
Tally TriplePairs(const std::vector<RunSamples>& first, const std::vector<RunSamples>& second,
                  bool same_runs) {
  Tally tally;
  if (same_runs) {
    for (const auto& [a, b] : DisjointTriples(first.size(), kTriplePairs)) {
      const Sides sides = MakeSides(first, a, first, b);
      tally.Add(Compare(sides.runs, sides.baseline, sides.compared, kDefaultThresholds));
    }
    return tally;
  }
  const auto firsts = DisjointTriples(first.size(), kTriplePairs);
  std::vector<std::vector<size_t>> seconds;
  for (size_t a = 0; a < second.size(); ++a) {
    for (size_t b = a + 1; b < second.size(); ++b) {
      for (size_t c = b + 1; c < second.size(); ++c) seconds.push_back({a, b, c});
    }
  }
  for (size_t i = 0; i < firsts.size() && !seconds.empty(); ++i) {
    const Sides sides = MakeSides(first, firsts[i].first, second, seconds[i % seconds.size()]);
    tally.Add(Compare(sides.runs, sides.baseline, sides.compared, kDefaultThresholds));
  }
  return tally;
}

// One line of rates: per operation the share of comparisons claimed (or judged slower), and
// how many moved at p50, p90 and p99.
void Print(const std::string& title, const Tally& tally, bool slower) {
  std::printf("%s (%d comparisons)\n", title.c_str(), tally.comparisons);
  for (Operation op : kPhaseOrder) {
    const std::array<int, kJudgedCount>& moved = tally.moved[PhaseIndex(op)];
    std::printf(
        "  %-13s %5.1f %%  (moved at p50 %d, p90 %d, p99 %d)\n", std::string(Label(op)).c_str(),
        100 * tally.Rate(slower ? tally.slower : tally.claimed, op), moved[0], moved[1], moved[2]);
  }
}

TEST(CorpusTest, RunsOfOneStoreAreRarelyCalledDifferent) {
  const Corpus& corpus = LoadCorpus();
  ASSERT_TRUE(corpus.runs.contains("plain"));
  for (const auto& [condition, runs] : corpus.plain()) {
    SCOPED_TRACE(condition);
    ASSERT_GE(runs.size(), 12u);
    const Tally single = SingleRunPairs(runs);
    const Tally triples = TriplePairs(runs, runs, true);
    Print("A/A " + condition + ", one run a side, claimed", single, false);
    Print("A/A " + condition + ", three runs a side, claimed", triples, false);
    for (Operation op : kPhaseOrder) {
      EXPECT_LE(single.Rate(single.claimed, op), 0.05) << Label(op) << ", one run a side";
      EXPECT_LE(triples.Rate(triples.claimed, op), 0.05) << Label(op) << ", three runs a side";
    }
  }
}

// The p50 ratios, b's over a's, of every pair of runs drawn from `a` and `b` (distinct runs, both
// ways, when they are one), ascending.
std::vector<double> MedianRatios(const std::vector<RunSamples>& a, const std::vector<RunSamples>& b,
                                 Operation op) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < b.size(); ++j) {
      if (&a == &b && j <= i) continue;
      const double ratio = Quantile(std::span<const int64_t>(b[j].of(op).sorted), 0.5) /
                           Quantile(std::span<const int64_t>(a[i].of(op).sorted), 0.5);
      ratios.push_back(ratio);
      // Runs of one kind have no order: each pair counts both ways.
      if (&a == &b) ratios.push_back(1 / ratio);
    }
  }
  std::ranges::sort(ratios);
  return ratios;
}

// A delay counts as larger than the spread between runs of one store where it moves the median
// further than the whole band that holds 95 % of the plain runs' pairs: their p50 ratios from the
// 2.5th to the 97.5th percentile. (Three runs a side can find a shift of that size in 95 % of
// comparisons while keeping A/A claims under 5 %; one just past a single pair's spread, they
// cannot.)
TEST(CorpusTest, ARealSlowdownIsFoundWithThreeRunsASideWhereItIsLargerThanTheSpread) {
  const Corpus& corpus = LoadCorpus();
  int held = 0;
  for (const std::string kind : {"slow", "slower"}) {
    ASSERT_TRUE(corpus.runs.contains(kind)) << kind;
    for (const auto& [condition, delayed] : corpus.runs.at(kind)) {
      SCOPED_TRACE(kind + " " + condition);
      const std::vector<RunSamples>& plain = corpus.plain().at(condition);
      ASSERT_GE(delayed.size(), 6u);
      const Tally triples = TriplePairs(plain, delayed, false);
      Print(kind + "/plain " + condition + ", three runs a side, slower", triples, true);
      for (Operation op : kPhaseOrder) {
        const std::vector<double> spread = MedianRatios(plain, plain, op);
        const double width = Quantile(std::span<const double>(spread), 0.975) /
                             Quantile(std::span<const double>(spread), 0.025);
        const std::vector<double> effect = MedianRatios(plain, delayed, op);
        const double typical = Quantile(std::span<const double>(effect), 0.5);
        const bool larger = typical > width;
        std::printf("  %s %s %s: %s/plain p50 ratio %.2f, plain/plain 95 %% band %.2f wide%s\n",
                    kind.c_str(), condition.c_str(), std::string(Label(op)).c_str(), kind.c_str(),
                    typical, width, larger ? ": held to 95 %" : "");
        if (larger) {
          ++held;
          EXPECT_GE(triples.Rate(triples.slower, op), 0.95) << Label(op);
        }
        // A delay is taken for a speed-up no more often than runs of one store differ.
        EXPECT_LE(triples.Rate(triples.faster, op), 0.05) << Label(op);
      }
    }
  }
  // The corpus holds a delay large enough to test this at all.
  EXPECT_GT(held, 0);
}

}  // namespace
}  // namespace s3timer::report
