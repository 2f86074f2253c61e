// What the reference host's answers to the memory codes cost, measured on
// the allocation pattern of a real kind-5 load of the embedded database.
//
// A recording pass loads kind 5 through the real module with a host service
// function that writes down every 100, 101 and 102 (size, and which block)
// in order and forwards every other code to the reference host. Then, per
// iteration (the blocks still live at the end are freed untimed):
//   BM_PlainMalloc            the recorded requests as plain malloc, free
//                             and realloc calls: the baseline;
//   BM_HostReplay/MODE        the same requests sent to the reference host's
//                             service function, audited or production;
//   BM_Kind5Load/MODE         the load itself (19702 for kind 5) through the
//                             module and the host in that mode; its unload
//                             is not timed;
//   BM_Kind5LoadOtherModule   the same load with the production host through
//                             the module image named by the environment
//                             variable URLDB_BENCH_OTHER_MODULE (another
//                             build, e.g. main's, to compare against in the
//                             same run); skipped when it is not set.
// Counter vs_plain_malloc: time per iteration over BM_PlainMalloc's, both
// measured in this run (BM_PlainMalloc runs first; filtering it out leaves
// the counter out). Run with LD_PRELOAD of another allocator's library to
// compare allocators: every malloc here, the production host's included,
// is then that allocator's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "hosting/module_host.h"

namespace {

using urldb::hosting::HostMode;
using urldb::hosting::ModuleHost;
using Clock = std::chrono::steady_clock;

struct Request {
  enum Op : uint8_t { alloc, free, realloc } op;
  uint32_t block;  // index into the replay's table of blocks
  uint64_t size;
};

struct Recording {
  std::vector<Request> requests;
  uint32_t blocks = 0;
  bool ok = false;
};

// The recording pass's state: where each live block sits in the table.
struct Recorder {
  Recording* out = nullptr;
  std::unordered_map<void*, uint32_t> live;
  uint32_t indexOf(void* p, bool forget) {
    const auto it = live.find(p);
    if (it == live.end()) return UINT32_MAX;
    const uint32_t index = it->second;
    if (forget) live.erase(it);
    return index;
  }
};
Recorder* g_recorder = nullptr;

uint32_t recordingService(uint32_t code, ...) {
  va_list args;
  va_start(args, code);
  uint32_t result = 1;
  Recorder& r = *g_recorder;
  if (code == URLDB_HOST_ALLOC) {
    const uint64_t size = va_arg(args, uint64_t);
    void** out = reinterpret_cast<void**>(va_arg(args, uint64_t));
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
      const uint32_t index = r.out->blocks++;
      r.live.emplace(p, index);
      r.out->requests.push_back({Request::alloc, index, size});
      *out = p;
      result = 0;
    }
  } else if (code == URLDB_HOST_FREE) {
    void* p = reinterpret_cast<void*>(va_arg(args, uint64_t));
    const uint32_t index = r.indexOf(p, true);
    if (index != UINT32_MAX) {
      r.out->requests.push_back({Request::free, index, 0});
      std::free(p);
      result = 0;
    }
  } else if (code == URLDB_HOST_REALLOC) {
    void* p = reinterpret_cast<void*>(va_arg(args, uint64_t));
    const uint64_t size = va_arg(args, uint64_t);
    void** out = reinterpret_cast<void**>(va_arg(args, uint64_t));
    uint32_t index = p != nullptr ? r.indexOf(p, true) : r.out->blocks++;
    if (void* grown = std::realloc(p, size == 0 ? 1 : size)) {
      r.live.emplace(grown, index);
      r.out->requests.push_back({Request::realloc, index, size});
      *out = grown;
      result = 0;
    } else if (p != nullptr) {
      r.live.emplace(p, index);
    }
  } else {
    result = ModuleHost::hostServiceFunction()(code | URLDB_CODE_VA_LIST, args);
  }
  va_end(args);
  return result;
}

const Recording& recording() {
  static const Recording recorded = [] {
    Recording out;
    ModuleHost host(URLDB_MODULE_PATH, HostMode::production);
    Recorder recorder;
    recorder.out = &out;
    g_recorder = &recorder;
    ModuleInterface* slot = nullptr;
    if (host.entry(0, &slot, 0, 0, &recordingService, 0, host.hostHandle()) != 0) return out;
    out.ok = host.load(URLDB_KIND_RULES) == 0;
    const size_t loadRequests = out.requests.size();
    host.unload(URLDB_KIND_RULES);
    host.stop();
    out.requests.resize(loadRequests);  // the load's requests only
    g_recorder = nullptr;
    return out;
  }();
  return recorded;
}

