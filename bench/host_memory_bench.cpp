// What a kind-5 load costs next to the allocations it makes, and what the
// reference host's answers to the memory codes cost, on the allocation
// pattern of a real kind-5 load.
//
// A recording pass loads kind 5 through the real module, then unloads it,
// with a host service function that writes down every 100, 101 and 102
// (size, and which block) in order and forwards every other code to the
// reference host. Then, per iteration:
//   BM_PlainMalloc            the load's requests as plain malloc, free and
//                             realloc calls: the baseline;
//   BM_HostReplay/MODE        the same requests sent to the reference host's
//                             service function, audited or production;
//   BM_Kind5Load/MODE         the load itself (19702 for kind 5) through the
//                             module and the host in that mode;
//   BM_Kind5LoadOtherModule   the same load with the production host through
//                             the module image named by the environment
//                             variable URLDB_BENCH_OTHER_MODULE (another
//                             build, e.g. main's); skipped when it is not set;
//   BM_Kind5LoadInterleaved   rounds of plain replays, replays through the
//                             production host, loads through this module
//                             and (when set) loads through the other
//                             module, one after the other, with the
//                             production host: all sides see the same noise.
// Only the load, or the replay of its requests, is timed. After each, the
// unload follows untimed: the module's own, or for a replay the recorded
// unload's frees in the module's order, so that every iteration starts on
// the same heap (glibc's cost depends on the order blocks were freed in).
// Each side runs one untimed warm-up iteration first.
//
// Counters: median_ms, the median of the timed iterations (the time column
// is their mean); minflt, minor page faults per timed iteration (getrusage:
// a heap given back to the system is faulted in again on the next load);
// vs_plain_malloc, the median over BM_PlainMalloc's median of this run
// (BM_PlainMalloc runs first; filtering it out leaves the counter out);
// requests, the load's memory requests.
//
// URLDB_BENCH_CONTAINER names a container file to load from instead of the
// embedded one (for example a compiled filter list of bench/peers).
// bench/load_instructions.sh counts the instructions of one load under
// callgrind, split between the module, the host and the C library. Run
// with LD_PRELOAD of another allocator's library to compare allocators:
// every malloc here, the production host's included, is then that
// allocator's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "hosting/module_host.h"

