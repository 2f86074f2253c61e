// Decomposition and matching per URL on the embedded default database, over
// a realistic URL mix (bench/url_mix.h): the decomposer alone (and, as the
// baseline measured in the same run, its general parser alone, which every
// URL took before the common path), the match driver over every root of the
// loaded database alone, and the two together (also on several threads at
// once). Each iteration is one URL, so the time shown is per URL; run with
// --benchmark_repetitions for medians. BM_AgainstOtherModule compares this
// build's module with another image, both loaded at once, pass by pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "bench/url_mix.h"
#include "client/match_driver.h"
#include "client/url_common_path.h"
#include "client/url_decomposer.h"
#include "hosting/module_host.h"

namespace {

struct Loaded {
  urldb::hosting::ModuleHost host;
  ViewDescriptor descriptor{};
  const RuleDatabase* database = nullptr;
  std::vector<std::string> urls = urldb::bench::urlMix(4096);
  std::vector<urldb::client::DecomposedUrl> decomposed;
  explicit Loaded(const std::string& modulePath = URLDB_MODULE_PATH,
                  urldb::hosting::HostMode mode = urldb::hosting::HostMode::audited)
      : host(modulePath, mode) {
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

// This build's module against another module image (URLDB_BENCH_OTHER_MODULE,
// for example another build's liburldb.so) over the same URLs, with
// production hosts. A process holds one module host at a time, so each
// iteration is a round of both sides in turn (which goes first
// alternates): load the module, one untimed pass over the whole mix, then
// kPassesPerRound timed passes, unload. Both sides see the same noise. Arg
// 0 matches the decomposed URLs (the work of BM_MatchAllRoots), arg 1
// decomposes and matches (BM_DecomposeAndMatch). The time column is this
// module's passes; counters: this_ns and other_ns, the median nanoseconds
// per URL over every timed pass of each side, this_vs_other their ratio,
// and ratio_min / ratio_max, the range of the per-round ratios of medians.
// Skipped when the variable is not set; run it alone
// (--benchmark_filter=BM_AgainstOtherModule), as the other benchmarks keep
// their host for the whole process.
constexpr int kPassesPerRound = 3;

void BM_AgainstOtherModule(benchmark::State& state) {
  const char* otherPath = std::getenv("URLDB_BENCH_OTHER_MODULE");
  if (otherPath == nullptr || *otherPath == 0) return state.SkipWithError("URLDB_BENCH_OTHER_MODULE is not set");
  const bool decompose = state.range(0) != 0;
  const HostServiceFn service = urldb::hosting::ModuleHost::hostServiceFunction();
  const std::vector<std::string> urls = urldb::bench::urlMix(4096);
  std::vector<urldb::client::DecomposedUrl> decomposed(urls.size());
  for (size_t i = 0; i < urls.size(); ++i) urldb::client::decomposeUrl(urls[i], decomposed[i]);
  urldb::client::DecomposedUrl out;
  std::vector<urldb::client::RuleHit> hits;
  auto pass = [&](const RuleDatabase& database) {
    const auto began = std::chrono::steady_clock::now();
    for (size_t i = 0; i < urls.size(); ++i) {
      hits.clear();
      if (!decompose) {
        urldb::client::matchUrl(database, decomposed[i], service, hits);
      } else if (urldb::client::decomposeUrl(urls[i], out)) {
        urldb::client::matchUrl(database, out, service, hits);
      }
      benchmark::DoNotOptimize(hits.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };
  // The timed passes of one round through the module at path, appended to
  // all; their median, or a negative value when the module does not load.
  auto round = [&](const char* path, std::vector<double>& all) {
    std::unique_ptr<Loaded> loaded;
    try {
      loaded = std::make_unique<Loaded>(path, urldb::hosting::HostMode::production);
    } catch (const std::exception&) {
      return -1.0;
    }
    if (loaded->database == nullptr) return -1.0;
    pass(*loaded->database);
    std::vector<double> times;
    for (int i = 0; i < kPassesPerRound; ++i) times.push_back(pass(*loaded->database));
    all.insert(all.end(), times.begin(), times.end());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  std::vector<double> mine, theirs, ratios;
  bool otherFirst = false;
  for (auto _ : state) {
    double a, b;
    if (otherFirst) {
      b = round(otherPath, theirs);
      a = round(URLDB_MODULE_PATH, mine);
    } else {
      a = round(URLDB_MODULE_PATH, mine);
      b = round(otherPath, theirs);
    }
    if (a < 0 || b < 0) return state.SkipWithError("a module did not load (run this benchmark alone)");
    otherFirst = !otherFirst;
    ratios.push_back(a / b);
    state.SetIterationTime(a);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const double perUrl = 1e9 / double(urls.size());
  state.counters["this_ns"] = median(mine) * perUrl;
  state.counters["other_ns"] = median(theirs) * perUrl;
  state.counters["this_vs_other"] = median(mine) / median(theirs);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_AgainstOtherModule)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
