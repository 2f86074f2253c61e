// crc64 over the short spans that matching hashes (most under 32 bytes) and
// over longer ones: crc64 (carry-less multiplication where the processor
// has it) and crc64Tables (the portable form) against the form they
// replaced (eight bytes a step, then byte by byte: kept below as the
// baseline, measured in the same run) and the byte-at-a-time reference. BM_*Mixed cycles
// through lengths 1 to 40 in a fixed shuffled order, so the length branches
// are not learned as they are at one fixed length. BM_Crc64Windows* and
// BM_Crc64WithCase measure the window walk and the capital-noting hash.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hashing/crc64.h"
#include "hashing/crc64_windows.h"

namespace {

// The previous crc64: slicing by eight over whole words, the last zero to
// seven bytes one at a time.
struct PreviousCrc64 {
  uint64_t table[8][256];
  PreviousCrc64() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint64_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x95AC9329AC4BC9B5ull : c >> 1;
      table[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (uint32_t i = 0; i < 256; ++i) table[k][i] = (table[k - 1][i] >> 8) ^ table[0][table[k - 1][i] & 0xFF];
  }
  static uint64_t load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }
  static uint64_t lowerWord(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    const uint64_t low7 = w & ~high;
    const uint64_t mask = ((low7 + (0x80 - 'A') * ones) ^ (low7 + (0x80 - 'Z' - 1) * ones)) & ~w & high;
    return w | (mask >> 2);
  }
  uint64_t operator()(const uint8_t* bytes, uint64_t count, bool lowercase) const {
    uint64_t crc = ~0ull;
    const auto& t = table;
    while (count >= 8) {
      uint64_t w = load64(bytes);
      if (lowercase) w = lowerWord(w);
      crc ^= w;
      crc = t[7][crc & 0xFF] ^ t[6][(crc >> 8) & 0xFF] ^ t[5][(crc >> 16) & 0xFF] ^ t[4][(crc >> 24) & 0xFF] ^
            t[3][(crc >> 32) & 0xFF] ^ t[2][(crc >> 40) & 0xFF] ^ t[1][(crc >> 48) & 0xFF] ^ t[0][crc >> 56];
      bytes += 8;
      count -= 8;
    }
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t b = bytes[i];
      if (lowercase && b >= 'A' && b <= 'Z') b = uint8_t(b + 0x20);
      crc = t[0][(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return crc;
  }
};
const PreviousCrc64 previousCrc64;

enum class Form { Current, Tables, Previous, Bytewise };

uint64_t hash(Form form, const uint8_t* bytes, uint64_t count, bool lowercase) {
  switch (form) {
    case Form::Current: return urldb::crc64(bytes, count, lowercase);
    case Form::Tables: return urldb::crc64Tables(bytes, count, lowercase);
    case Form::Previous: return previousCrc64(bytes, count, lowercase);
    case Form::Bytewise: return urldb::crc64Bytewise(bytes, count, lowercase);
  }
  return 0;
}

std::string sampleText(size_t size) {
  std::string text(size, 'a');
  for (size_t i = 0; i < text.size(); ++i) text[i] = "Example.TEST/path?q=1"[i % 21];
  return text;
}

void fixedLength(benchmark::State& state, Form form, bool lowercase) {
  const std::string text = sampleText(size_t(state.range(0)));
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(hash(form, bytes, text.size(), lowercase));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// 1024 spans (offset, length) of 1 to 40 bytes within the first 4040 bytes
// of a sample text, in a fixed shuffled order.
std::vector<std::pair<uint32_t, uint32_t>> mixedSpans() {
  std::mt19937 random(64);
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  for (int i = 0; i < 1024; ++i) spans.emplace_back(random() % 4000, 1 + i % 40);
  std::shuffle(spans.begin(), spans.end(), random);
  return spans;
}

// Each iteration hashes the next of 1024 spans of 1 to 40 bytes at varying
// offsets; the time is per span.
void mixedLengths(benchmark::State& state, Form form, bool lowercase) {
  const std::string text = sampleText(4096);
  const std::vector<std::pair<uint32_t, uint32_t>> spans = mixedSpans();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hash(form, bytes + spans[i].first, spans[i].second, lowercase));
    i = (i + 1) & 1023;
  }
}

// The same spans, each chosen by the hash before it, so that one hash
// waits for the last as a search waits for its key: latency, not
// throughput.
void mixedLengthsChained(benchmark::State& state, Form form) {
  const std::string text = sampleText(4096);
  const std::vector<std::pair<uint32_t, uint32_t>> spans = mixedSpans();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  for (auto _ : state) {
    const uint64_t h = hash(form, bytes + spans[i].first, spans[i].second, false);
    i = (i + 1 + (h & 1)) & 1023;
  }
  benchmark::DoNotOptimize(i);
}

void BM_Crc64(benchmark::State& s) { fixedLength(s, Form::Current, false); }
void BM_Crc64Tables(benchmark::State& s) { fixedLength(s, Form::Tables, false); }
void BM_Crc64Previous(benchmark::State& s) { fixedLength(s, Form::Previous, false); }
void BM_Crc64Bytewise(benchmark::State& s) { fixedLength(s, Form::Bytewise, false); }
void BM_Crc64Lowercase(benchmark::State& s) { fixedLength(s, Form::Current, true); }
void BM_Crc64LowercasePrevious(benchmark::State& s) { fixedLength(s, Form::Previous, true); }
void BM_Crc64Mixed(benchmark::State& s) { mixedLengths(s, Form::Current, false); }
void BM_Crc64MixedTables(benchmark::State& s) { mixedLengths(s, Form::Tables, false); }
void BM_Crc64MixedPrevious(benchmark::State& s) { mixedLengths(s, Form::Previous, false); }
void BM_Crc64MixedChained(benchmark::State& s) { mixedLengthsChained(s, Form::Current); }
void BM_Crc64MixedChainedTables(benchmark::State& s) { mixedLengthsChained(s, Form::Tables); }
void BM_Crc64MixedChainedPrevious(benchmark::State& s) { mixedLengthsChained(s, Form::Previous); }
void BM_Crc64MixedLowercase(benchmark::State& s) { mixedLengths(s, Form::Current, true); }
void BM_Crc64MixedLowercasePrevious(benchmark::State& s) { mixedLengths(s, Form::Previous, true); }

void shortAndLong(benchmark::internal::Benchmark* b) {
  for (int n : {3, 5, 7, 8, 11, 13, 16, 20, 24, 29, 32, 255, 4096}) b->Arg(n);
}
BENCHMARK(BM_Crc64)->Apply(shortAndLong);
BENCHMARK(BM_Crc64Tables)->Apply(shortAndLong);
BENCHMARK(BM_Crc64Previous)->Apply(shortAndLong);
BENCHMARK(BM_Crc64Bytewise)->Arg(8)->Arg(32)->Arg(255);
BENCHMARK(BM_Crc64Lowercase)->Arg(5)->Arg(13)->Arg(20)->Arg(32)->Arg(255);
BENCHMARK(BM_Crc64LowercasePrevious)->Arg(5)->Arg(13)->Arg(20)->Arg(32)->Arg(255);
BENCHMARK(BM_Crc64Mixed);
BENCHMARK(BM_Crc64MixedTables);
BENCHMARK(BM_Crc64MixedPrevious);
BENCHMARK(BM_Crc64MixedChained);
BENCHMARK(BM_Crc64MixedChainedTables);
BENCHMARK(BM_Crc64MixedChainedPrevious);
BENCHMARK(BM_Crc64MixedLowercase);
BENCHMARK(BM_Crc64MixedLowercasePrevious);

// Every window of one length over a 40-byte text, as PartSubstring hashes
// them: rolled (Crc64Windows, its tables filled once per walk as matching
// does) against crc64 of each window from scratch, in the same run. Arg:
// the window length. Items are windows.
std::string windowText() {
  std::mt19937 random(5);
  std::string text(40, '\0');
  for (char& c : text) c = "abcdefghijklmnopqrstuvwxyz0123456789=&_"[random() % 39];
  return text;
}
void BM_Crc64WindowsRolled(benchmark::State& s) {
  const std::string text = windowText();
  const uint64_t length = uint64_t(s.range(0));
  uint64_t sum = 0;
  for (auto _ : s) {
    urldb::Crc64Windows windows(length);
    windows.visit(text.data(), text.size(), false, [&sum](uint64_t, uint64_t h) {
      sum += h;
      return false;
    });
    benchmark::DoNotOptimize(sum);
  }
  s.SetItemsProcessed(int64_t(s.iterations()) * int64_t(text.size() - length + 1));
}
void BM_Crc64WindowsFromScratch(benchmark::State& s) {
  const std::string text = windowText();
  const uint64_t length = uint64_t(s.range(0));
  uint64_t sum = 0;
  for (auto _ : s) {
    for (uint64_t k = 0; k + length <= text.size(); ++k) sum += urldb::crc64(text.data() + k, length, false);
    benchmark::DoNotOptimize(sum);
  }
  s.SetItemsProcessed(int64_t(s.iterations()) * int64_t(text.size() - length + 1));
}
BENCHMARK(BM_Crc64WindowsRolled)->Arg(5)->Arg(8)->Arg(10)->Arg(16);
BENCHMARK(BM_Crc64WindowsFromScratch)->Arg(5)->Arg(8)->Arg(10)->Arg(16);

// crc64WithCase (the hash and whether the span holds capitals, what every
// hash condition asks first) at fixed lengths.
void BM_Crc64WithCase(benchmark::State& s) {
  const std::string text = windowText() + windowText();
  const uint64_t length = uint64_t(s.range(0));
  uint64_t sum = 0, i = 0;
  for (auto _ : s) {
    const urldb::Crc64WithCase r = urldb::crc64WithCase(text.data() + (i++ & 7), length);
    sum += r.hash + r.hasUppercase;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Crc64WithCase)->Arg(5)->Arg(13)->Arg(20)->Arg(24)->Arg(29)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
