// Loads and probes of the Bloom filter pair (kind 1) and the grouped bank
// (kind 2), beside the straightforward build (hex text, general hash160,
// one division per bit) on the same sections.
//
// Sections come from the module's embedded database when it is full-size, else
// they are generated at the shipped sizes: 145,914 and 475,884 4-byte
// digests in filters of 273,588 and 892,282 bytes with k 10; 8 groups of
// 86,024 digests in all with k 11 in slices of 15,642 bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "client/filter_probes.h"
#include "dbtools/filter_reference.h"
#include "dbtools/section_encoders.h"
#include "hosting/module_host.h"

namespace {

using urldb::dbtools::Bytes;

Bytes randomDigests(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(count * 4);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

Bytes generatedDigestList(uint32_t count, uint32_t filterBytes, uint32_t seed) {
  urldb::dbtools::DigestListHeader h;
  h.dataVersion = 8426;
  h.hashCount = 10;
  h.filterBytes = filterBytes;
  return urldb::dbtools::encodeDigestList(h, randomDigests(count, seed));
}

Bytes generatedGroupBank() {
  urldb::dbtools::GroupFilterHeaderFields f;
  f.dataVersion = 8426;
  f.groupCount = 8;
  f.sliceSize = 15642;
  f.groupSizes = {10752, 10753, 10753, 10753, 10753, 10753, 10753, 10754};
  f.groupHashCounts = {11, 11, 11, 11, 11, 11, 11, 11};
  f.groupTags = {4, 14, 33, 53, 69, 80, 89, 96};
  return urldb::dbtools::encodeGroupFilter(f, randomDigests(86024, 6));
}

// One started module for the whole run, with sections 4, 5 and 6.
struct Fixture {
  urldb::hosting::ModuleHost host{URLDB_MODULE_PATH};
  Bytes generated4, generated5, generated6;
  bool embedded = false;

  Fixture() {
    // The small fixture database the build may embed is no measure: only
    // sections of the full size count as the embedded database.
    embedded = host.section(4).size() > 500000 && host.section(5).size() > 1500000 &&
               host.section(6).size() > 300000;
    if (!embedded) {
      generated4 = generatedDigestList(145914, 273588, 4);
      generated5 = generatedDigestList(475884, 892282, 5);
      generated6 = generatedGroupBank();
      host.setSection(4, generated4);
      host.setSection(5, generated5);
      host.setSection(6, generated6);
    }
    host.start();
  }
  std::span<const uint8_t> section(uint32_t id) const { return host.section(id); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LoadPairParsed(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    if (f.host.load(URLDB_KIND_BLOOM_PAIR) != 0) state.SkipWithError("kind 1 did not load");
    f.host.unload(URLDB_KIND_BLOOM_PAIR);
  }
  state.SetLabel(f.embedded ? "embedded database" : "generated sections");
}
BENCHMARK(BM_LoadPairParsed)->Unit(benchmark::kMillisecond);

void BM_LoadPairStraightforward(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(urldb::dbtools::referenceBloomBits(f.section(4)));
    benchmark::DoNotOptimize(urldb::dbtools::referenceBloomBits(f.section(5)));
  }
}
BENCHMARK(BM_LoadPairStraightforward)->Unit(benchmark::kMillisecond);

void BM_LoadGroupsParsed(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    if (f.host.load(URLDB_KIND_GROUP_FILTER) != 0) state.SkipWithError("kind 2 did not load");
    f.host.unload(URLDB_KIND_GROUP_FILTER);
  }
}
BENCHMARK(BM_LoadGroupsParsed)->Unit(benchmark::kMillisecond);

void BM_LoadGroupsStraightforward(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(urldb::dbtools::referenceGroupMatrix(f.section(6)));
}
BENCHMARK(BM_LoadGroupsStraightforward)->Unit(benchmark::kMillisecond);

// Probe digests: every other one from the list (present), the rest random
// (nearly all absent after a bit or two).
std::vector<uint32_t> probeDigests(std::span<const uint8_t> list, size_t headerSize) {
  const size_t count = (list.size() - headerSize) / 4;
  std::mt19937 random(99);
  std::vector<uint32_t> digests(1 << 16);
  for (size_t i = 0; i < digests.size(); ++i) {
    if (i % 2 == 0) {
      std::memcpy(&digests[i], list.data() + headerSize + 4 * (random() % count), 4);
    } else {
      digests[i] = uint32_t(random());
    }
  }
  return digests;
}

template <typename Probe>
void runProbes(benchmark::State& state, const std::vector<uint32_t>& digests, Probe probe) {
  size_t i = 0;
  uint64_t hits = 0;
  for (auto _ : state) {
    const uint32_t& d = digests[i++ & (digests.size() - 1)];
    hits += probe(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&d), 4));
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ProbePairSecondFilter(benchmark::State& state) {
  auto& f = fixture();
  f.host.load(URLDB_KIND_BLOOM_PAIR);
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  f.host.acquire(URLDB_KIND_BLOOM_PAIR, &d);
  const auto& record = *static_cast<const BloomPairRecord*>(d.dataPointer);
  runProbes(state, probeDigests(f.section(5), 16),
            [&](std::span<const uint8_t> digest) { return urldb::client::mayContain(record.secondFilter, digest); });
  f.host.release(&d);
  f.host.unload(URLDB_KIND_BLOOM_PAIR);
}
BENCHMARK(BM_ProbePairSecondFilter);

void BM_ProbePairBothFilters(benchmark::State& state) {
  auto& f = fixture();
  f.host.load(URLDB_KIND_BLOOM_PAIR);
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  f.host.acquire(URLDB_KIND_BLOOM_PAIR, &d);
  const auto& record = *static_cast<const BloomPairRecord*>(d.dataPointer);
  runProbes(state, probeDigests(f.section(4), 16), [&](std::span<const uint8_t> digest) {
    const auto answer = urldb::client::probePair(record, digest);
    return answer.first + answer.second;
  });
  f.host.release(&d);
  f.host.unload(URLDB_KIND_BLOOM_PAIR);
}
BENCHMARK(BM_ProbePairBothFilters);

void BM_ProbeGroups(benchmark::State& state) {
  auto& f = fixture();
  f.host.load(URLDB_KIND_GROUP_FILTER);
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  f.host.acquire(URLDB_KIND_GROUP_FILTER, &d);
  const auto& record = *static_cast<const GroupFilterRecord*>(d.dataPointer);
  runProbes(state, probeDigests(f.section(6), 61),
            [&](std::span<const uint8_t> digest) { return urldb::client::groupsOf(record, digest) != 0; });
  f.host.release(&d);
  f.host.unload(URLDB_KIND_GROUP_FILTER);
}
BENCHMARK(BM_ProbeGroups);

}  // namespace

BENCHMARK_MAIN();
