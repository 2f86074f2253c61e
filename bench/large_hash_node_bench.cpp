// One hash-keyed node with many entries, through the module: how matching
// and loading scale with the number of entries, with the index beside each
// large node's entries set and without it.
//
// The section holds one IsHash root on Hostname with N leaf entries (N =
// 1,000 / 10,000 / 100,000 / 1,000,000), each the exact key of the host
// "h<i>.example" with one id, stored in their settled order as the
// compiler writes them. The URLs are 20,000 decomposed http URLs, half of
// them on hosts the node holds, half on hosts it does not.
//
// Two module images are measured in the same run: the module as built
// (`indexed`) and the same sources built with the index switched off
// (`tree`, URLDB_RULE_INDEX_MIN_ENTRIES=0); a third (`other`) when
// URLDB_BENCH_OTHER_MODULE names one. The module is started with a
// malloc host (memory codes from the C heap, every other code answered by
// the reference host), so the figures are the module's own; the reference
// host's audited memory answer is measured once more for the load
// (BM_LoadThroughReferenceHost).
//
//   BM_MatchPerUrl/<image>/<N>/<decompose>
//                                time per URL: the URL matched on the root,
//                                result freed; with decompose 1 the URL is
//                                first decomposed from its text (the
//                                caller's whole path). Counter hits_per_url.
//   BM_MatchPerUrlSmallNode      the same on nodes of 8 to 256 entries.
//   BM_Load/<image>/<N>          load of kind 5 (the unload is not timed).
//                                Counters ns_per_entry, heap_bytes (held
//                                while loaded), heap_bytes_per_entry, and
//                                unload_ms (the unload's own time). N 0
//                                loads the embedded default database.
// The index's memory is heap_bytes of `indexed` less that of `tree`.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/rule_id_list.h"
#include "client/url_decomposer.h"
#include "dbtools/entry_order.h"
#include "dbtools/section_encoders.h"
#include "hashing/crc64.h"
#include "hosting/module_host.h"

namespace {

using urldb::hosting::ModuleHost;

constexpr size_t kUrls = 20000;

// Image 2 is any other build of the module named by the environment
// variable URLDB_BENCH_OTHER_MODULE (say, one built from an earlier commit),
// measured in the same run; its benchmarks are skipped without it.
const char* imagePath(int image) {
  if (image == 2) return std::getenv("URLDB_BENCH_OTHER_MODULE");
  return image == 0 ? URLDB_MODULE_PATH : URLDB_TREE_ONLY_MODULE_PATH;
}
const char* imageName(int image) { return image == 0 ? "indexed" : image == 1 ? "tree" : "other"; }

// "<prefix><i>.example"; prefix "h" for hosts the node holds, "m" for misses.
std::string hostName(uint64_t i, char prefix = 'h') {
  std::string name(1, prefix);
  name.append(std::to_string(i)).append(".example");
  return name;
}

// The URLs twice: as text, for the caller's whole path (decomposition and
// match), and as the one span the node reads (the hostname's whole span)
// into the texts, so that matching alone runs over one parts record kept
// hot, as a caller's decomposer leaves it, rather than over 20,000 records
// of 3 KB each that would crowd the caches.
struct Workload {
  std::vector<uint8_t> section;
  std::vector<std::string> urls;
  std::string texts;                // the canonical URLs back to back
  std::vector<uint32_t> textStart;  // URL i's text in texts
  std::vector<TextSpan> hostnames;  // within its own text
};

const Workload& workload(uint64_t n) {
  static std::map<uint64_t, std::unique_ptr<Workload>> cache;
  std::unique_ptr<Workload>& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Workload>();
  urldb::dbtools::NodeRecord root;
  root.type = URLDB_NODE_IS_HASH;
  root.part = URLDB_PART_HOSTNAME;
  root.entries.resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    const std::string name = hostName(i);
    root.entries[i].ids = {uint32_t(i + 1)};
    root.entries[i].hash = urldb::crc64(name.data(), name.size(), false);
  }
  urldb::dbtools::settleEntryOrder(root);
  const std::vector<uint64_t> keys;
  const std::vector<urldb::dbtools::RuleRecordFields> records = {{1, 1}};
  slot->section = urldb::dbtools::encodeRuleDatabase({}, keys, records, std::span(&root, 1));
  std::mt19937_64 random(n);
  urldb::client::DecomposedUrl decomposed;
  for (size_t i = 0; i < kUrls; ++i) {
    slot->urls.push_back(std::string("http://").append(hostName(random() % n, i % 2 == 0 ? 'h' : 'm')).append("/"));
    if (!urldb::client::decomposeUrl(slot->urls.back(), decomposed)) std::abort();
    slot->textStart.push_back(uint32_t(slot->texts.size()));
    slot->texts += decomposed.text;
    slot->hostnames.push_back(decomposed.parts.hostname.whole);
  }
  return *slot;
}

