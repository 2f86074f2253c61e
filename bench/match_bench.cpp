// Decomposition and matching per URL on the embedded default database, over
// a realistic URL mix (bench/url_mix.h): the decomposer alone (and, as the
// baseline measured in the same run, its general parser alone, which every
// URL took before the common path), the match driver over every root of the
// loaded database alone, and the two together (also on several threads at
// once). Each iteration is one URL, so the time shown is per URL; run with
// --benchmark_repetitions for medians.
#include <benchmark/benchmark.h>

#include "bench/url_mix.h"
#include "client/match_driver.h"
#include "client/url_common_path.h"
#include "client/url_decomposer.h"
#include "hosting/module_host.h"

namespace {

struct Loaded {
  urldb::hosting::ModuleHost host{URLDB_MODULE_PATH};
  ViewDescriptor descriptor{};
  const RuleDatabase* database = nullptr;
  std::vector<std::string> urls = urldb::bench::urlMix(4096);
  std::vector<urldb::client::DecomposedUrl> decomposed;
  Loaded() {
    if (host.start() != 0 || host.load(URLDB_KIND_RULES) != 0) return;
    descriptor.descriptorVersion = 3;
    if (host.acquire(URLDB_KIND_RULES, &descriptor) != 0) return;
    database = static_cast<const RuleDatabase*>(descriptor.dataPointer);
    decomposed.resize(urls.size());
    for (size_t i = 0; i < urls.size(); ++i) urldb::client::decomposeUrl(urls[i], decomposed[i]);
  }
};

Loaded& loaded() {
  static Loaded l;
  return l;
}

void BM_Decompose(benchmark::State& state) {
  const auto& urls = loaded().urls;
  urldb::client::DecomposedUrl out;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(urldb::client::decomposeUrl(urls[i], out));
    if (++i == urls.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decompose);

void BM_DecomposeGeneralParser(benchmark::State& state) {
  const auto& urls = loaded().urls;
  urldb::client::DecomposedUrl out;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(urldb::client::decomposeUrlFully(urls[i], out));
    if (++i == urls.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecomposeGeneralParser);

// The common path with its SSE2 scan of special bytes (what a processor
// without SSSE3 runs; BM_Decompose takes SSSE3 where there is one), then
// the general parser.
void BM_DecomposeBaselineScan(benchmark::State& state) {
  const auto& urls = loaded().urls;
  urldb::client::DecomposedUrl out;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        urldb::client::decomposeCommonUrl(urls[i], out, urldb::client::SpecialByteScan::Baseline) ||
        urldb::client::decomposeUrlFully(urls[i], out));
    if (++i == urls.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecomposeBaselineScan);

// International hosts (each URL of the mix with its host's first label
// replaced by a non-ASCII one), which go through the general parser and
// IDNA: the cost of a URL that needs it, beside BM_Decompose's mix.
void BM_DecomposeInternationalHosts(benchmark::State& state) {
  static const std::vector<std::string> urls = [] {
    const char* labels[] = {"b\xC3\xBC" "cher", "\xE6\x97\xA5\xE6\x9C\xAC", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC",
                            "stra\xC3\x9F" "e", "caf\xC3\xA9"};
    std::vector<std::string> out = urldb::bench::urlMix(1024);
    for (size_t i = 0; i < out.size(); ++i) {
      std::string& url = out[i];
      const size_t host = url.find("//") + 2;
      const size_t at = url.find('@', host);
      const size_t start = at != std::string::npos && at < url.find('/', host) ? at + 1 : host;
      url.replace(start, url.find('.', start) - start, labels[i % 5]);
    }
    return out;
  }();
  urldb::client::DecomposedUrl out;
  size_t i = 0, failed = 0;
  for (auto _ : state) {
    failed += !urldb::client::decomposeUrl(urls[i], out);
    if (++i == urls.size()) i = 0;
  }
  if (failed != 0) state.SkipWithError("an international URL was refused");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecomposeInternationalHosts);

void BM_MatchAllRoots(benchmark::State& state) {
  Loaded& l = loaded();
  if (!l.database) return state.SkipWithError("the embedded rule database did not load");
  state.counters["roots"] = l.database->rootCount;
  const HostServiceFn service = urldb::hosting::ModuleHost::hostServiceFunction();
  std::vector<urldb::client::RuleHit> hits;
  size_t i = 0, total = 0;
  for (auto _ : state) {
    hits.clear();
    urldb::client::matchUrl(*l.database, l.decomposed[i], service, hits);
    total += hits.size();
    if (++i == l.decomposed.size()) i = 0;
  }
  state.counters["hits_per_url"] = double(total) / double(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchAllRoots);

void BM_DecomposeAndMatch(benchmark::State& state) {
  Loaded& l = loaded();
  if (!l.database) return state.SkipWithError("the embedded rule database did not load");
  const HostServiceFn service = urldb::hosting::ModuleHost::hostServiceFunction();
  urldb::client::DecomposedUrl out;
  std::vector<urldb::client::RuleHit> hits;
  size_t i = 0;
  for (auto _ : state) {
    hits.clear();
    if (urldb::client::decomposeUrl(l.urls[i], out)) urldb::client::matchUrl(*l.database, out, service, hits);
    benchmark::DoNotOptimize(hits.data());
    if (++i == l.urls.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecomposeAndMatch);
// The same work on several threads over the one loaded database: how the
// module's matching itself scales, apart from the command's reading and
// writing. items_per_second is the total over all threads.
BENCHMARK(BM_DecomposeAndMatch)->Name("BM_DecomposeAndMatchThreads")->Arg(0)
    ->Threads(1)->Threads(2)->Threads(4)->Threads(8)->Threads(15)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
