// write and dump of every root of the rule database (the module's embedded
// section 7), in process with the module's sources: MB per second of
// output, and the time of the level-order walks alone over the same
// entries sets, to show what share of a write or dump they take.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "host/host_services.h"
#include "hosting/module_host.h"
#include "ruletree/level_order.h"
#include "ruletree/rule_database.h"
#include "ruletree/rule_entry.h"
#include "ruletree/rule_node.h"

namespace {

uint32_t serve(uint32_t code, ...) {
  va_list args;
  va_start(args, code);
  if (code == URLDB_HOST_ALLOC) {
    const uint64_t size = va_arg(args, uint64_t);
    *reinterpret_cast<void**>(va_arg(args, uint64_t)) = std::malloc(size ? size : 1);
  } else if (code == URLDB_HOST_FREE) {
    std::free(reinterpret_cast<void*>(va_arg(args, uint64_t)));
  } else if (code == URLDB_HOST_REALLOC) {
    void* old = reinterpret_cast<void*>(va_arg(args, uint64_t));
    const uint64_t size = va_arg(args, uint64_t);
    *reinterpret_cast<void**>(va_arg(args, uint64_t)) = std::realloc(old, size ? size : 1);
  }
  va_end(args);
  return 0;
}

struct Loaded {
  std::vector<uint8_t> section;
  RuleDatabase* db = nullptr;
  std::vector<const urldb::RuleNode*> nodes;  // every node of every tree
};

void collect(const urldb::RuleNode* n, std::vector<const urldb::RuleNode*>& out) {
  out.push_back(n);
  const bool hashed = n->type == URLDB_NODE_IS_HASH || n->type >= URLDB_NODE_HAS_HASH_ON_POSITION;
  uint32_t depth = 1;
  for (const OrderedSetElement* e = n->entries->root; e != nullptr; e = urldb::levelOrderNext(e, &depth)) {
    const RuleNode* child = hashed ? urldb::hashEntryOf(e)->child : urldb::byteEntryOf(e)->child;
    if (child != nullptr) collect(urldb::RuleNode::of(child), out);
  }
  if (n->elseNode != nullptr) collect(n->elseNode, out);
}

const Loaded& loaded() {
  static Loaded l = [] {
    Loaded out;
    {
      urldb::hosting::ModuleHost host(URLDB_MODULE_PATH);
      host.start();
      const auto s = host.section(7);
      out.section.assign(s.begin(), s.end());
      host.stop();
    }
    urldb::host::binding().service = serve;
    out.db = static_cast<RuleDatabase*>(urldb::host::allocateZeroed(sizeof(RuleDatabase)));
    if (urldb::parseRuleDatabase(out.db, out.section.data(), out.section.size()) != 0) std::abort();
    for (uint32_t i = 0; i < out.db->rootCount; ++i) collect(urldb::RuleNode::of(out.db->roots[i]), out.nodes);
    return out;
  }();
  return l;
}

void BM_WriteAllRoots(benchmark::State& state) {
  const Loaded& l = loaded();
  uint64_t bytes = 0;
  for (auto _ : state) {
    ByteWriter w{};
    for (uint32_t i = 0; i < l.db->rootCount; ++i) urldb::RuleNode::of(l.db->roots[i])->write(&w);
    bytes = w.used;
    std::free(w.data);
  }
  state.SetBytesProcessed(int64_t(bytes) * int64_t(state.iterations()));
  state.counters["output_bytes"] = double(bytes);
}
BENCHMARK(BM_WriteAllRoots)->Unit(benchmark::kMillisecond);

void BM_DumpAllRoots(benchmark::State& state) {
  const Loaded& l = loaded();
  uint64_t bytes = 0;
  for (auto _ : state) {
    HostText t{};
    for (uint32_t i = 0; i < l.db->rootCount; ++i) urldb::RuleNode::of(l.db->roots[i])->dump(&t);
    bytes = t.size;
    std::free(t.data);
  }
  state.SetBytesProcessed(int64_t(bytes) * int64_t(state.iterations()));
  state.counters["output_bytes"] = double(bytes);
}
BENCHMARK(BM_DumpAllRoots)->Unit(benchmark::kMillisecond);

// The walks alone: every node's entries in level order, as write and dump
// take them. Their time over the write's (or dump's) is the walk's share.
void BM_LevelOrderWalksOfAllNodes(benchmark::State& state) {
  const Loaded& l = loaded();
  uint64_t visited = 0;
  for (auto _ : state) {
    visited = 0;
    for (const urldb::RuleNode* n : l.nodes) {
      uint32_t depth = 1;
      for (const OrderedSetElement* e = n->entries->root; e != nullptr; e = urldb::levelOrderNext(e, &depth)) {
        benchmark::DoNotOptimize(e);
        ++visited;
      }
    }
  }
  state.counters["entries"] = double(visited);
  state.counters["nodes"] = double(l.nodes.size());
}
BENCHMARK(BM_LevelOrderWalksOfAllNodes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
