// Throughput of `urldb match --input FILE --threads N` on 1, 2, 4 and all
// cores: wall time of the whole command over a file of 1,000,000 URLs from the
// realistic mix, output discarded. Counters: URLs per second, and the
// speed-up over one thread divided by N (per-core efficiency).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

std::map<int64_t, double> g_rate;  // URLs/s by thread count

void BM_MatchCommand(benchmark::State& state) {
  const int64_t threads = state.range(0);
  const std::string command = std::string(URLDB_CLI_PATH) + " match --input " + inputFile() +
                              " --threads " + std::to_string(threads) + " >/dev/null 2>&1";
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (rc != 0) return state.SkipWithError("urldb match failed");
    state.SetIterationTime(seconds);
    g_rate[threads] = double(kUrls) / seconds;
  }
  state.counters["urls_per_second"] = g_rate[threads];
  if (g_rate.count(1)) state.counters["per_core_efficiency"] = g_rate[threads] / g_rate[1] / double(threads);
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
