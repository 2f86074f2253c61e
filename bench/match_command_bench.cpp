// Throughput of `urldb match --input FILE --threads N` on 1, 2, 4 and all
// cores: wall time of the whole command over a file of 1,000,000 URLs from the
// realistic mix, output discarded. Counters: URLs per second over the whole
// command (start-up and database load included) and over the matching run
// alone (the rate the command's summary reports), each with its speed-up
// over one thread divided by N (per-core efficiency).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "bench/url_mix.h"

namespace {

constexpr size_t kUrls = 1000000;

const std::string& inputFile() {
  static const std::string path = [] {
    const std::string p = "/tmp/urldb_match_bench_" + std::to_string(::getpid()) + ".txt";
    std::ofstream out(p);
    for (const std::string& url : urldb::bench::urlMix(kUrls)) out << url << '\n';
    return p;
  }();
  return path;
}

std::map<int64_t, double> g_rate;        // URLs/s by thread count, whole command
std::map<int64_t, double> g_steadyRate;  // URLs/s by thread count, matching run

// The rate in the summary line "... s, 123456 URLs/s".
double summaryRate(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(" URLs/s");
  if (end == std::string::npos) return 0;
  const size_t begin = text.rfind(' ', end - 1);
  return std::atof(text.substr(begin + 1, end - begin - 1).c_str());
}

void BM_MatchCommand(benchmark::State& state) {
  const int64_t threads = state.range(0);
  const std::string summary = inputFile() + ".summary";
  const std::string command = std::string(URLDB_CLI_PATH) + " match --input " + inputFile() +
                              " --threads " + std::to_string(threads) + " >/dev/null 2>" + summary;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (rc != 0) return state.SkipWithError("urldb match failed");
    state.SetIterationTime(seconds);
    g_rate[threads] = double(kUrls) / seconds;
    g_steadyRate[threads] = summaryRate(summary);
  }
  std::remove(summary.c_str());
  state.counters["urls_per_second"] = g_rate[threads];
  state.counters["matching_urls_per_second"] = g_steadyRate[threads];
  if (g_rate.count(1)) {
    state.counters["per_core_efficiency"] = g_rate[threads] / g_rate[1] / double(threads);
    state.counters["matching_per_core_efficiency"] = g_steadyRate[threads] / g_steadyRate[1] / double(threads);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kUrls));
}

void threadCounts(benchmark::internal::Benchmark* b) {
  const int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  for (int64_t n : {int64_t(1), int64_t(2), int64_t(4)})
    if (n < cores) b->Arg(n);
  b->Arg(cores);
}
BENCHMARK(BM_MatchCommand)->Apply(threadCounts)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(inputFile().c_str());
  return 0;
}