// The malloc host: each block carries its size in front, so that the bytes
// held can be counted.
std::atomic<int64_t> g_heapBytes{0};

uint32_t mallocHost(uint32_t code, ...) {
  va_list args;
  va_start(args, code);
  uint32_t result = 0;
  if (code == URLDB_HOST_ALLOC) {
    const uint64_t size = va_arg(args, uint64_t);
    void** out = reinterpret_cast<void**>(va_arg(args, uint64_t));
    auto* block = static_cast<uint64_t*>(std::malloc(size + 16));
    if (block == nullptr) {
      *out = nullptr;
      result = 1;
    } else {
      block[0] = size;
      *out = block + 2;
      g_heapBytes.fetch_add(int64_t(size), std::memory_order_relaxed);
    }
  } else if (code == URLDB_HOST_FREE) {
    auto* block = static_cast<uint64_t*>(reinterpret_cast<void*>(va_arg(args, uint64_t)));
    if (block != nullptr) {
      g_heapBytes.fetch_sub(int64_t(block[-2]), std::memory_order_relaxed);
      std::free(block - 2);
    }
  } else if (code == URLDB_HOST_REALLOC) {
    auto* old = static_cast<uint64_t*>(reinterpret_cast<void*>(va_arg(args, uint64_t)));
    const uint64_t size = va_arg(args, uint64_t);
    void** out = reinterpret_cast<void**>(va_arg(args, uint64_t));
    const int64_t oldSize = old != nullptr ? int64_t(old[-2]) : 0;
    auto* block = static_cast<uint64_t*>(std::realloc(old != nullptr ? old - 2 : nullptr, size + 16));
    if (block == nullptr) {
      *out = nullptr;
      result = 1;
    } else {
      block[0] = size;
      *out = block + 2;
      g_heapBytes.fetch_add(int64_t(size) - oldSize, std::memory_order_relaxed);
    }
  } else {
    // Everything else to the reference host, as a forwarded argument list.
    result = ModuleHost::hostServiceFunction()(code | URLDB_CODE_VA_LIST, args);
  }
  va_end(args);
  return result;
}

// A started module image with section 7 set to the workload's.
struct Started {
  ModuleHost host;
  HostServiceFn service;
  // Without a workload, section 7 is the one the module embeds.
  Started(int image, const Workload* w, bool malloc) : host(imagePath(image)), service(malloc ? mallocHost : ModuleHost::hostServiceFunction()) {
    ModuleInterface* slot = nullptr;
    if (host.entry(0, &slot, 0, 0, service, 0, host.hostHandle()) != 0) std::abort();
    if (w != nullptr) host.setSection(7, w->section);
  }
  ~Started() { host.stop(); }
};

void setCommon(benchmark::State& state, int image, uint64_t n) {
  state.SetLabel(imageName(image));
  state.counters["entries"] = double(n);
}

