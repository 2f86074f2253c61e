// Matching over a database on huge pages against the same database on
// small pages, in one process, one thread, the passes interleaved: what
// the production host's move of a large database onto huge pages
// (hosting/huge_page_backing.h) gains per URL, with every other condition
// (machine load, core, caches, the module) the same for both sides.
//
// The production host loads the container twice and holds both: first with
// the huge-page backing off (the `small` side stays on 4 KB pages), then on,
// and waits until the host has moved the second database (`huge`). Each
// round times one pass of every URL over each side (decomposition, match
// and verdict, as bench/peers/urldb_peer_bench does), the side that goes
// first alternating. The time column is the huge side's passes.
//
// Counters: small_median_ns, huge_median_ns, small_p99_ns, huge_p99_ns (per
// URL, over all rounds), median_gain and p99_gain (small over huge: above 1
// the huge pages are faster), huge_mb (the process's memory on huge pages)
// and regions (moved onto huge pages).
//
// A large database needs a container and URLs, for example from
// bench/peers at 100,000 filters:
//   urldb_peer_corpus 100000 20000 DIR
//   urldb compile --adblock DIR/list.txt --base DIR/base.urldb --out DIR/list.urldb
//   URLDB_BENCH_CONTAINER=DIR/list.urldb URLDB_BENCH_URLS=DIR/urls.txt bench_huge_page_match_bench
// Without them it measures the embedded default database over its
// demonstration URLs. The host's size limit (kMinimumBytes) is lifted
// here, so that a database too small for the host to move on its own
// shows what moving it would give. Skipped where the system offers no
// huge pages or moves none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/match_driver.h"
#include "client/tag_table.h"
#include "client/url_decomposer.h"
#include "client/verdict.h"
#include "bench/bench_support.h"
#include "hosting/module_host.h"
#include "rules/demonstration_rules.h"

namespace {

using urldb::hosting::HostMode;
using urldb::hosting::ModuleHost;
using Clock = std::chrono::steady_clock;

using urldb::bench::environment;

std::vector<std::string> benchUrls() {
  std::vector<std::string> urls;
  if (const char* file = environment("URLDB_BENCH_URLS")) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) urls.push_back(line);
    return urls;
  }
  for (const auto& e : urldb::rules::demonstrationRules().expectations) urls.push_back(e.url);
  return urls;
}

using urldb::bench::hugeKb;

// One loaded and acquired copy of the database.
struct Side {
  ViewDescriptor descriptor{};
  const RuleDatabase* db = nullptr;
  std::unique_ptr<urldb::client::TagTable> tags;
  std::vector<double> ns;
};

bool loadSide(ModuleHost& host, Side& side) {
  if (host.load(URLDB_KIND_RULES) != 0) return false;
  side.descriptor.descriptorVersion = 3;
  if (host.acquire(URLDB_KIND_RULES, &side.descriptor) != 0) return false;
  side.db = static_cast<const RuleDatabase*>(side.descriptor.dataPointer);
  side.tags = std::make_unique<urldb::client::TagTable>(*side.db);
  return true;
}

// One timed pass of every URL over a side.
void pass(const std::vector<std::string>& urls, Side& side, urldb::client::DecomposedUrl& parts,
          std::vector<urldb::client::RuleHit>& hits) {
  const HostServiceFn service = ModuleHost::hostServiceFunction();
  for (const std::string& url : urls) {
    const auto t0 = Clock::now();
    urldb::client::Verdict verdict = urldb::client::Verdict::none;
    if (urldb::client::decomposeUrl(url, parts)) {
      hits.clear();
      urldb::client::matchUrl(*side.db, *side.tags, parts, service, hits);
      verdict = urldb::client::verdictOf(hits, parts);
    }
    benchmark::DoNotOptimize(verdict);
    side.ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void BM_MatchSmallAgainstHugePages(benchmark::State& state) {
  const std::vector<std::string> urls = benchUrls();
  if (urls.empty()) return state.SkipWithError("no URLs");
  const char* container = environment("URLDB_BENCH_CONTAINER");
  std::unique_ptr<ModuleHost> host =
      container != nullptr ? std::make_unique<ModuleHost>(URLDB_MODULE_PATH, HostMode::production, container)
                           : std::make_unique<ModuleHost>(URLDB_MODULE_PATH, HostMode::production);
  if (!host->hugePages().setEnabled(true)) return state.SkipWithError("no huge pages offered here");
  // Any database is moved here, whatever its size: the figures say what the
  // host's limit for it leaves on the table.
  host->hugePages().setMinimumBytes(0);
  if (host->start() != 0) return state.SkipWithError("the module did not start");
  Side small, huge;
  host->hugePages().setEnabled(false);
  if (!loadSide(*host, small)) return state.SkipWithError("kind 5 did not load");
  host->hugePages().setEnabled(true);
  // A second load while the first database is held: a copy of its own.
  if (!loadSide(*host, huge)) return state.SkipWithError("kind 5 did not load again");
  host->hugePages().settle();
  const auto tally = host->hugePages().tally();
  if (tally.collapsed == 0) return state.SkipWithError("the system moved nothing onto huge pages");

  urldb::client::DecomposedUrl parts;
  std::vector<urldb::client::RuleHit> hits;
  // Untimed warm-up of both.
  pass(urls, small, parts, hits);
  pass(urls, huge, parts, hits);
  small.ns.clear();
  huge.ns.clear();
  bool smallFirst = true;
  for (auto _ : state) {
    const size_t before = huge.ns.size();
    if (smallFirst) pass(urls, small, parts, hits);
    pass(urls, huge, parts, hits);
    if (!smallFirst) pass(urls, small, parts, hits);
    smallFirst = !smallFirst;
    double took = 0;
    for (size_t i = before; i < huge.ns.size(); ++i) took += huge.ns[i];
    state.SetIterationTime(took * 1e-9);
  }
  const double smallMedian = percentile(small.ns, 0.5), hugeMedian = percentile(huge.ns, 0.5);
  const double smallP99 = percentile(small.ns, 0.99), hugeP99 = percentile(huge.ns, 0.99);
  state.counters["small_median_ns"] = smallMedian;
  state.counters["huge_median_ns"] = hugeMedian;
  state.counters["small_p99_ns"] = smallP99;
  state.counters["huge_p99_ns"] = hugeP99;
  state.counters["median_gain"] = hugeMedian > 0 ? smallMedian / hugeMedian : 0;
  state.counters["p99_gain"] = hugeP99 > 0 ? smallP99 / hugeP99 : 0;
  state.counters["huge_mb"] = double(hugeKb()) / 1024;
  state.counters["regions"] = double(tally.collapsed);
  host->release(&small.descriptor);
  host->release(&huge.descriptor);
  host->unload(URLDB_KIND_RULES);
  host->stop();
}
BENCHMARK(BM_MatchSmallAgainstHugePages)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
