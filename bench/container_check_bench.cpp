// The CRC-32 that checks the database container, over the embedded default
// container (about 7 MB), by each implementation at hand: the module's own
// byte-at-a-time table (hashing/crc32.h), zlib's crc32_z (the Windows
// host's), and libdeflate's (the Linux host's; Debian has no mingw-w64
// package of it), when the build found the library.
// Counter vs_zlib: time over zlib's, measured in this run (zlib runs first).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <chrono>
#include <vector>

#include "hashing/crc32.h"
#include "hosting/module_host.h"
#if defined(URLDB_BENCH_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace {

const std::vector<uint8_t>& container() {
  static const std::vector<uint8_t> bytes = [] {
    urldb::hosting::ModuleHost host(URLDB_MODULE_PATH, urldb::hosting::HostMode::production);
    const auto c = host.containerBytes();
    return std::vector<uint8_t>(c.begin(), c.end());
  }();
  return bytes;
}

double g_zlibSeconds = 0;  // per check, from BM_Zlib

template <typename Crc>
void run(benchmark::State& state, Crc crc, bool baseline = false) {
  const auto& bytes = container();
  if (bytes.empty()) return state.SkipWithError("the module carries no container");
  const uint32_t expected = uint32_t(crc32_z(0, bytes.data(), bytes.size()));
  double seconds = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    const uint32_t got = crc(bytes);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (got != expected) return state.SkipWithError("a different CRC");
    state.SetIterationTime(took);
    seconds += took;
  }
  const double perCheck = seconds / double(state.iterations());
  if (baseline) g_zlibSeconds = perCheck;
  if (!baseline && g_zlibSeconds > 0) state.counters["vs_zlib"] = perCheck / g_zlibSeconds;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_Zlib(benchmark::State& s) {
  run(s, [](const auto& b) { return uint32_t(crc32_z(0, b.data(), b.size())); }, true);
}
void BM_OwnTable(benchmark::State& s) { run(s, [](const auto& b) { return urldb::crc32(b.data(), b.size()); }); }
BENCHMARK(BM_Zlib)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnTable)->UseManualTime()->Unit(benchmark::kMillisecond);
#if defined(URLDB_BENCH_LIBDEFLATE)
void BM_Libdeflate(benchmark::State& s) {
  run(s, [](const auto& b) { return uint32_t(libdeflate_crc32(0, b.data(), b.size())); });
}
BENCHMARK(BM_Libdeflate)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