double g_plainSeconds = 0;  // per iteration, from BM_PlainMalloc

void finish(benchmark::State& state, double seconds, bool baseline = false) {
  const double perIteration = seconds / double(state.iterations());
  if (baseline) g_plainSeconds = perIteration;
  if (!baseline && g_plainSeconds > 0) state.counters["vs_plain_malloc"] = perIteration / g_plainSeconds;
  state.counters["requests"] = double(recording().requests.size());
}

// Frees what a replay left live.
void freeAll(std::vector<void*>& blocks, void (*release)(void*)) {
  for (void*& b : blocks) {
    if (b != nullptr) release(b);
    b = nullptr;
  }
}

void BM_PlainMalloc(benchmark::State& state) {
  const Recording& rec = recording();
  if (!rec.ok) return state.SkipWithError("kind 5 did not load");
  std::vector<void*> blocks(rec.blocks, nullptr);
  double seconds = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    for (const Request& q : rec.requests) {
      switch (q.op) {
        case Request::alloc: blocks[q.block] = std::malloc(q.size == 0 ? 1 : q.size); break;
        case Request::free: std::free(blocks[q.block]); blocks[q.block] = nullptr; break;
        case Request::realloc: blocks[q.block] = std::realloc(blocks[q.block], q.size == 0 ? 1 : q.size); break;
      }
    }
    benchmark::DoNotOptimize(blocks.data());
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    seconds += took;
    state.SetIterationTime(took);
    freeAll(blocks, std::free);
  }
  finish(state, seconds, true);
}
BENCHMARK(BM_PlainMalloc)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HostReplay(benchmark::State& state) {
  const Recording& rec = recording();
  if (!rec.ok) return state.SkipWithError("kind 5 did not load");
  const auto mode = HostMode(state.range(0));
  state.SetLabel(urldb::hosting::nameOf(mode));
  ModuleHost host(URLDB_MODULE_PATH, mode);
  const HostServiceFn service = ModuleHost::hostServiceFunction();
  static HostServiceFn s_service;
  s_service = service;
  std::vector<void*> blocks(rec.blocks, nullptr);
  double seconds = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    for (const Request& q : rec.requests) {
      void*& b = blocks[q.block];
      switch (q.op) {
        case Request::alloc: service(URLDB_HOST_ALLOC, q.size, &b); break;
        case Request::free: service(URLDB_HOST_FREE, b); b = nullptr; break;
        case Request::realloc: service(URLDB_HOST_REALLOC, b, q.size, &b); break;
      }
    }
    benchmark::DoNotOptimize(blocks.data());
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    seconds += took;
    state.SetIterationTime(took);
    freeAll(blocks, [](void* b) { s_service(URLDB_HOST_FREE, b); });
  }
  finish(state, seconds);
}
BENCHMARK(BM_HostReplay)->Arg(int(HostMode::audited))->Arg(int(HostMode::production))
    ->UseManualTime()->Unit(benchmark::kMillisecond);

void loadKind5(benchmark::State& state, const char* modulePath, HostMode mode) {
  const Recording& rec = recording();
  if (!rec.ok) return state.SkipWithError("kind 5 did not load");
  state.SetLabel(urldb::hosting::nameOf(mode));
  ModuleHost host(modulePath, mode);
  if (host.start() != 0) return state.SkipWithError("the module did not start");
  double seconds = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    const uint32_t loaded = host.load(URLDB_KIND_RULES);
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    if (loaded != 0) return state.SkipWithError("kind 5 did not load");
    seconds += took;
    state.SetIterationTime(took);
    host.unload(URLDB_KIND_RULES);
  }
  host.stop();
  finish(state, seconds);
}

void BM_Kind5Load(benchmark::State& state) {
  loadKind5(state, URLDB_MODULE_PATH, HostMode(state.range(0)));
}
BENCHMARK(BM_Kind5Load)->Arg(int(HostMode::audited))->Arg(int(HostMode::production))
    ->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Kind5LoadOtherModule(benchmark::State& state) {
  const char* other = std::getenv("URLDB_BENCH_OTHER_MODULE");
  if (other == nullptr || *other == 0) return state.SkipWithError("URLDB_BENCH_OTHER_MODULE is not set");
  loadKind5(state, other, HostMode::production);
}
BENCHMARK(BM_Kind5LoadOtherModule)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
