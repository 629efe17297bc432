// s3timer-report's speed on the inputs people give it: ten runs of 500 rows compared and drawn,
// and one file of a million rows summarised, with the peak memory that takes. Prints figures and
// judges none; run it by hand: bench/report_speed [DIRECTORY] (the default: the system's
// temporary directory).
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

// A run's rows: log-normal-ish latencies around 2 ms from a fixed generator.
void WriteRun(const std::string& path, int64_t calls_per_phase, uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  out << "endpoint,nanoseconds\n";
  uint64_t state = seed;
  std::string chunk;
  for (Operation op : kPhaseOrder) {
    for (int64_t i = 0; i < calls_per_phase; ++i) {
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

  // One million rows first, while the process is small, so that the peak it reaches is its own.
  const std::string million = directory + "/million.csv";
  WriteRun(million, 200'000, 99);
  const long rss_before = PeakRssKilobytes();
  const Clock::time_point start = Clock::now();
  s3timer::Result<RunSamples> big = ReadRunFile(million);
  if (!big) {
    std::fprintf(stderr, "%s\n", big.error().text().c_str());
    return 1;
  }
  const double read_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::vector<RunSamples> one;
  one.push_back(std::move(*big));
  const Report big_report = MakeReport(std::move(one));
  const std::string big_text = FormatReport(big_report, Format::kText);
  const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const long rss_after = PeakRssKilobytes();
  std::printf(
      "1,000,000 rows: read %.1f ms, read + summary %.1f ms; peak RSS %.1f MB before, "
      "%.1f MB after (the samples alone: 8.0 MB)\n",
      read_ms, total_ms, rss_before / 1024.0, rss_after / 1024.0);

  std::vector<std::string> files;
  for (int k = 0; k < 10; ++k) {
    files.push_back(directory + "/run" + std::to_string(k) + ".csv");
    WriteRun(files.back(), kCallsPerPhase, 1000 + k);
  }
  size_t svg_bytes = 0;
  const double ten_ms = MedianMilliseconds(21, [&] {
    std::vector<RunSamples> runs;
    for (const std::string& file : files) runs.push_back(*ReadRunFile(file));
    const Report report = MakeReport(std::move(runs));
    const std::string text = FormatReport(report, Format::kText);
    svg_bytes = RenderSvg(report).size();
  });
  const double one_ms = MedianMilliseconds(21, [&] {
    std::vector<RunSamples> runs;
    runs.push_back(*ReadRunFile(files[0]));
    const Report report = MakeReport(std::move(runs));
    (void)FormatReport(report, Format::kText);
    (void)RenderSvg(report);
  });
  std::printf(
      "10 files of 500 rows: read, compare (bootstrap), table and SVG (%zu bytes) "
      "%.1f ms (median of 21)\n",
      svg_bytes, ten_ms);
  std::printf("1 file of 500 rows: read, summary and SVG %.2f ms (median of 21)\n", one_ms);

  for (const std::string& file : files) std::remove(file.c_str());
  std::remove(million.c_str());
  rmdir(directory.c_str());
  return 0;
}
