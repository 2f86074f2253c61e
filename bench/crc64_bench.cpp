// crc64 throughput: the eight-bytes-a-step form against the byte-at-a-time
// reference, in both variants, over key-sized and longer inputs.
#include <benchmark/benchmark.h>

#include <string>

#include "hashing/crc64.h"

namespace {

void run(benchmark::State& state, bool bytewise, bool lowercase) {
  std::string text(size_t(state.range(0)), 'a');
  for (size_t i = 0; i < text.size(); ++i) text[i] = "Example.TEST/path?q=1"[i % 21];
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytewise ? urldb::crc64Bytewise(bytes, text.size(), lowercase)
                                      : urldb::crc64(bytes, text.size(), lowercase));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Crc64(benchmark::State& s) { run(s, false, false); }
void BM_Crc64Bytewise(benchmark::State& s) { run(s, true, false); }
void BM_Crc64Lowercase(benchmark::State& s) { run(s, false, true); }
void BM_Crc64LowercaseBytewise(benchmark::State& s) { run(s, true, true); }
BENCHMARK(BM_Crc64)->Arg(5)->Arg(8)->Arg(13)->Arg(20)->Arg(32)->Arg(255)->Arg(4096);
BENCHMARK(BM_Crc64Bytewise)->Arg(8)->Arg(32)->Arg(255)->Arg(4096);
BENCHMARK(BM_Crc64Lowercase)->Arg(8)->Arg(32)->Arg(255)->Arg(4096);
BENCHMARK(BM_Crc64LowercaseBytewise)->Arg(8)->Arg(32)->Arg(255)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
