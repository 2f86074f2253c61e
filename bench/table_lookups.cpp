// Loads and lookups of the table kinds over the embedded default database:
// a signature table of 38,197 entries over 28,449 keys (1,206,709 bytes) and
// a URL table of 199,518 records (2,394,258 bytes). A load costs the header
// checks whatever the section's size; a lookup is one binary search.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "client/signature_table.h"
#include "client/url_table.h"
#include "hosting/module_host.h"

namespace {

struct LoadedHost {
  LoadedHost() : host(URLDB_MODULE_PATH) { host.start(); }
  template <typename Record>
  const Record& load(int32_t kind) {
    host.load(kind);
    ViewDescriptor d{};
    d.descriptorVersion = 1;
    host.acquire(kind, &d);
    return *static_cast<const Record*>(d.dataPointer);
  }
  urldb::hosting::ModuleHost host;
};

void BM_TableLoad(benchmark::State& state) {
  const auto kind = int32_t(state.range(0));
  LoadedHost h;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h.host.load(kind));
    h.host.unload(kind);
  }
}
BENCHMARK(BM_TableLoad)->Arg(URLDB_KIND_SIGNATURES)->Arg(URLDB_KIND_BLOCK_HEADER)->Arg(URLDB_KIND_URL_TABLE);

// Half the keys present, half absent (one past a present key), in a spread order.
void BM_SignatureLookup(benchmark::State& state) {
  LoadedHost h;
  const auto& record = h.load<SignatureTableRecord>(URLDB_KIND_SIGNATURES);
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < record.entryCount; ++i) {
    keys.push_back(urldb::client::signatureEntryAt(record, i).key);
  }
  size_t i = 0;
  for (auto _ : state) {
    const uint32_t key = keys[(i * 7919) % keys.size()] + uint32_t(i & 1);
    ++i;
    benchmark::DoNotOptimize(urldb::client::signatureRangeOf(record, key));
  }
}
BENCHMARK(BM_SignatureLookup);

void BM_UrlLookup(benchmark::State& state) {
  LoadedHost h;
  const auto& record = h.load<UrlTableRecord>(URLDB_KIND_URL_TABLE);
  std::vector<uint64_t> keys;
  for (uint64_t i = 0; i < urldb::client::urlRecordCount(record); ++i) {
    keys.push_back(urldb::client::urlRecordAt(record, i).key);
  }
  size_t i = 0;
  for (auto _ : state) {
    const uint64_t key = keys[(i * 7919) % keys.size()] + (i & 1);
    ++i;
    benchmark::DoNotOptimize(urldb::client::urlNumberOf(record, key));
  }
}
BENCHMARK(BM_UrlLookup);

}  // namespace

BENCHMARK_MAIN();
