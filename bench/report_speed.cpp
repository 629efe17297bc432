// s3timer-report's speed on the inputs people give it: a fleet's million rows (2000 complete runs
// of 500 rows) read, pooled and summarised, with the peak memory that takes; 64 runs compared and
// drawn; one run summarised and drawn. Prints figures and judges none; run it by hand:
// bench/report_speed [DIRECTORY] (the default: the system's temporary directory).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "report/chart.h"
#include "report/report.h"
#include "report/run_reader.h"

namespace {

using namespace s3timer::report;
using Clock = std::chrono::steady_clock;

// A complete run's rows: latencies around 2 ms from a fixed generator, the first call of each
// phase cold.
void WriteRun(const std::string& path, uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  out << "endpoint,nanoseconds\n";
  uint64_t state = seed;
  std::string chunk;
  for (Operation op : kPhaseOrder) {
    for (int64_t i = 0; i < kCallsPerPhase; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const int64_t jitter = static_cast<int64_t>(state >> 44);  // up to about 1 ms
      chunk += Label(op);
      chunk += ',';
      chunk += std::to_string(1'500'000 + jitter + (i == 0 ? 50'000'000 : 0));
      chunk += '\n';
      if (chunk.size() > (1 << 16)) {
        out << chunk;
        chunk.clear();
      }
    }
  }
  out << chunk;
}

long PeakRssKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The median of several timed repetitions, in milliseconds.
template <class F>
double MedianMilliseconds(int repetitions, F&& work) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const Clock::time_point start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = argc > 1 ? argv[1] : (tmp != nullptr && *tmp ? tmp : "/tmp");
  std::string directory = base + "/report-speed-XXXXXX";
  if (mkdtemp(directory.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }

  // The fleet first, while the process is small, so that the peak it reaches is its own.
  constexpr int kFleet = 2000;
  std::vector<std::string> fleet;
  for (int k = 0; k < kFleet; ++k) {
    fleet.push_back(directory + "/client" + std::to_string(k) + ".csv");
    WriteRun(fleet.back(), 99 + k);
  }
  const long rss_before = PeakRssKilobytes();
  const Clock::time_point start = Clock::now();
  std::vector<RunSamples> clients;
  clients.reserve(fleet.size());
  for (const std::string& file : fleet) {
    s3timer::Result<RunSamples> run = ReadRunFile(file);
    if (!run) {
      std::fprintf(stderr, "%s\n", run.error().text().c_str());
      return 1;
    }
    clients.push_back(std::move(*run));
  }
  const double read_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::vector<RunSamples> pooled;
  pooled.push_back(MergeRuns(clients, "merged"));
  clients.clear();
  const Report fleet_report = MakeReport(std::move(pooled));
  const std::string fleet_text = FormatReport(fleet_report, Format::kText);
  const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const long rss_after = PeakRssKilobytes();
  std::printf(
      "%d runs of 500 rows (1,000,000 rows): read %.1f ms, read + pool + summary %.1f ms; "
      "peak RSS %.1f MB before, %.1f MB after (the samples alone: 16.0 MB, in call order and "
      "sorted)\n",
      kFleet, read_ms, total_ms, rss_before / 1024.0, rss_after / 1024.0);

  constexpr int kCompared = 64;
  std::vector<RunSamples> compared;
  for (int k = 0; k < kCompared; ++k) compared.push_back(*ReadRunFile(fleet[k]));
  size_t svg_bytes = 0;
  size_t panel_bytes = 0;
  const double many_ms = MedianMilliseconds(5, [&] {
    const Report report = MakeReport(compared);
    const std::string text = FormatReport(report, Format::kText);
    svg_bytes = RenderSvg(report).size();
    panel_bytes = 0;
    for (const std::string& panel : RenderPanels(report)) panel_bytes += panel.size();
  });
  std::printf(
      "%d runs of 500 rows: compare (bootstrap), table, SVG (%zu bytes) and panels (%zu bytes) "
      "%.1f ms (median of 5)\n",
      kCompared, svg_bytes, panel_bytes, many_ms);
  const double one_ms = MedianMilliseconds(21, [&] {
    std::vector<RunSamples> runs;
    runs.push_back(*ReadRunFile(fleet[0]));
    const Report report = MakeReport(std::move(runs));
    (void)FormatReport(report, Format::kText);
    (void)RenderSvg(report);
    (void)RenderPanels(report);
  });
  std::printf("1 file of 500 rows: read, summary, SVG and panels %.2f ms (median of 21)\n", one_ms);

  for (const std::string& file : fleet) std::remove(file.c_str());
  rmdir(directory.c_str());
  return 0;
}
