// The verdicts held against real runs: back-to-back runs of one unchanged local gateway, and runs
// of the same gateway behind a relay that delays every request a little, recorded on a quiet
// machine and on one busy with a parallel build (tests/corpus/). Among runs of one store (A/A) at
// most 5 % of the verdicts per operation may claim a difference; with three runs a side the
// delay must be found where it is larger than the spread between runs of one store.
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
  // By condition ("quiet", "busy"), in recording order.
  std::map<std::string, std::vector<RunSamples>> plain;
  std::map<std::string, std::vector<RunSamples>> slow;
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
      (kind == "slow" ? loaded.slow : loaded.plain)[condition].push_back(std::move(*run));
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
  int comparisons = 0;

  void Add(const Comparison& comparison) {
    ++comparisons;
    for (Operation op : kPhaseOrder) {
      const Verdict verdict = comparison.operations[PhaseIndex(op)].verdict;
      claimed[PhaseIndex(op)] += verdict != Verdict::kNoClearDifference;
      slower[PhaseIndex(op)] += verdict == Verdict::kSlower;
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
  // Every triple of the first against a triple of the second in turn.
  const auto firsts = DisjointTriples(first.size(), kTriplePairs);
  const auto seconds = DisjointTriples(second.size(), kTriplePairs);
  for (size_t i = 0; i < firsts.size() && !seconds.empty(); ++i) {
    const Sides sides =
        MakeSides(first, firsts[i].first, second, seconds[i % seconds.size()].second);
    tally.Add(Compare(sides.runs, sides.baseline, sides.compared, kDefaultThresholds));
  }
  return tally;
}

void Print(const std::string& title, const Tally& tally, bool slower) {
  std::printf("%-44s", (title + " (" + std::to_string(tally.comparisons) + ")").c_str());
  for (Operation op : kPhaseOrder) {
    std::printf(" %s %5.1f %%", std::string(Label(op)).c_str(),
                100 * tally.Rate(slower ? tally.slower : tally.claimed, op));
  }
  std::printf("\n");
}

TEST(CorpusTest, RunsOfOneStoreAreRarelyCalledDifferent) {
  const Corpus& corpus = LoadCorpus();
  ASSERT_FALSE(corpus.plain.empty());
  for (const auto& [condition, runs] : corpus.plain) {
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

// The p50 ratios of every pair of runs drawn from `a` and `b` (distinct runs when they are one).
std::vector<double> MedianRatios(const std::vector<RunSamples>& a, const std::vector<RunSamples>& b,
                                 Operation op) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < b.size(); ++j) {
      if (&a == &b && j <= i) continue;
      ratios.push_back(Quantile(std::span<const int64_t>(b[j].of(op).sorted), 0.5) /
                       Quantile(std::span<const int64_t>(a[i].of(op).sorted), 0.5));
    }
  }
  std::ranges::sort(ratios);
  return ratios;
}

TEST(CorpusTest, ASmallRealSlowdownIsFoundWithThreeRunsASide) {
  const Corpus& corpus = LoadCorpus();
  ASSERT_FALSE(corpus.slow.empty());
  for (const auto& [condition, slow] : corpus.slow) {
    SCOPED_TRACE(condition);
    const std::vector<RunSamples>& plain = corpus.plain.at(condition);
    ASSERT_GE(slow.size(), 6u);
    const Tally triples = TriplePairs(plain, slow, false);
    const Tally single = [&] {
      Tally tally;
      for (size_t i = 0; i < plain.size(); ++i) {
        for (size_t j = 0; j < slow.size(); ++j) {
          const Sides sides = MakeSides(plain, {i}, slow, {j});
          tally.Add(Compare(sides.runs, sides.baseline, sides.compared, kDefaultThresholds));
        }
      }
      return tally;
    }();
    Print("slow/plain " + condition + ", one run a side, slower", single, true);
    Print("slow/plain " + condition + ", three runs a side, slower", triples, true);
    for (Operation op : kPhaseOrder) {
      // Where the delay moves the median further than runs of one store differ (in 95 % of
      // their pairs), three runs a side must find it.
      std::vector<double> spread;
      for (double r : MedianRatios(plain, plain, op)) spread.push_back(std::max(r, 1 / r));
      std::ranges::sort(spread);
      const std::vector<double> effect = MedianRatios(plain, slow, op);
      const double typical = Quantile(std::span<const double>(effect), 0.5);
      const double spread95 = Quantile(std::span<const double>(spread), 0.95);
      std::printf("  %s %s: slow/plain p50 ratio %.3f, plain/plain 95th percentile %.3f%s\n",
                  condition.c_str(), std::string(Label(op)).c_str(), typical, spread95,
                  typical > spread95 ? " (held to 95 %)" : "");
      if (typical > spread95) {
        EXPECT_GE(triples.Rate(triples.slower, op), 0.95) << Label(op);
      }
      // Nowhere is the delay taken for a speed-up.
      EXPECT_EQ(triples.Rate(triples.claimed, op), triples.Rate(triples.slower, op)) << Label(op);
    }
  }
}

}  // namespace
}  // namespace s3timer::report
