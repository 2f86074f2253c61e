// Match latency while the database is updated: eight reader threads
// acquire the embedded default rule database (kind 5), match a batch of the
// URL mix one URL at a time, timing each URL, and release; the same run is
// made once undisturbed and once with a writer that switches the host's
// container (between the embedded one and a copy of it) and reloads kind 5
// every 100 ms. Counters give the median and the 99th percentile per URL
// (ns), how long acquire waited (its 99th percentile and its longest wait:
// a reload holds the registry's lock while it builds the new view, and an
// acquire meanwhile waits for it), the URLs matched in the phase, and the
// reload's own time (BM_ReloadAlone times it without readers).
//
// The figure to watch is p99_ratio in BM_MatchWhileReloading: p99 under
// reloads over p99 of the undisturbed run measured just before it in the
// same process. Run with --benchmark_min_time or URLDB_RELOAD_BENCH_SECONDS
// (default 3) to lengthen each phase.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/url_mix.h"
#include "client/match_driver.h"
#include "client/url_decomposer.h"
#include "hosting/module_host.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Phase {
  std::vector<uint64_t> matchNs;    // per URL
  std::vector<uint64_t> acquireNs;  // per batch
  std::vector<uint64_t> reloadNs;   // per reload
};

uint64_t percentile(std::vector<uint64_t>& v, double p) {
  if (v.empty()) return 0;
  const size_t at = std::min(v.size() - 1, size_t(p * double(v.size())));
  std::nth_element(v.begin(), v.begin() + ptrdiff_t(at), v.end());
  return v[at];
}

std::chrono::milliseconds phaseLength() {
  const char* s = std::getenv("URLDB_RELOAD_BENCH_SECONDS");
  const long n = s != nullptr ? std::atol(s) : 0;
  return std::chrono::milliseconds(n > 0 ? n * 1000 : 3000);
}

struct Setup {
  urldb::hosting::ModuleHost host{URLDB_MODULE_PATH};
  std::vector<uint8_t> embedded;
  std::vector<urldb::client::DecomposedUrl> urls;
  bool ok = false;
  Setup() {
    const auto bytes = host.containerBytes();
    embedded.assign(bytes.begin(), bytes.end());
    const auto mix = urldb::bench::urlMix(4096);
    urls.resize(mix.size());
    for (size_t i = 0; i < mix.size(); ++i) urldb::client::decomposeUrl(mix[i], urls[i]);
    ok = host.start() == 0 && host.load(URLDB_KIND_RULES) == 0;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

Phase runPhase(bool reloading) {
  Setup& s = setup();
  constexpr int kReaders = 8;
  constexpr size_t kBatch = 64;
  const HostServiceFn service = urldb::hosting::ModuleHost::hostServiceFunction();
  std::atomic<bool> stop{false};
  std::vector<Phase> perThread(kReaders);
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      Phase& mine = perThread[size_t(t)];
      std::vector<urldb::client::RuleHit> hits;
      size_t at = size_t(t) * 509;
      while (!stop.load(std::memory_order_relaxed)) {
        ViewDescriptor d{};
        d.descriptorVersion = 3;
        const auto a0 = Clock::now();
        if (s.host.acquire(URLDB_KIND_RULES, &d) != 0) continue;
        mine.acquireNs.push_back(uint64_t((Clock::now() - a0).count()));
        const auto& db = *static_cast<const RuleDatabase*>(d.dataPointer);
        for (size_t k = 0; k < kBatch; ++k) {
          const auto& url = s.urls[(at + k) % s.urls.size()];
          hits.clear();
          const auto m0 = Clock::now();
          urldb::client::matchUrl(db, url, service, hits);
          mine.matchNs.push_back(uint64_t((Clock::now() - m0).count()));
          benchmark::DoNotOptimize(hits.data());
        }
        s.host.release(&d);
        at += kBatch;
      }
    });
  }
  Phase all;
  const auto end = Clock::now() + phaseLength();
  int which = 0;
  while (Clock::now() < end) {
    if (!reloading) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    which ^= 1;
    std::vector<uint8_t> next = s.embedded;
    s.host.useContainerBytes(std::move(next), which ? "copy of the embedded container"
                                                    : "embedded container again");
    const auto r0 = Clock::now();
    s.host.load(URLDB_KIND_RULES);
    all.reloadNs.push_back(uint64_t((Clock::now() - r0).count()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  for (auto& r : readers) r.join();
  for (Phase& p : perThread) {
    all.matchNs.insert(all.matchNs.end(), p.matchNs.begin(), p.matchNs.end());
    all.acquireNs.insert(all.acquireNs.end(), p.acquireNs.begin(), p.acquireNs.end());
  }
  return all;
}

void report(benchmark::State& state, Phase& p) {
  state.counters["urls"] = double(p.matchNs.size());
  state.counters["median_ns"] = double(percentile(p.matchNs, 0.5));
  state.counters["p99_ns"] = double(percentile(p.matchNs, 0.99));
  state.counters["acquire_p99_ns"] = double(percentile(p.acquireNs, 0.99));
  state.counters["acquire_max_ms"] = double(percentile(p.acquireNs, 1.0)) / 1e6;
  state.counters["live_MB"] = double(setup().host.liveBytes()) / 1e6;
}

uint64_t g_quietP99 = 0;

void BM_MatchUndisturbed(benchmark::State& state) {
  if (!setup().ok) return state.SkipWithError("the embedded rule database did not load");
  for (auto _ : state) {
    Phase p = runPhase(false);
    report(state, p);
    g_quietP99 = percentile(p.matchNs, 0.99);
  }
}
BENCHMARK(BM_MatchUndisturbed)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MatchWhileReloading(benchmark::State& state) {
  if (!setup().ok) return state.SkipWithError("the embedded rule database did not load");
  for (auto _ : state) {
    Phase p = runPhase(true);
    report(state, p);
    const uint64_t p99 = percentile(p.matchNs, 0.99);
    if (g_quietP99 != 0) state.counters["p99_ratio"] = double(p99) / double(g_quietP99);
    state.counters["reloads"] = double(p.reloadNs.size());
    state.counters["reload_median_ms"] = double(percentile(p.reloadNs, 0.5)) / 1e6;
    state.counters["reload_max_ms"] = double(percentile(p.reloadNs, 1.0)) / 1e6;
  }
}
BENCHMARK(BM_MatchWhileReloading)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reload alone, no readers: its time per replacing load of kind 5 (the
// replaced view, unheld, is freed inside it), the baseline for the reload
// times above.
void BM_ReloadAlone(benchmark::State& state) {
  if (!setup().ok) return state.SkipWithError("the embedded rule database did not load");
  for (auto _ : state) {
    if (setup().host.load(URLDB_KIND_RULES) != 0) return state.SkipWithError("a reload failed");
  }
  state.counters["live_MB"] = double(setup().host.liveBytes()) / 1e6;
}
BENCHMARK(BM_ReloadAlone)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
