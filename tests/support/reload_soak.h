// A database update soak, run through a module's service function by the
// black-box suite (the real module under the reference host) and by the
// ThreadSanitizer suite (the instrumented copy under a test host).
//
// Two containers differ in their rule database (the same trees under other
// rule ids) and in section 2's dataVersion. Eight readers acquire kind 5,
// match a batch of URLs and release; every batch must give exactly the hits
// of one of the two databases, never a mix. Five more readers acquire kinds
// 0 to 4 and check that what they read is one of the two databases' data.
// One writer switches the host between the containers and loads every kind
// again (parsed 0 to 5, raw 6 to 8), hundreds of times, watching the host's
// live bytes stay within what the readers can hold.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/match_driver.h"
#include "client/url_decomposer.h"
#include "dbtools/container.h"
#include "dbtools/fixture_database.h"
#include "tests/support/match_workload.h"
#include "urldb/abi.h"

namespace urldb::testing {

// Container `which` (0 or 1) of the soak, and the URLs its rules hit.
struct SoakContainer {
  std::vector<uint8_t> bytes;
  std::vector<std::string> urls;
};

inline SoakContainer soakContainer(int which) {
  auto payloads = dbtools::fixtureSectionPayloads();
  const testdata::MatchWorkload work = testdata::makeMatchWorkload(200, which == 0 ? 0 : 100000);
  payloads[6] = work.section;
  payloads[1][17] = uint8_t(payloads[1][17] + which);  // section 2's dataVersion, low byte
  return {dbtools::packContainer(payloads), work.urls};
}

struct SoakHost {
  ::ModuleServiceFn service = nullptr;
  HostServiceFn hostService = nullptr;  // frees the match results
  std::function<void(int)> useContainer;
  std::function<uint64_t()> liveBytes;
};

struct SoakReport {
  uint64_t rounds = 0;
  uint64_t batches = 0;
  uint64_t otherReads = 0;
  uint64_t maxLiveBytes = 0;
  uint64_t liveBound = 0;
};

// How long the soak runs: a few seconds, or URLDB_SOAK_SECONDS.
inline std::chrono::milliseconds soakDuration() {
  const char* seconds = std::getenv("URLDB_SOAK_SECONDS");
  const long n = seconds != nullptr ? std::atol(seconds) : 0;
  return std::chrono::milliseconds(n > 0 ? n * 1000 : 3000);
}

namespace soak_detail {

inline void appendBytes(std::string& out, const void* data, uint64_t size) {
  if (data != nullptr) out.append(static_cast<const char*>(data), size);
}

// What a reader of kinds 0 to 4 sees, as bytes: the published versions and
// the data the record leads to.
inline std::string fingerprint(const ViewDescriptor& d) {
  std::string out = std::to_string(d.kind) + ":" + std::to_string(d.formatVersion) + "," +
                    std::to_string(d.dataVersion) + ":";
  switch (d.kind) {
    case URLDB_KIND_SIGNATURES: {
      const auto& r = *static_cast<const SignatureTableRecord*>(d.dataPointer);
      appendBytes(out, r.entryTable, uint64_t(r.entryCount) * r.entrySize);
      appendBytes(out, r.payload, r.payloadSize);
      break;
    }
    case URLDB_KIND_BLOOM_PAIR: {
      const auto& r = *static_cast<const BloomPairRecord*>(d.dataPointer);
      appendBytes(out, r.firstFilter.bits, (uint64_t(r.firstFilter.bitCount) + 7) / 8);
      appendBytes(out, r.secondFilter.bits, (uint64_t(r.secondFilter.bitCount) + 7) / 8);
      break;
    }
    case URLDB_KIND_GROUP_FILTER: {
      const auto& r = *static_cast<const GroupFilterRecord*>(d.dataPointer);
      appendBytes(out, r.groupTags, sizeof r.groupTags);
      appendBytes(out, r.matrix, r.sliceSize);
      break;
    }
    case URLDB_KIND_BLOCK_HEADER: {
      const auto& r = *static_cast<const BlockHeaderRecord*>(d.dataPointer);
      appendBytes(out, r.base, r.size);
      break;
    }
    case URLDB_KIND_URL_TABLE: {
      const auto& r = *static_cast<const UrlTableRecord*>(d.dataPointer);
      appendBytes(out, r.dataBegin, uint64_t(r.dataEnd - r.dataBegin));
      break;
    }
    default: break;
  }
  return out;
}

inline uint32_t loadAll(::ModuleServiceFn svc) {
  uint32_t failures = 0;
  for (uint64_t kind = 0; kind <= 5; ++kind) failures += svc(URLDB_CODE_LOAD, kind) != 0;
  for (uint64_t kind = 6; kind <= 8; ++kind) failures += svc(URLDB_CODE_LOAD_RAW, kind) != 0;
  return failures;
}

inline void unloadAll(::ModuleServiceFn svc) {
  for (uint64_t kind = 0; kind < URLDB_KIND_COUNT; ++kind) svc(URLDB_CODE_UNLOAD, kind);
}

using Hits = std::vector<std::vector<client::RuleHit>>;

inline Hits matchAll(const RuleDatabase& db, const std::vector<client::DecomposedUrl>& urls,
                     HostServiceFn hostService) {
  Hits hits(urls.size());
  for (size_t i = 0; i < urls.size(); ++i) client::matchUrl(db, urls[i], hostService, hits[i]);
  return hits;
}

}  // namespace soak_detail

// Runs the soak; the caller has started the module. Ends with every kind
// unloaded.
inline SoakReport runReloadSoak(const SoakHost& h, std::chrono::milliseconds duration) {
  using namespace soak_detail;
  using Clock = std::chrono::steady_clock;
  ::ModuleServiceFn svc = h.service;
  const SoakContainer first = soakContainer(0);
  std::vector<client::DecomposedUrl> urls(first.urls.size());
  for (size_t i = 0; i < urls.size(); ++i) {
    EXPECT_TRUE(client::decomposeUrl(first.urls[i], urls[i])) << first.urls[i];
  }

  // What each container gives, read single-threaded.
  const uint64_t base = h.liveBytes();
  std::array<Hits, 2> expected;
  std::array<std::array<std::string, 5>, 2> prints;
  uint64_t oneRound = 0;
  for (int which : {1, 0}) {
    h.useContainer(which);
    EXPECT_EQ(loadAll(svc), 0u);
    oneRound = std::max(oneRound, h.liveBytes() - base);
    ViewDescriptor d{};
    d.descriptorVersion = 3;
    EXPECT_EQ(svc(URLDB_CODE_ACQUIRE, uint64_t{5}, &d), 0u);
    expected[which] = matchAll(*static_cast<const RuleDatabase*>(d.dataPointer), urls, h.hostService);
    svc(URLDB_CODE_RELEASE, &d);
    for (uint64_t kind = 0; kind < 5; ++kind) {
      ViewDescriptor k{};
      k.descriptorVersion = 3;
      EXPECT_EQ(svc(URLDB_CODE_ACQUIRE, kind, &k), 0u);
      prints[which][kind] = fingerprint(k);
      svc(URLDB_CODE_RELEASE, &k);
    }
  }
  size_t differing = 0;
  for (size_t i = 0; i < urls.size(); ++i) differing += expected[0][i] != expected[1][i];
  EXPECT_GT(differing, urls.size() / 4) << "the two rule databases must tell apart";
  EXPECT_NE(prints[0][3], prints[1][3]);

  constexpr int kRuleReaders = 8;
  constexpr size_t kBatch = 24;
  SoakReport report;
  // Each reader holds at most one descriptor at a time, so at most one
  // retired view per reader beside the current views and the ones a load is
  // making.
  report.liveBound = base + uint64_t(kRuleReaders + 5 + 2) * oneRound;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> batches{0}, otherReads{0}, mixed{0}, missing{0}, wrongData{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kRuleReaders; ++t) {
    readers.emplace_back([&, t] {
      size_t at = size_t(t) * 17;
      std::vector<client::RuleHit> hits;
      while (!stop.load(std::memory_order_relaxed)) {
        ViewDescriptor d{};
        d.descriptorVersion = 3;
        if (svc(URLDB_CODE_ACQUIRE, uint64_t{5}, &d) != 0) {
          missing++;
          continue;
        }
        const auto& db = *static_cast<const RuleDatabase*>(d.dataPointer);
        bool from[2] = {true, true};
        for (size_t k = 0; k < kBatch; ++k) {
          const size_t i = (at + k) % urls.size();
          hits.clear();
          client::matchUrl(db, urls[i], h.hostService, hits);
          for (int which : {0, 1}) from[which] = from[which] && hits == expected[which][i];
        }
        svc(URLDB_CODE_RELEASE, &d);
        if (!from[0] && !from[1]) mixed++;
        at += kBatch;
        batches++;
      }
    });
  }
  for (uint64_t kind = 0; kind < 5; ++kind) {
    readers.emplace_back([&, kind] {
      while (!stop.load(std::memory_order_relaxed)) {
        ViewDescriptor d{};
        d.descriptorVersion = 3;
        if (svc(URLDB_CODE_ACQUIRE, kind, &d) != 0) {
          missing++;
          continue;
        }
        const std::string seen = fingerprint(d);
        svc(URLDB_CODE_RELEASE, &d);
        if (seen != prints[0][kind] && seen != prints[1][kind]) wrongData++;
        otherReads++;
      }
    });
  }

  // The writer: hundreds of rounds at least, within ten times the duration.
  uint64_t failedLoads = 0;
  const auto start = Clock::now();
  for (;;) {
    const auto elapsed = Clock::now() - start;
    if ((elapsed >= duration && report.rounds >= 300) || elapsed >= 10 * duration) break;
    h.useContainer(int(report.rounds % 2));
    failedLoads += loadAll(svc);
    report.maxLiveBytes = std::max(report.maxLiveBytes, h.liveBytes());
    report.rounds++;
  }
  stop = true;
  for (auto& r : readers) r.join();
  unloadAll(svc);

  report.batches = batches;
  report.otherReads = otherReads;
  EXPECT_EQ(failedLoads, 0u);
  EXPECT_EQ(mixed.load(), 0u) << "batches whose hits match neither database";
  EXPECT_EQ(missing.load(), 0u) << "acquires that found a kind not loaded";
  EXPECT_EQ(wrongData.load(), 0u) << "reads of kinds 0 to 4 that match neither database";
  EXPECT_GE(report.rounds, 300u);
  EXPECT_LE(report.maxLiveBytes, report.liveBound);
  EXPECT_EQ(h.liveBytes(), base) << "after every kind is unloaded";
  return report;
}

}  // namespace urldb::testing