namespace {

using urldb::hosting::HostMode;
using urldb::hosting::ModuleHost;
using Clock = std::chrono::steady_clock;

using urldb::bench::environment;

// A host over the module at modulePath, serving URLDB_BENCH_CONTAINER's
// sections when that is set.
std::unique_ptr<ModuleHost> makeHost(const char* modulePath, HostMode mode) {
  if (const char* file = environment("URLDB_BENCH_CONTAINER")) {
    return std::make_unique<ModuleHost>(modulePath, mode, file);
  }
  return std::make_unique<ModuleHost>(modulePath, mode);
}

struct Request {
  enum Op : uint8_t { alloc, free, realloc } op;
  uint32_t block;  // index into the replay's table of blocks
  uint64_t size;
};

struct Recording {
  std::vector<Request> requests;  // the load's, then the unload's
  size_t loadRequests = 0;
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

const Recording* g_recorded = nullptr;  // once recording() has run

const Recording& recording() {
  static const Recording recorded = [] {
    Recording out;
    const auto host = makeHost(URLDB_MODULE_PATH, HostMode::production);
    Recorder recorder;
    recorder.out = &out;
    g_recorder = &recorder;
    ModuleInterface* slot = nullptr;
    if (host->entry(0, &slot, 0, 0, &recordingService, 0, host->hostHandle()) != 0) return out;
    out.ok = host->load(URLDB_KIND_RULES) == 0;
    out.loadRequests = out.requests.size();
    host->unload(URLDB_KIND_RULES);
    host->stop();
    g_recorder = nullptr;
    return out;
  }();
  g_recorded = &recorded;
  return recorded;
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// The timed iterations of one side.
struct Samples {
  std::vector<double> seconds;
  long faults = 0;

  // Runs timed() and notes its time and faults.
  template <class Timed>
  double time(Timed&& timed) {
    const long faultsBefore = minorFaults();
    const auto began = Clock::now();
    timed();
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    faults += minorFaults() - faultsBefore;
    seconds.push_back(took);
    return took;
  }
  double median() const {
    if (seconds.empty()) return 0;
    std::vector<double> sorted = seconds;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    return sorted[sorted.size() / 2];
  }
  double faultsPerIteration() const { return seconds.empty() ? 0 : double(faults) / double(seconds.size()); }
};

double g_plainMedian = 0;  // seconds, from BM_PlainMalloc

void report(benchmark::State& state, const Samples& samples, bool baseline = false) {
  const double median = samples.median();
  if (baseline) g_plainMedian = median;
  state.counters["median_ms"] = median * 1e3;
  state.counters["minflt"] = samples.faultsPerIteration();
  if (!baseline && g_plainMedian > 0) state.counters["vs_plain_malloc"] = median / g_plainMedian;
  if (g_recorded != nullptr) state.counters["requests"] = double(g_recorded->loadRequests);
}

// The memory a replay sends its requests to.
struct PlainMemory {
  void* allocate(uint64_t size) { return std::malloc(size == 0 ? 1 : size); }
  void release(void* block) { std::free(block); }
  void* reallocate(void* block, uint64_t size) { return std::realloc(block, size == 0 ? 1 : size); }
};

struct HostMemory {
  HostServiceFn service;
  void* allocate(uint64_t size) {
    void* block = nullptr;
    service(URLDB_HOST_ALLOC, size, &block);
    return block;
  }
  void release(void* block) { service(URLDB_HOST_FREE, block); }
  void* reallocate(void* block, uint64_t size) {
    void* grown = block;
    service(URLDB_HOST_REALLOC, block, size, &grown);
    return grown;
  }
};

// Sends requests [from, to) of the recording to memory.
template <class Memory>
void replay(const Recording& rec, size_t from, size_t to, std::vector<void*>& blocks, Memory& memory) {
  for (size_t i = from; i < to; ++i) {
    const Request& q = rec.requests[i];
    void*& b = blocks[q.block];
    switch (q.op) {
      case Request::alloc: b = memory.allocate(q.size); break;
      case Request::free: memory.release(b); b = nullptr; break;
      case Request::realloc: b = memory.reallocate(b, q.size); break;
    }
  }
  benchmark::DoNotOptimize(blocks.data());
}

// One replay of the load's requests (timed into samples unless null), then
// the unload's and whatever is left, untimed.
template <class Memory>
double replayOnce(const Recording& rec, std::vector<void*>& blocks, Memory& memory, Samples* samples) {
  double took = 0;
  if (samples != nullptr) {
    took = samples->time([&] { replay(rec, 0, rec.loadRequests, blocks, memory); });
  } else {
    replay(rec, 0, rec.loadRequests, blocks, memory);
  }
  replay(rec, rec.loadRequests, rec.requests.size(), blocks, memory);
  for (void*& b : blocks) {
    if (b != nullptr) memory.release(b);
    b = nullptr;
  }
  return took;
}

// One load of kind 5 (timed into samples unless null) and its unload,
// untimed. False when the load fails.
bool loadOnce(ModuleHost& host, Samples* samples, double* took) {
  uint32_t loaded = 1;
  if (samples != nullptr) {
    *took = samples->time([&] { loaded = host.load(URLDB_KIND_RULES); });
  } else {
    loaded = host.load(URLDB_KIND_RULES);
  }
  if (loaded != 0) return false;
  host.unload(URLDB_KIND_RULES);
  return true;
}

void BM_PlainMalloc(benchmark::State& state) {
  const Recording& rec = recording();
  if (!rec.ok) return state.SkipWithError("kind 5 did not load");
  std::vector<void*> blocks(rec.blocks, nullptr);
  PlainMemory memory;
  replayOnce(rec, blocks, memory, nullptr);
  Samples samples;
  for (auto _ : state) state.SetIterationTime(replayOnce(rec, blocks, memory, &samples));
  report(state, samples, true);
}
BENCHMARK(BM_PlainMalloc)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HostReplay(benchmark::State& state) {
  const Recording& rec = recording();
  if (!rec.ok) return state.SkipWithError("kind 5 did not load");
  const auto mode = HostMode(state.range(0));
  state.SetLabel(urldb::hosting::nameOf(mode));
  const auto host = makeHost(URLDB_MODULE_PATH, mode);
  HostMemory memory{ModuleHost::hostServiceFunction()};
  std::vector<void*> blocks(rec.blocks, nullptr);
  replayOnce(rec, blocks, memory, nullptr);
  Samples samples;
  for (auto _ : state) state.SetIterationTime(replayOnce(rec, blocks, memory, &samples));
  report(state, samples);
}
BENCHMARK(BM_HostReplay)->Arg(int(HostMode::audited))->Arg(int(HostMode::production))
    ->UseManualTime()->Unit(benchmark::kMillisecond);

// (Makes no recording: bench/load_instructions.sh counts this load alone.)
void loadKind5(benchmark::State& state, const char* modulePath, HostMode mode) {
  state.SetLabel(urldb::hosting::nameOf(mode));
  const auto host = makeHost(modulePath, mode);
  if (host->start() != 0) return state.SkipWithError("the module did not start");
  double took = 0;
  if (!loadOnce(*host, nullptr, &took)) return state.SkipWithError("kind 5 did not load");
  Samples samples;
  for (auto _ : state) {
    if (!loadOnce(*host, &samples, &took)) return state.SkipWithError("kind 5 did not load");
    state.SetIterationTime(took);
  }
  host->stop();
  report(state, samples);
}

void BM_Kind5Load(benchmark::State& state) {
  loadKind5(state, URLDB_MODULE_PATH, HostMode(state.range(0)));
}
BENCHMARK(BM_Kind5Load)->Arg(int(HostMode::audited))->Arg(int(HostMode::production))
    ->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Kind5LoadOtherModule(benchmark::State& state) {
  const char* other = environment("URLDB_BENCH_OTHER_MODULE");
  if (other == nullptr) return state.SkipWithError("URLDB_BENCH_OTHER_MODULE is not set");
  loadKind5(state, other, HostMode::production);
}
BENCHMARK(BM_Kind5LoadOtherModule)->UseManualTime()->Unit(benchmark::kMillisecond);

// Loads per side and round of BM_Kind5LoadInterleaved, after one warm-up.
constexpr int kLoadsPerRound = 5;

// kLoadsPerRound timed loads through a fresh production host over the
// module at modulePath, after a warm-up load. False when a load fails.
bool loadRound(const char* modulePath, Samples& samples) {
  const auto host = makeHost(modulePath, HostMode::production);
  if (host->start() != 0) return false;
  double took = 0;
  if (!loadOnce(*host, nullptr, &took)) return false;
  for (int i = 0; i < kLoadsPerRound; ++i) {
    if (!loadOnce(*host, &samples, &took)) return false;
  }
  host->stop();
  return true;
}

// kLoadsPerRound timed replays of the load's requests through a fresh
// production host's service function, after a warm-up replay.
void hostReplayRound(const Recording& rec, std::vector<void*>& blocks, Samples& samples) {
  const auto host = makeHost(URLDB_MODULE_PATH, HostMode::production);
  HostMemory memory{ModuleHost::hostServiceFunction()};
  replayOnce(rec, blocks, memory, nullptr);
  for (int i = 0; i < kLoadsPerRound; ++i) replayOnce(rec, blocks, memory, &samples);
}

// Each iteration is one round of every side in turn; the time column is
// this module's loads. Counters: every side's median and faults, and the
// ratios of the medians (other_vs_plain against the replay of this
// module's requests: another build may ask for other sizes). The host
// side (host_ms, host_vs_plain) replays the load's requests through the
// production host alone: what the host adds to each request, without the
// module's own work.
void BM_Kind5LoadInterleaved(benchmark::State& state) {
  const Recording& rec = recording();
  if (!rec.ok) return state.SkipWithError("kind 5 did not load");
  const char* other = environment("URLDB_BENCH_OTHER_MODULE");
  std::vector<void*> blocks(rec.blocks, nullptr);
  PlainMemory memory;
  Samples plain, hostReplay, load, otherLoad;
  for (auto _ : state) {
    replayOnce(rec, blocks, memory, nullptr);
    for (int i = 0; i < kLoadsPerRound; ++i) replayOnce(rec, blocks, memory, &plain);
    hostReplayRound(rec, blocks, hostReplay);
    const size_t before = load.seconds.size();
    if (!loadRound(URLDB_MODULE_PATH, load)) return state.SkipWithError("kind 5 did not load");
    double took = 0;
    for (size_t i = before; i < load.seconds.size(); ++i) took += load.seconds[i];
    state.SetIterationTime(took / kLoadsPerRound);
    if (other != nullptr && !loadRound(other, otherLoad)) {
      return state.SkipWithError("kind 5 did not load through the other module");
    }
  }
  state.counters["plain_ms"] = plain.median() * 1e3;
  state.counters["load_ms"] = load.median() * 1e3;
  state.counters["load_vs_plain"] = load.median() / plain.median();
  state.counters["host_ms"] = hostReplay.median() * 1e3;
  state.counters["host_vs_plain"] = hostReplay.median() / plain.median();
  state.counters["plain_minflt"] = plain.faultsPerIteration();
  state.counters["load_minflt"] = load.faultsPerIteration();
  if (other != nullptr) {
    state.counters["other_ms"] = otherLoad.median() * 1e3;
    state.counters["other_vs_plain"] = otherLoad.median() / plain.median();
    state.counters["load_vs_other"] = load.median() / otherLoad.median();
    state.counters["other_minflt"] = otherLoad.faultsPerIteration();
  }
  state.counters["requests"] = double(rec.loadRequests);
  state.SetLabel("production");
}
BENCHMARK(BM_Kind5LoadInterleaved)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
