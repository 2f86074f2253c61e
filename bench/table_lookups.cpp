// Loads and lookups of the table kinds at the shipped sizes: a signature
// table of 38,197 entries over 28,449 keys with a 901,095-byte payload, and
// a URL table of 199,518 records. A load costs the header checks whatever
// the section's size; a lookup is one binary search.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "client/signature_table.h"
#include "client/url_table.h"
#include "dbtools/section_encoders.h"
#include "hosting/module_host.h"

namespace {

using urldb::dbtools::Bytes;

struct Tables {
  Bytes signatures;
  Bytes urls;
  std::vector<uint32_t> signatureKeys;
  std::vector<uint64_t> urlKeys;
};

const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    std::mt19937_64 random(20114);
    std::vector<urldb::dbtools::SignatureEntry> entries;
    uint32_t key = 0;
    while (entries.size() < 38197) {
      key += 1 + uint32_t(random() % 150000);
      t.signatureKeys.push_back(key);
      const size_t repeats = entries.size() % 4 == 0 ? 1 + random() % 3 : 1;
      for (size_t i = 0; i < repeats && entries.size() < 38197; ++i) {
        entries.push_back({key, uint32_t(random() % 901000)});
      }
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.key != b.key ? a.key < b.key : a.offset < b.offset;
    });
    urldb::dbtools::SignatureHeader header;
    header.dataVersion = 2377;
    t.signatures = urldb::dbtools::encodeSignatureTable(header, entries, Bytes(901095, 1));

    std::vector<urldb::dbtools::UrlRecord> records;
    uint64_t urlKey = 0;
    for (uint32_t i = 0; i < 199518; ++i) {
      urlKey += 1 + random() % (uint64_t{1} << 44);
      records.push_back({31004 + i, urlKey});
      t.urlKeys.push_back(urlKey);
    }
    urldb::dbtools::UrlTableHeaderFields fields;
    fields.dataVersion = 5067;
    t.urls = urldb::dbtools::encodeUrlTable(fields, urldb::dbtools::ByteOrder::little, records);
    return t;
  }();
  return t;
}

struct LoadedHost {
  LoadedHost() : host(URLDB_MODULE_PATH) {
    host.start();
    host.setSection(1, tables().signatures);
    host.setSection(3, tables().urls);
  }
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

void BM_SignatureTableLoad(benchmark::State& state) {
  LoadedHost h;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h.host.load(URLDB_KIND_SIGNATURES));
    h.host.unload(URLDB_KIND_SIGNATURES);
  }
}
BENCHMARK(BM_SignatureTableLoad);

void BM_SignatureLookup(benchmark::State& state) {
  LoadedHost h;
  const auto& record = h.load<SignatureTableRecord>(URLDB_KIND_SIGNATURES);
  const auto& keys = tables().signatureKeys;
  size_t i = 0;
  for (auto _ : state) {
    const uint32_t key = keys[(i * 7919) % keys.size()] + (i & 1);  // half present, half absent
    ++i;
    benchmark::DoNotOptimize(urldb::client::signatureRangeOf(record, key));
  }
}
BENCHMARK(BM_SignatureLookup);

void BM_UrlTableLoad(benchmark::State& state) {
  LoadedHost h;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h.host.load(URLDB_KIND_URL_TABLE));
    h.host.unload(URLDB_KIND_URL_TABLE);
  }
}
BENCHMARK(BM_UrlTableLoad);

void BM_UrlLookup(benchmark::State& state) {
  LoadedHost h;
  const auto& record = h.load<UrlTableRecord>(URLDB_KIND_URL_TABLE);
  const auto& keys = tables().urlKeys;
  size_t i = 0;
  for (auto _ : state) {
    const uint64_t key = keys[(i * 7919) % keys.size()] + (i & 1);  // half present, half absent
    ++i;
    benchmark::DoNotOptimize(urldb::client::urlNumberOf(record, key));
  }
}
BENCHMARK(BM_UrlLookup);

}  // namespace

BENCHMARK_MAIN();