void BM_MatchPerUrl(benchmark::State& state) {
  const int image = int(state.range(0));
  if (imagePath(image) == nullptr) return state.SkipWithError("URLDB_BENCH_OTHER_MODULE is not set");
  const uint64_t n = uint64_t(state.range(1));
  const Workload& w = workload(n);
  Started s(image, &w, true);
  if (s.host.load(URLDB_KIND_RULES) != 0) return state.SkipWithError("kind 5 does not load");
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  if (s.host.acquire(URLDB_KIND_RULES, &d) != 0) return state.SkipWithError("kind 5 is not published");
  const RuleNode* root = static_cast<const RuleDatabase*>(d.dataPointer)->roots[0];
  urldb::client::DecomposedUrl parts;  // one record, as a caller reuses it
  const bool decompose = state.range(2) != 0;
  size_t i = 0;
  uint64_t hits = 0;
  for (auto _ : state) {
    const char* text;
    if (decompose) {
      urldb::client::decomposeUrl(w.urls[i], parts);
      text = parts.text.data();
    } else {
      parts.parts.hostname.whole = w.hostnames[i];
      text = w.texts.data() + w.textStart[i];
    }
    RuleIdList result{};
    root->ops->match(root, text, &parts.parts, &result);
    hits += result.count;
    urldb::client::freeRuleIdList(result, s.service);
    if (++i == w.hostnames.size()) i = 0;
  }
  state.counters["hits_per_url"] = double(hits) / double(state.iterations());
  setCommon(state, image, n);
  s.host.release(&d);
  s.host.unload(URLDB_KIND_RULES);
}

void loadBenchmark(benchmark::State& state, bool malloc) {
  const int image = int(state.range(0));
  if (imagePath(image) == nullptr) return state.SkipWithError("URLDB_BENCH_OTHER_MODULE is not set");
  const uint64_t n = uint64_t(state.range(1));
  Started s(image, n != 0 ? &workload(n) : nullptr, malloc);
  const int64_t before = malloc ? g_heapBytes.load() : int64_t(s.host.liveBytes());
  int64_t held = 0;
  double seconds = 0, unloadSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (s.host.load(URLDB_KIND_RULES) != 0) return state.SkipWithError("kind 5 does not load");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    held = (malloc ? g_heapBytes.load() : int64_t(s.host.liveBytes())) - before;
    const auto unloadStart = std::chrono::steady_clock::now();
    s.host.unload(URLDB_KIND_RULES);
    unloadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - unloadStart).count();
    state.ResumeTiming();
  }
  state.counters["unload_ms"] = unloadSeconds * 1e3 / double(state.iterations());
  setCommon(state, image, n);
  state.counters["heap_bytes"] = double(held);
  if (n == 0) return;
  state.counters["ns_per_entry"] = seconds * 1e9 / double(state.iterations()) / double(n);
  state.counters["heap_bytes_per_entry"] = double(held) / double(n);
}

void BM_Load(benchmark::State& state) { loadBenchmark(state, true); }
void BM_LoadThroughReferenceHost(benchmark::State& state) { loadBenchmark(state, false); }

// Entries 0: the embedded default database (36 roots, about 26,000 nodes,
// nearly all small), for the index's cost where it rarely applies.
void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"image", "entries"});
  for (int64_t n : {0, 1000, 10000, 100000, 1000000})
    for (int image : {2, 1, 0}) b->Args({image, n});
}
void matchSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"image", "entries", "decompose"});
  for (int decompose : {0, 1})
    for (int64_t n : {1000, 10000, 100000, 1000000})
      for (int image : {2, 1, 0}) b->Args({image, n, decompose});
}

// Nodes around the index's threshold (32 entries): the table against the
// tree and key summary where both stay in the first cache.
void smallSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"image", "entries", "decompose"});
  for (int64_t n : {8, 16, 32, 64, 128, 256})
    for (int image : {1, 0}) b->Args({image, n, 0});
}

BENCHMARK(BM_MatchPerUrl)->Apply(matchSizes);
BENCHMARK(BM_MatchPerUrl)->Name("BM_MatchPerUrlSmallNode")->Apply(smallSizes);
BENCHMARK(BM_Load)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadThroughReferenceHost)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
