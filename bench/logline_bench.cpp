// LogLine as a caller sees it, with 1 and 8 threads logging while the writer
// thread writes, and how many lines a second the writer gets to disk.
//
// The log goes to a fresh folder under the temp directory, removed at the end.
// Counters: p50_ns / p99_ns are the median and 99th percentile of single
// calls (averaged over the threads); lines/s is the writer's throughput.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/LogWriter.h"

namespace {

std::string BenchFolder;
CLogWriter* Writer = nullptr;

// A lane line of the usual length (about 110 characters with its stamp).
bool LogTypicalLine(int thread, int64_t number) {
  return LogLine(Writer, "[Lane%02d] Request %lld queued: TranType=Credit TranCode=Sale Amount=12.34 Acct=XXXX%04d",
                 thread, static_cast<long long>(number), static_cast<int>(number % 10000));
}

// Deletes the day's files between runs so the disk use stays small.
void RemoveLogFiles() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(BenchFolder + "/VEMORAL_LOGS", ec)) {
    std::filesystem::remove(entry.path(), ec);
  }
}

void BM_LogLine(benchmark::State& state) {
  std::vector<int64_t> samples;
  samples.reserve(static_cast<size_t>(state.max_iterations));
  int64_t number = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(LogTypicalLine(state.thread_index(), number++));
    const auto end = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["p50_ns"] = benchmark::Counter(static_cast<double>(samples[samples.size() / 2]),
                                                  benchmark::Counter::kAvgThreads);
    state.counters["p99_ns"] = benchmark::Counter(static_cast<double>(samples[samples.size() * 99 / 100]),
                                                  benchmark::Counter::kAvgThreads);
  }
  if (state.thread_index() == 0) {
    Writer->Flush(60000);
    RemoveLogFiles();
  }
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(8)->Iterations(50000)->Repetitions(5)->UseRealTime();

// Queues `lines` lines from one thread and waits until the writer has them on
// disk: the rate is what the writer sustains.
void BM_WriterThroughput(benchmark::State& state) {
  const int64_t lines = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < lines; ++i) LogTypicalLine(0, i);
    if (!Writer->Flush(60000)) state.SkipWithError("flush failed");
    state.PauseTiming();
    RemoveLogFiles();
    state.ResumeTiming();
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines * state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriterThroughput)->Arg(200000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::string templ = (std::filesystem::temp_directory_path() / "logbench.XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) return 1;
  BenchFolder = templ;
  if (::mkdir((BenchFolder + "/VEMORAL_LOGS").c_str(), 0755) != 0) return 1;
  Writer = new CLogWriter(platform::SystemClock(), BenchFolder);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  delete Writer;
  std::error_code ec;
  std::filesystem::remove_all(BenchFolder, ec);
  return 0;
}
