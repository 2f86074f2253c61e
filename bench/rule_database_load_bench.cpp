// Parsed load of kind 5: what the parse costs next to the bare allocations
// it makes.
//
// The section is section 7 of the container file URLDB_BENCH_CONTAINER
// names (e.g. a compiled filter list of bench/peers), or without it the
// module's embedded section 7 when the reference host finds one, else a
// generated section of the same scale (36 roots, about 26,000 nodes,
// twelve levels). Two pairs of measurements:
//   - in process (module sources linked in, a plain malloc host): the parse
//     alone, against the same allocation sizes requested bare (the release
//     of both is not timed);
//   - through the real module and reference host: load and unload of kind 5,
//     against the same number of allocations through that host.
// Counters: nodes, nodes per second (time per node is its inverse), heap
// bytes held while loaded, allocations.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "host/host_services.h"
#include "hosting/module_host.h"
#include "ruletree/rule_database.h"
#include "tests/support/rule_records.h"

namespace {

using urldb::testdata::Bytes;

struct Fixture {
  Bytes generated;
  std::span<const uint8_t> bytes;
  uint64_t nodes = 0;
  bool embedded = false;
};

// A fast host for the in-process runs: malloc, with an optional record of
// every size asked for and of the bytes held.
struct RecordingHost {
  bool recording = false;
  std::vector<uint64_t> sizes;
  int64_t liveBytes = 0;
};
RecordingHost g_host;

uint32_t serve(uint32_t code, ...) {
  va_list args;
  va_start(args, code);
  if (code == URLDB_HOST_ALLOC) {
    const uint64_t size = va_arg(args, uint64_t);
    void** out = reinterpret_cast<void**>(va_arg(args, uint64_t));
    auto* block = static_cast<uint64_t*>(std::malloc(size + 16));
    block[0] = size;
    *out = block + 2;
    if (g_host.recording) {
      g_host.sizes.push_back(size);
      g_host.liveBytes += int64_t(size);
    }
  } else if (code == URLDB_HOST_FREE) {
    auto* block = static_cast<uint64_t*>(reinterpret_cast<void*>(va_arg(args, uint64_t)));
    if (block != nullptr) {
      if (g_host.recording) g_host.liveBytes -= int64_t(block[-2]);
      std::free(block - 2);
    }
  }
  va_end(args);
  return 0;
}

const Fixture& fixture() {
  static Fixture f = [] {
    Fixture out;
    {
      const char* file = std::getenv("URLDB_BENCH_CONTAINER");
      urldb::hosting::ModuleHost host = file != nullptr && *file != 0
          ? urldb::hosting::ModuleHost(URLDB_MODULE_PATH, urldb::hosting::HostMode::audited, file)
          : urldb::hosting::ModuleHost(URLDB_MODULE_PATH);
      host.start();
      const auto s = host.section(7);
      if (!s.empty()) {
        out.generated.assign(s.begin(), s.end());
        out.embedded = true;
      }
      host.stop();
    }
    if (!out.embedded) {
      urldb::testdata::TreeGenerator gen(418);
      std::vector<urldb::testdata::Record> records;
      for (uint32_t i = 0; i < 567; ++i) records.push_back({i * 3 + 1, uint8_t(i < 519 ? 4 : 3)});
      out.generated = urldb::testdata::section(2, 418, {}, records, gen.wideRoots(26020, 36, 12));
      out.nodes = gen.nodes;
    }
    out.bytes = out.generated;
    return out;
  }();
  return f;
}

uint64_t countNodes(const RuleNode* n) {
  if (n == nullptr) return 0;
  uint64_t total = 1 + countNodes(n->elseNode);
  // Entries of either layout keep child at a fixed offset by family.
  const bool hashed = n->type == URLDB_NODE_IS_HASH || n->type >= URLDB_NODE_HAS_HASH_ON_POSITION;
  std::vector<const OrderedSetElement*> stack;
  if (n->entries->root != nullptr) stack.push_back(n->entries->root);
  while (!stack.empty()) {
    const OrderedSetElement* e = stack.back();
    stack.pop_back();
    if (e->left != nullptr) stack.push_back(e->left);
    if (e->right != nullptr) stack.push_back(e->right);
    const RuleNode* child = hashed ? reinterpret_cast<const HashRuleEntry*>(e)->child
                                   : reinterpret_cast<const ByteRuleEntry*>(e)->child;
    total += countNodes(child);
  }
  return total;
}

RuleDatabase* parseOnce(const Fixture& f) {
  auto* db = static_cast<RuleDatabase*>(urldb::host::allocateZeroed(sizeof(RuleDatabase)));
  if (urldb::parseRuleDatabase(db, f.bytes.data(), f.bytes.size()) != 0) std::abort();
  return db;
}

void setLabel(benchmark::State& state, const Fixture& f, uint64_t nodes) {
  state.SetLabel(f.embedded ? "embedded section 7" : "generated section");
  state.counters["nodes"] = double(nodes);
  // Time per node is the inverse: 1e9 / nodes_per_second ns.
  state.counters["nodes_per_second"] =
      benchmark::Counter(double(nodes), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Parse(benchmark::State& state) {
  const Fixture& f = fixture();
  urldb::host::binding().service = serve;
  g_host.recording = true;
  g_host.sizes.clear();
  g_host.liveBytes = 0;
  RuleDatabase* db = parseOnce(f);
  const int64_t held = g_host.liveBytes;
  uint64_t counted = 0;
  for (uint32_t i = 0; i < db->rootCount; ++i) counted += countNodes(db->roots[i]);
  urldb::destroyRuleDatabase(db);
  g_host.recording = false;
  for (auto _ : state) {
    RuleDatabase* d = parseOnce(f);
    benchmark::DoNotOptimize(d);
    state.PauseTiming();  // the load alone is timed: its release is not
    urldb::destroyRuleDatabase(d);
    state.ResumeTiming();
  }
  setLabel(state, f, counted);
  state.counters["heap_bytes_held"] = double(held);
  state.counters["allocations"] = double(g_host.sizes.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// The same sizes, requested and freed through the same host with no parse.
void BM_BareAllocationsOfTheSameSizes(benchmark::State& state) {
  const Fixture& f = fixture();
  urldb::host::binding().service = serve;
  if (g_host.sizes.empty()) {
    g_host.recording = true;
    urldb::destroyRuleDatabase(parseOnce(f));
    g_host.recording = false;
  }
  std::vector<void*> blocks(g_host.sizes.size());
  for (auto _ : state) {
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = urldb::host::allocate(g_host.sizes[i]);
    benchmark::DoNotOptimize(blocks.data());
    state.PauseTiming();
    for (void* b : blocks) urldb::host::release(b);
    state.ResumeTiming();
  }
  state.counters["allocations"] = double(blocks.size());
}
BENCHMARK(BM_BareAllocationsOfTheSameSizes)->Unit(benchmark::kMillisecond);

// Through the real module: 19702 then 19704 for kind 5.
void BM_ModuleLoadAndUnload(benchmark::State& state) {
  const Fixture& f = fixture();
  urldb::hosting::ModuleHost host(URLDB_MODULE_PATH);
  host.start();
  if (!f.embedded) host.setSection(7, f.bytes);
  const uint64_t before = host.liveBytes();
  const uint64_t requests = host.counters().allocationRequests.load();
  if (host.load(URLDB_KIND_RULES) != 0) {
    state.SkipWithError("kind 5 does not load");
    return;
  }
  const uint64_t held = host.liveBytes() - before;
  const uint64_t allocations = host.counters().allocationRequests.load() - requests;
  host.unload(URLDB_KIND_RULES);
  for (auto _ : state) {
    host.load(URLDB_KIND_RULES);
    host.unload(URLDB_KIND_RULES);
  }
  state.counters["heap_bytes_held"] = double(held);
  state.counters["allocations"] = double(allocations);
  host.stop();
}
BENCHMARK(BM_ModuleLoadAndUnload)->Unit(benchmark::kMillisecond);

// The same number of 40-byte allocations (about the mean size) through the
// reference host's service function, then freed.
void BM_ModuleHostBareAllocations(benchmark::State& state) {
  const Fixture& f = fixture();
  urldb::hosting::ModuleHost host(URLDB_MODULE_PATH);
  host.start();
  if (!f.embedded) host.setSection(7, f.bytes);
  const uint64_t requests = host.counters().allocationRequests.load();
  host.load(URLDB_KIND_RULES);
  const uint64_t allocations = host.counters().allocationRequests.load() - requests;
  host.unload(URLDB_KIND_RULES);
  HostServiceFn fn = urldb::hosting::ModuleHost::hostServiceFunction();
  std::vector<void*> blocks(allocations);
  const std::vector<uint64_t>& sizes = g_host.sizes;
  for (auto _ : state) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      const uint64_t size = sizes.empty() ? 40 : sizes[i % sizes.size()];
      fn(URLDB_HOST_ALLOC, size, &blocks[i]);
    }
    for (void* b : blocks) fn(URLDB_HOST_FREE, b);
  }
  state.counters["allocations"] = double(allocations);
  host.stop();
}
BENCHMARK(BM_ModuleHostBareAllocations)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
