// The answers held against real runs: back-to-back runs of one unchanged local gateway, and runs
// of the same gateway behind a relay that delays every request by 0.5 ms (slow) or 20 ms
// (slower), recorded on a quiet machine and on one busy with a parallel build (tests/corpus/).
// Among runs of one store (A/A) at most 5 % of the answers per operation may claim a difference;
// with three runs a side a delay must be called slower in 95 % of the comparisons on every
// operation where it is larger than the spread between runs of one store. At one to eight runs a
// side: false alarms, false "equivalent" on scaled runs, the intervals' coverage of the known
// ratio, the smallest scaled slowdown found, and the power of the p50 statistic against Welch's t
// on the log of per-run medians at the same false-alarm rate. And runs added a pair at a time
// until the comparison decides: its false alarms over all looks, and where it stops.
//
// The rates are printed, so a run of this test is also how they are measured:
//   report_tests --gtest_filter='CorpusTest.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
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
  std::array<int, kOperationCount> claimed{};  // anything but equivalent or undecided
  std::array<int, kOperationCount> slower{};
  std::array<int, kOperationCount> faster{};  // faster or mixed
  // Per operation, how often each quantile moved either way.
  std::array<std::array<int, kJudgedCount>, kOperationCount> moved{};
  int comparisons = 0;

  void Add(const Comparison& comparison) {
    ++comparisons;
    for (Operation op : kPhaseOrder) {
      const Answer answer = comparison.operations[PhaseIndex(op)].answer;
      claimed[PhaseIndex(op)] += answer != Answer::kEquivalent && answer != Answer::kUndecided;
      slower[PhaseIndex(op)] += answer == Answer::kSlower;
      faster[PhaseIndex(op)] += answer == Answer::kFaster || answer == Answer::kMixed;
      if (const auto& q = comparison.operations[PhaseIndex(op)].quantiles) {
        for (int i = 0; i < kJudgedCount; ++i) {
          moved[PhaseIndex(op)][i] +=
              (*q)[i].answer == Answer::kSlower || (*q)[i].answer == Answer::kFaster;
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

// ---- The rates at one to eight runs a side ----
//
// For each condition and each count n of runs a side the corpus has (eight a side only on the
// quiet block's sixteen plain runs), pairs of disjoint n-run sides of plain runs, drawn with a
// fixed seed, are compared plain against plain, and again with the compared side's samples
// scaled by 1.25 and by 1.5: a slowdown of known size, unlike the relay's delay, which adds a
// fixed time. From them: the false alarms (plain/plain called slower, faster or mixed), the false
// "equivalent" on scaled runs, the intervals' coverage of the known ratio, and the smallest
// scaled slowdown called slower in 95 % of comparisons. Each plain side is also compared with n
// of the slow (0.5 ms) runs, for the power on a real delay.

// Comparisons of one condition and count are this many, or all pairs where there are fewer.
constexpr size_t kPairsPerCount = 100;
constexpr uint64_t kPairSeed = 0x636f'7270'7573;

// Rates allow for sampling: comparisons are ~100 a cell, and a rate's one-sided 95 % bound lies
// 1.645 binomial standard errors above it (3.6 points at 5 % and 100 comparisons).
double Allowance(double rate, size_t comparisons) {
  return 1.645 * std::sqrt(rate * (1 - rate) / static_cast<double>(comparisons));
}

struct SidePair {
  std::vector<size_t> a;
  std::vector<size_t> b;
};

// Disjoint pairs of n-run sides out of `count` runs: every pair where n is 1, else
// kPairsPerCount drawn by shuffling (a fixed generator: the same pairs on every platform).
std::vector<SidePair> DisjointSides(size_t count, size_t n, uint64_t seed) {
  std::vector<SidePair> pairs;
  if (n == 1) {
    for (size_t i = 0; i < count; ++i) {
      for (size_t j = i + 1; j < count; ++j) pairs.push_back({{i}, {j}});
    }
    return pairs;
  }
  uint64_t state = seed;
  const auto below = [&](size_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>((state >> 33) % bound);
  };
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  while (pairs.size() < kPairsPerCount) {
    for (size_t i = count - 1; i > 0; --i) std::swap(order[i], order[below(i + 1)]);
    SidePair pair{{order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n)},
                  {order.begin() + static_cast<std::ptrdiff_t>(n),
                   order.begin() + static_cast<std::ptrdiff_t>(2 * n)}};
    std::ranges::sort(pair.a);
    std::ranges::sort(pair.b);
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// A pair of sides for one comparison; `factor` scales every sample of the compared side.
struct Job {
  const std::vector<RunSamples>* base;
  const std::vector<RunSamples>* other;
  SidePair sides;
  double factor = 1;
  double budget = kErrorBudget;
};

RunSamples ScaledRun(const RunSamples& run, double factor) {
  if (factor == 1) return run;
  RunSamples scaled = run;
  for (OperationSamples& samples : scaled.operations) {
    for (int64_t& value : samples.sorted) {
      value = static_cast<int64_t>(std::llround(static_cast<double>(value) * factor));
    }
  }
  return scaled;
}

// The jobs' comparisons, on a few threads (Compare is pure): the corpus's thousands of
// comparisons take seconds, not a minute.
std::vector<Comparison> CompareAll(const std::vector<Job>& jobs) {
  std::vector<Comparison> results(jobs.size());
  std::atomic<size_t> next = 0;
  const auto work = [&] {
    for (size_t i; (i = next++) < jobs.size();) {
      const Job& job = jobs[i];
      Sides sides;
      for (size_t k : job.sides.a) {
        sides.baseline.push_back(sides.runs.size());
        sides.runs.push_back((*job.base)[k]);
      }
      for (size_t k : job.sides.b) {
        sides.compared.push_back(sides.runs.size());
        sides.runs.push_back(ScaledRun((*job.other)[k], job.factor));
      }
      Thresholds thresholds = kDefaultThresholds;
      thresholds.budget = job.budget;
      results[i] = Compare(sides.runs, sides.baseline, sides.compared, thresholds);
    }
  };
  std::vector<std::thread> threads;
  const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  for (unsigned t = 0; t < count; ++t) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  return results;
}

bool Claimed(Answer answer) {
  return answer == Answer::kSlower || answer == Answer::kFaster || answer == Answer::kMixed;
}

// Whether the comparison, with its compared side scaled by `r`, calls the operation slower: the
// intervals scale with the samples (checked below against comparisons of scaled runs), so each
// quantile is slower where low * r > 1 (and, one run a side, its ratio passes the threshold),
// faster where high * r < 1; slower needs one slower and none faster.
bool SlowerWhenScaled(const OperationVerdict& operation, double r, bool several,
                      double interval_factor = 1) {
  if (!operation.quantiles) return false;
  bool slower = false;
  bool faster = false;
  for (int q = 0; q < kJudgedCount; ++q) {
    const QuantileRatio& quantile = (*operation.quantiles)[q];
    if (quantile.answer == Answer::kUnjudged) continue;
    // interval_factor widens a several-runs interval around its ratio, for the old budget.
    const double low = quantile.ratio * std::pow(quantile.low / quantile.ratio, interval_factor);
    const double high = quantile.ratio * std::pow(quantile.high / quantile.ratio, interval_factor);
    const double threshold = several ? 1 : kDefaultThresholds.ratio[q];
    slower |= low * r > 1 && quantile.ratio * r >= threshold;
    faster |= high * r < 1 && quantile.ratio * r <= 1 / threshold;
  }
  return slower && !faster;
}

// The two-sided p-value of our p50 statistic (several runs a side), slower positive.
double OursP50PValue(const QuantileRatio& p50) {
  const Sensitivity& sight = *p50.sensitivity;
  const double t = std::log(p50.ratio) / sight.log_standard_error;
  return 2 * StudentTUpperTail(std::fabs(t), sight.degrees);
}

// Welch's t on the logs of the sides' per-run medians: its two-sided p-value.
double WelchPValue(const std::vector<double>& a, const std::vector<double>& b, double& t) {
  const auto moments = [](const std::vector<double>& x) {
    double mean = 0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    double squares = 0;
    for (double v : x) squares += (v - mean) * (v - mean);
    return std::pair{mean, squares / static_cast<double>(x.size() - 1)};
  };
  const auto [mean_a, var_a] = moments(a);
  const auto [mean_b, var_b] = moments(b);
  const double na = static_cast<double>(a.size());
  const double nb = static_cast<double>(b.size());
  const double se2 = var_a / na + var_b / nb;
  t = (mean_b - mean_a) / std::sqrt(se2);
  const double degrees =
      se2 * se2 / (var_a * var_a / (na * na * (na - 1)) + var_b * var_b / (nb * nb * (nb - 1)));
  return 2 * StudentTUpperTail(std::fabs(t), degrees);
}

std::vector<double> LogMedians(const std::vector<RunSamples>& runs,
                               const std::vector<size_t>& picked, Operation op, double factor) {
  std::vector<double> logs;
  for (size_t k : picked) {
    logs.push_back(
        std::log(factor * Quantile(std::span<const int64_t>(runs[k].of(op).sorted), 0.5)));
  }
  return logs;
}

// The cut-off under which a share `rate` of the A/A p-values lies: a test rejecting below it
// makes that share of false alarms on the corpus.
double CutoffAt(std::vector<double> aa_p_values, double rate) {
  std::ranges::sort(aa_p_values);
  const size_t allowed =
      static_cast<size_t>(std::floor(rate * static_cast<double>(aa_p_values.size())));
  if (allowed == 0) return aa_p_values.front() / 2;
  return (aa_p_values[allowed - 1] + aa_p_values[allowed]) / 2;
}

TEST(CorpusTest, RatesAtOneToEightRunsASide) {
  const Corpus& corpus = LoadCorpus();
  ASSERT_TRUE(corpus.runs.contains("slow"));
  const std::vector<double> kScales = {1.25, 1.5};
  // Our p50 statistic against Welch's at the same false-alarm rate, pooled over conditions and
  // operations, per count of runs a side: p-values and slower-ness of A/A and of ×1.5 and slow.
  struct Powers {
    std::vector<double> ours_aa, welch_aa;
    std::vector<std::pair<double, bool>> ours_slowed, welch_slowed;  // (p-value, slower side)
  };
  std::map<size_t, Powers> powers;
  for (const auto& [condition, plain] : corpus.plain()) {
    const std::vector<RunSamples>& slow = corpus.runs.at("slow").at(condition);
    for (size_t n : {1, 2, 3, 5, 8}) {
      if (2 * n > plain.size()) continue;
      SCOPED_TRACE(condition + ", " + std::to_string(n) + " a side");
      const std::vector<SidePair> pairs = DisjointSides(plain.size(), n, kPairSeed + n);
      std::vector<Job> jobs;
      for (double factor : {1.0, kScales[0], kScales[1]}) {
        for (const SidePair& pair : pairs) jobs.push_back({&plain, &plain, pair, factor});
      }
      // The slow runs: n of them against each pair's plain side.
      const bool with_slow = n <= slow.size() && n <= 5;
      if (with_slow) {
        for (size_t i = 0; i < pairs.size(); ++i) {
          // A window of n slow runs, moved along by one for each comparison.
          std::vector<size_t> picked;
          for (size_t k = 0; k < n; ++k) picked.push_back((i + k) % slow.size());
          std::ranges::sort(picked);
          jobs.push_back({&plain, &slow, {pairs[i].a, picked}, 1});
        }
      }
      const std::vector<Comparison> done = CompareAll(jobs);
      const size_t m = pairs.size();
      const auto at = [&](size_t block, size_t i) -> const Comparison& {
        return done[block * m + i];
      };
      const bool several = n > 1;
      // Where two sides take every run there is, all comparisons split the same runs: they
      // are one sample of the store, not a hundred, and one operation's rate says little. The
      // five operations' rates, pooled, are held to the budget instead.
      const bool every_split_alike = 2 * n == plain.size();
      double pooled_false_alarms = 0;

      std::printf("%s, %zu run%s a side (%zu comparisons each)\n", condition.c_str(), n,
                  n == 1 ? "" : "s", m);
      std::printf("  %-36s", "");
      for (Operation op : kPhaseOrder) std::printf(" %12s", std::string(Label(op)).c_str());
      std::printf("\n");
      const auto row = [&](const std::string& title, const auto& value) {
        std::printf("  %-36s", title.c_str());
        for (Operation op : kPhaseOrder) std::printf(" %12s", value(op).c_str());
        std::printf("\n");
      };
      const auto percent = [](double rate) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f %%", 100 * rate);
        return std::string(text);
      };
      const auto share = [&](size_t block, const auto& counts) {
        size_t hits = 0;
        for (size_t i = 0; i < m; ++i) hits += counts(at(block, i));
        return static_cast<double>(hits) / static_cast<double>(m);
      };

      for (Operation op : kPhaseOrder) {
        SCOPED_TRACE(Label(op));
        const size_t o = PhaseIndex(op);
        // Runs of one store called different.
        const double false_alarms =
            share(0, [&](const Comparison& c) { return Claimed(c.operations[o].answer); });
        if (every_split_alike) {
          pooled_false_alarms += false_alarms / kOperationCount;
        } else {
          EXPECT_LE(false_alarms, kErrorBudget + Allowance(kErrorBudget, m)) << "false alarms";
        }
        for (size_t s = 0; s < kScales.size(); ++s) {
          // A slowdown beyond the margin called equivalent.
          const double false_equivalent = share(1 + s, [&](const Comparison& c) {
            return c.operations[o].answer == Answer::kEquivalent;
          });
          EXPECT_LE(false_equivalent, kErrorBudget + Allowance(kErrorBudget, m))
              << "false equivalent at ×" << kScales[s];
          // The intervals scale with the samples: the scaled comparison is the plain one moved.
          for (size_t i = 0; i < m; ++i) {
            const QuantileRatio& plain_p50 = (*at(0, i).operations[o].quantiles)[0];
            const QuantileRatio& scaled_p50 = (*at(1 + s, i).operations[o].quantiles)[0];
            EXPECT_NEAR(scaled_p50.low / (plain_p50.low * kScales[s]), 1, 1e-3);
            EXPECT_EQ(SlowerWhenScaled(at(0, i).operations[o], kScales[s], several),
                      at(1 + s, i).operations[o].answer == Answer::kSlower);
          }
          // With several runs a side each judged quantile's interval holds the known ratio.
          if (!several) continue;
          for (int q = 0; q < kJudgedCount; ++q) {
            size_t judged = 0;
            size_t held = 0;
            for (size_t i = 0; i < m; ++i) {
              const QuantileRatio& r = (*at(1 + s, i).operations[o].quantiles)[q];
              if (r.answer == Answer::kUnjudged) continue;
              ++judged;
              held += r.low <= kScales[s] && kScales[s] <= r.high;
            }
            if (judged == 0) continue;
            const double coverage = static_cast<double>(held) / static_cast<double>(judged);
            EXPECT_GE(coverage, 0.95 - Allowance(0.05, judged))
                << kJudgedQuantiles[q].name << " coverage at ×" << kScales[s];
          }
        }
      }
      row("false alarms (plain/plain)", [&](Operation op) {
        return percent(share(
            0, [&](const Comparison& c) { return Claimed(c.operations[PhaseIndex(op)].answer); }));
      });
      row("equivalent (plain/plain)", [&](Operation op) {
        return percent(share(0, [&](const Comparison& c) {
          return c.operations[PhaseIndex(op)].answer == Answer::kEquivalent;
        }));
      });
      for (size_t s = 0; s < kScales.size(); ++s) {
        char title[64];
        std::snprintf(title, sizeof title, "false equivalent (×%.2f)", kScales[s]);
        row(title, [&](Operation op) {
          return percent(share(1 + s, [&](const Comparison& c) {
            return c.operations[PhaseIndex(op)].answer == Answer::kEquivalent;
          }));
        });
      }
      if (several) {
        row("coverage of ×1.5 (p50, p90)", [&](Operation op) {
          std::string text;
          for (int q = 0; q < 2; ++q) {
            size_t held = 0;
            for (size_t i = 0; i < m; ++i) {
              const QuantileRatio& r = (*at(2, i).operations[PhaseIndex(op)].quantiles)[q];
              held += r.low <= 1.5 && 1.5 <= r.high;
            }
            char part[16];
            std::snprintf(part, sizeof part, "%s%.0f", q == 0 ? "" : "/",
                          100.0 * static_cast<double>(held) / static_cast<double>(m));
            text += part;
          }
          return text + " %";
        });
      }
      // The smallest scaled slowdown called slower in 95 % of comparisons, on a grid of 1 %.
      const auto smallest_found = [&](Operation op, double interval_factor) {
        for (double r = 1.01; r < 20; r *= 1.01) {
          size_t found = 0;
          for (size_t i = 0; i < m; ++i) {
            found +=
                SlowerWhenScaled(at(0, i).operations[PhaseIndex(op)], r, several, interval_factor);
          }
          if (static_cast<double>(found) >= 0.95 * static_cast<double>(m)) {
            char text[16];
            std::snprintf(text, sizeof text, "×%.2f", r);
            return std::string(text);
          }
        }
        return std::string("beyond ×20");
      };
      // Before the budget was split over what is judged, the intervals of several runs a side
      // held at 1 - 5/3 % each: t(1 - 5/6 %) standard errors against t(1 - 5/(2k) %) now.
      const auto old_factor = [&](const Comparison& c, Operation op) {
        if (!several) return 1.0;
        const QuantileRatio& p50 = (*c.operations[PhaseIndex(op)].quantiles)[0];
        const double now = StudentTQuantile(1 - (1 - p50.level) / 2, p50.sensitivity->degrees);
        return StudentTQuantile(1 - 0.05 / 6, p50.sensitivity->degrees) / now;
      };
      row("smallest ×r called slower 95 %", [&](Operation op) { return smallest_found(op, 1); });
      if (several) {
        row("  before the budget was split",
            [&](Operation op) { return smallest_found(op, old_factor(at(0, 0), op)); });
      }
      const auto called = [&](size_t block, double r, bool before) {
        return [&, block, r, before](Operation op) {
          size_t found = 0;
          for (size_t i = 0; i < m; ++i) {
            const Comparison& c = at(block, i);
            found += SlowerWhenScaled(c.operations[PhaseIndex(op)], r, several,
                                      before ? old_factor(c, op) : 1);
          }
          return percent(static_cast<double>(found) / static_cast<double>(m));
        };
      };
      row("×1.5 called slower", called(0, 1.5, false));
      if (several) row("  before the budget was split", called(0, 1.5, true));
      if (with_slow) {
        row("slow (0.5 ms) called slower", called(3, 1, false));
        if (several) row("  before the budget was split", called(3, 1, true));
      }

      if (every_split_alike) {
        EXPECT_LE(pooled_false_alarms, kErrorBudget + Allowance(kErrorBudget, m * kOperationCount))
            << "false alarms, pooled";
      }
      if (!several) continue;
      Powers& power = powers[n];
      for (Operation op : kPhaseOrder) {
        for (size_t i = 0; i < m; ++i) {
          const QuantileRatio& aa = (*at(0, i).operations[PhaseIndex(op)].quantiles)[0];
          power.ours_aa.push_back(OursP50PValue(aa));
          double t = 0;
          power.welch_aa.push_back(WelchPValue(LogMedians(plain, pairs[i].a, op, 1),
                                               LogMedians(plain, pairs[i].b, op, 1), t));
          const QuantileRatio& scaled = (*at(2, i).operations[PhaseIndex(op)].quantiles)[0];
          power.ours_slowed.emplace_back(OursP50PValue(scaled), scaled.ratio > 1);
          const double p = WelchPValue(LogMedians(plain, pairs[i].a, op, 1),
                                       LogMedians(plain, pairs[i].b, op, 1.5), t);
          power.welch_slowed.emplace_back(p, t > 0);
          if (!with_slow) continue;
          const Job& job = jobs[3 * m + i];
          const QuantileRatio& delayed = (*at(3, i).operations[PhaseIndex(op)].quantiles)[0];
          power.ours_slowed.emplace_back(OursP50PValue(delayed), delayed.ratio > 1);
          const double q = WelchPValue(LogMedians(plain, job.sides.a, op, 1),
                                       LogMedians(slow, job.sides.b, op, 1), t);
          power.welch_slowed.emplace_back(q, t > 0);
        }
      }
    }
  }
  // At the same false-alarm rate (5 % of the A/A comparisons, pooled), the p50 statistic finds
  // the ×1.5 and the slow runs about as often as Welch's t on the log of the per-run medians.
  std::printf("p50 statistic against Welch's t on log per-run medians, 5 %% A/A false alarms\n");
  for (const auto& [n, power] : powers) {
    const auto found = [](const std::vector<std::pair<double, bool>>& slowed, double cutoff) {
      size_t hits = 0;
      for (const auto& [p, slower] : slowed) hits += p < cutoff && slower;
      return static_cast<double>(hits) / static_cast<double>(slowed.size());
    };
    const double ours = found(power.ours_slowed, CutoffAt(power.ours_aa, 0.05));
    const double welch = found(power.welch_slowed, CutoffAt(power.welch_aa, 0.05));
    std::printf("  %zu runs a side: ours %.1f %%, Welch %.1f %% (%zu slowed comparisons)\n", n,
                100 * ours, 100 * welch, power.ours_slowed.size());
    // Two standard errors of a difference of two rates over these comparisons.
    const double allowance =
        2 * std::sqrt(2 * welch * (1 - welch) / static_cast<double>(power.ours_slowed.size()));
    EXPECT_GE(ours, welch - allowance) << n << " runs a side";
  }
}

// ---- Runs added until the comparison decides ----
//
// s3timer-ab --until-decided makes runs interleaved, A B B A A B B A ..., and looks at the
// comparison after each pair from three runs a side on, stopping once every operation is decided
// or N runs a side are made. Each look is a chance of a false claim, so each of the L = N - 2
// looks is judged at the budget 5 %/L: the chance of any false claim over all of them stays
// within 5 % (Bonferroni over the looks). Looks start at three a side: with one the spread
// between runs is unknown, and with two Student's t has two degrees of freedom, so that at the
// split budget an interval is some fifteen standard errors wide and decides next to nothing while
// it takes its share of the budget.
//
// Simulated on the plain runs: each sequence takes 2N of a condition's runs in a shuffled order
// (a fixed generator) and deals them to A and B in the interleaved order. A false alarm is an
// operation claimed slower, faster or mixed at any look made before the sequence stopped. With
// the compared side's samples doubled, how often the sequence stopped at each look shows that it
// does stop.

constexpr size_t kSequences = 100;
constexpr uint64_t kSequenceSeed = 0x7365'7175'656e;
constexpr int kFirstLook = 3;

// The side of position i (from 0) of an interleaved sequence: A B B A, repeated.
bool OnSideA(size_t i) { return i % 4 == 0 || i % 4 == 3; }

bool Decided(Answer answer) {
  return answer == Answer::kSlower || answer == Answer::kFaster || answer == Answer::kMixed ||
         answer == Answer::kEquivalent;
}

TEST(CorpusTest, RunsAddedUntilDecidedKeepFalseAlarmsWithinTheBudget) {
  const Corpus& corpus = LoadCorpus();
  for (const auto& [condition, plain] : corpus.plain()) {
    for (int n : {5, 8}) {
      const size_t runs = 2 * static_cast<size_t>(n);
      if (runs > plain.size()) continue;
      SCOPED_TRACE(condition + ", at most " + std::to_string(n) + " a side");
      const int looks = n - kFirstLook + 1;
      const double budget = kErrorBudget / looks;
      // The sequences: A's runs and B's, each in the order they were made.
      std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> sequences;
      uint64_t state = kSequenceSeed + static_cast<uint64_t>(n);
      const auto below = [&](size_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<size_t>((state >> 33) % bound);
      };
      std::vector<size_t> order(plain.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      for (size_t s = 0; s < kSequences; ++s) {
        for (size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[below(i + 1)]);
        auto& [a, b] = sequences.emplace_back();
        for (size_t i = 0; i < runs; ++i) (OnSideA(i) ? a : b).push_back(order[i]);
      }
      // Every look of every sequence, plain and with B doubled; the stopping is applied after.
      std::vector<Job> jobs;
      for (double factor : {1.0, 2.0}) {
        for (const auto& [a, b] : sequences) {
          for (int k = kFirstLook; k <= n; ++k) {
            const auto first = [k](const std::vector<size_t>& side) {
              return std::vector<size_t>(side.begin(), side.begin() + k);
            };
            jobs.push_back({&plain, &plain, {first(a), first(b)}, factor, budget});
          }
        }
      }
      const std::vector<Comparison> done = CompareAll(jobs);
      const auto look = [&](size_t block, size_t s, int k) -> const Comparison& {
        return done[(block * kSequences + s) * looks + (k - kFirstLook)];
      };

      // Per operation: sequences with a false claim at some look made; and per block, the
      // sequences that stopped at each look (index looks: never decided).
      std::array<size_t, kOperationCount> false_alarms{};
      std::array<size_t, kOperationCount> claimed_at_end{};
      std::array<std::vector<size_t>, 2> stopped_at = {std::vector<size_t>(looks + 1),
                                                       std::vector<size_t>(looks + 1)};
      size_t doubled_slower = 0;
      for (size_t block = 0; block < 2; ++block) {
        for (size_t s = 0; s < kSequences; ++s) {
          std::array<bool, kOperationCount> claimed{};
          int k = kFirstLook;
          for (;; ++k) {
            const Comparison& c = look(block, s, k);
            for (Operation op : kPhaseOrder) {
              claimed[PhaseIndex(op)] |= Claimed(c.operations[PhaseIndex(op)].answer);
            }
            if (std::ranges::all_of(
                    c.operations, [](const OperationVerdict& op) { return Decided(op.answer); })) {
              break;
            }
            if (k == n) {
              k = n + 1;
              break;
            }
          }
          ++stopped_at[block][static_cast<size_t>(k - kFirstLook)];
          const Comparison& last = look(block, s, std::min(k, n));
          if (block == 0) {
            for (Operation op : kPhaseOrder) {
              false_alarms[PhaseIndex(op)] += claimed[PhaseIndex(op)];
              claimed_at_end[PhaseIndex(op)] += Claimed(last.operations[PhaseIndex(op)].answer);
            }
          } else {
            doubled_slower += std::ranges::all_of(last.operations, [](const OperationVerdict& op) {
              return op.answer == Answer::kSlower;
            });
          }
        }
      }

      std::printf("%s, looks at 3 to %d runs a side, each at budget %.2f %% (%zu sequences)\n",
                  condition.c_str(), n, 100 * budget, kSequences);
      for (Operation op : kPhaseOrder) {
        const double rate = static_cast<double>(false_alarms[PhaseIndex(op)]) / kSequences;
        std::printf("  %-13s false alarms at any look %5.1f %%, at the last %5.1f %%\n",
                    std::string(Label(op)).c_str(), 100 * rate,
                    100.0 * static_cast<double>(claimed_at_end[PhaseIndex(op)]) / kSequences);
        EXPECT_LE(rate, kErrorBudget + Allowance(kErrorBudget, kSequences)) << Label(op);
      }
      for (size_t block = 0; block < 2; ++block) {
        std::printf("  %s stopped at", block == 0 ? "plain/plain:" : "plain/×2:   ");
        for (int k = kFirstLook; k <= n; ++k) {
          std::printf(" %d a side %zu,", k, stopped_at[block][static_cast<size_t>(k - kFirstLook)]);
        }
        std::printf(" never %zu\n", stopped_at[block][static_cast<size_t>(looks)]);
      }
      std::printf("  plain/×2: every operation slower at the stop in %zu of %zu\n", doubled_slower,
                  kSequences);
    }
  }
}

}  // namespace
}  // namespace s3timer::report
