// How matching scales over the cores of the machine, with the CPU time each
// URL costs: many threads decomposing and matching over one loaded rule
// database, and `urldb match -` reading URLs from its standard input.
//
//   BM_MatchThreads/MODE/N   N threads, each decomposing and matching
//                            kUrlsPerThread URLs of the benchmark mix (each
//                            from its own place in it) over every root of the
//                            embedded database, loaded once by a host in
//                            MODE (0 audited, 1 production);
//   BM_MatchStdin/N          `urldb match - --threads N` over kStdinUrls URLs
//                            on standard input, output discarded; CPU time
//                            is the child's user and system time.
// N is 1, 2, 4, 8 and every core. Counters: urls_per_second (wall),
// cpu_ns_per_url (CPU time of all threads over the URLs), and against the
// same benchmark on one thread in this run: cpu_per_url_vs_1_thread (1.0
// is perfect scaling; more means each URL costs more CPU when threads run
// together) and per_core_efficiency (speed-up over N).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/url_mix.h"
#include "client/match_driver.h"
#include "client/url_decomposer.h"
#include "hosting/module_host.h"

extern char** environ;

namespace {

using urldb::hosting::HostMode;
using urldb::hosting::ModuleHost;
using Clock = std::chrono::steady_clock;

constexpr size_t kUrlsPerThread = 20000;
constexpr size_t kStdinUrls = 400000;

const std::vector<std::string>& urls() {
  static const std::vector<std::string> mix = urldb::bench::urlMix(16384);
  return mix;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Figures {
  double wallPerUrl = 0, cpuPerUrl = 0;
};
std::map<std::pair<int64_t, int64_t>, Figures> g_figures;  // (benchmark, threads)

void report(benchmark::State& state, int64_t benchmarkId, int64_t threads, double wall, double cpu,
            double urlCount) {
  Figures f{wall / urlCount, cpu / urlCount};
  g_figures[{benchmarkId, threads}] = f;
  state.counters["urls_per_second"] = urlCount / wall;
  state.counters["cpu_ns_per_url"] = f.cpuPerUrl * 1e9;
  const auto one = g_figures.find({benchmarkId, 1});
  if (one != g_figures.end()) {
    state.counters["cpu_per_url_vs_1_thread"] = f.cpuPerUrl / one->second.cpuPerUrl;
    state.counters["per_core_efficiency"] = one->second.wallPerUrl / f.wallPerUrl / double(threads);
  }
}

// Holds every thread until all have started.
class StartLine {
 public:
  explicit StartLine(int parties) : waiting_(parties) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      open_.notify_all();
    } else {
      open_.wait(lock, [&] { return waiting_ == 0; });
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  int waiting_;
};

void BM_MatchThreads(benchmark::State& state) {
  const auto mode = HostMode(state.range(0));
  const int threads = int(state.range(1));
  state.SetLabel(urldb::hosting::nameOf(mode));
  ModuleHost host(URLDB_MODULE_PATH, mode);
  ViewDescriptor descriptor{};
  descriptor.descriptorVersion = 3;
  if (host.start() != 0 || host.load(URLDB_KIND_RULES) != 0 ||
      host.acquire(URLDB_KIND_RULES, &descriptor) != 0 || descriptor.dataPointer == nullptr) {
    return state.SkipWithError("the embedded rule database did not load");
  }
  const auto& database = *static_cast<const RuleDatabase*>(descriptor.dataPointer);
  const HostServiceFn service = ModuleHost::hostServiceFunction();
  const auto& mix = urls();

  double wall = 0, cpu = 0;
  for (auto _ : state) {
    StartLine start(threads + 1);
    std::vector<double> cpuOf(size_t(threads), 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        urldb::client::DecomposedUrl url;
        std::vector<urldb::client::RuleHit> hits;
        size_t i = size_t(t) * 977 % mix.size();
        start.arriveAndWait();
        const double began = threadCpuSeconds();
        for (size_t n = 0; n < kUrlsPerThread; ++n) {
          hits.clear();
          if (urldb::client::decomposeUrl(mix[i], url)) urldb::client::matchUrl(database, url, service, hits);
          benchmark::DoNotOptimize(hits.data());
          if (++i == mix.size()) i = 0;
        }
        cpuOf[size_t(t)] = threadCpuSeconds() - began;
      });
    }
    start.arriveAndWait();
    const auto began = Clock::now();
    for (auto& t : pool) t.join();
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    state.SetIterationTime(took);
    wall += took;
    for (double c : cpuOf) cpu += c;
  }
  host.release(&descriptor);
  host.unload(URLDB_KIND_RULES);
  host.stop();
  const double total = double(state.iterations()) * double(threads) * double(kUrlsPerThread);
  report(state, state.range(0), threads, wall, cpu, total);
}

void threadCounts(benchmark::internal::Benchmark* b, std::vector<int64_t> first) {
  const int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<int64_t> counts = {1, 2, 4, 8};
  counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int64_t n) { return n >= cores; }),
               counts.end());
  counts.push_back(cores);
  for (int64_t n : counts) {
    std::vector<int64_t> args = first;
    args.push_back(n);
    b->Args(args);
  }
}
BENCHMARK(BM_MatchThreads)
    ->Apply([](benchmark::internal::Benchmark* b) {
      threadCounts(b, {int64_t(HostMode::production)});
      threadCounts(b, {int64_t(HostMode::audited)});
    })
    ->ArgNames({"mode", "threads"})
    ->UseManualTime()
    ->MinTime(0.5)
    ->Unit(benchmark::kMillisecond);

const std::string& stdinFile() {
  static const std::string path = [] {
    const std::string p = "/tmp/urldb_scaling_bench_" + std::to_string(::getpid()) + ".txt";
    std::ofstream out(p);
    for (const std::string& url : urldb::bench::urlMix(kStdinUrls)) out << url << '\n';
    return p;
  }();
  return path;
}

void BM_MatchStdin(benchmark::State& state) {
  const int64_t threads = state.range(0);
  const std::string count = std::to_string(threads);
  const char* argv[] = {URLDB_CLI_PATH, "match", "-", "--threads", count.c_str(), nullptr};
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinFile().c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto began = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return state.SkipWithError("urldb did not start");
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return state.SkipWithError("urldb match - failed");
    }
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    state.SetIterationTime(took);
    wall += took;
    cpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  }
  report(state, 100, threads, wall, cpu, double(state.iterations()) * double(kStdinUrls));
}
BENCHMARK(BM_MatchStdin)
    ->Apply([](benchmark::internal::Benchmark* b) { threadCounts(b, {}); })
    ->ArgNames({"threads"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(stdinFile().c_str());
  return 0;
}
