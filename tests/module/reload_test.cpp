// Database updates in a running host: replacing loads free the view they
// replace (at once, or at its last release), read the bytes the host serves
// now, and keep memory bounded by what readers hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/match_driver.h"
#include "client/url_decomposer.h"
#include "hosting/module_host.h"
#include "tests/module/test_files.h"
#include "tests/support/reload_soak.h"

namespace urldb::testing {
namespace {

using hosting::ModuleHost;

class Reloads : public ::testing::Test {
 protected:
  void SetUp() override {
    containers_[0] = soakContainer(0);
    containers_[1] = soakContainer(1);
    host.useContainerBytes(containers_[0].bytes, "soak container 0");
    ASSERT_EQ(host.start(), 0u);
    base = host.liveBytes();
    baseAllocations = host.liveAllocations();
  }
  void TearDown() override {
    for (int32_t kind = 0; kind < URLDB_KIND_COUNT; ++kind) host.unload(kind);
    EXPECT_EQ(host.liveBytes(), base);
    EXPECT_EQ(host.liveAllocations(), baseAllocations);
    for (uint32_t id = 1; id <= 8; ++id) EXPECT_EQ(host.counters().sectionsOutstanding(id), 0) << id;
    EXPECT_EQ(host.counters().badSectionReturns.load(), 0u);
    EXPECT_EQ(host.counters().badFrees.load(), 0u);
    EXPECT_EQ(host.counters().filesOpened.load(), host.counters().filesClosed.load());
    EXPECT_EQ(host.containersStillLent(), 0u);
    host.stop();
  }

  void use(int which) {
    host.useContainerBytes(containers_[which].bytes, "soak container " + std::to_string(which));
  }

  int64_t outstandingSections() const {
    int64_t n = 0;
    for (uint32_t id = 1; id <= 8; ++id) n += host.counters().sectionsOutstanding(id);
    return n;
  }

  ModuleHost host{URLDB_MODULE_PATH};
  uint64_t base = 0;
  uint64_t baseAllocations = 0;
  SoakContainer containers_[2];
};

// 1,000 replacing loads of each kind and mode, with and without a holder
// across each one: unheld, live memory stays at one load's worth; held, at
// two (and the set-aside lends of the held view), and back to one at the
// release.
TEST_F(Reloads, ThousandReloadsHoldAtMostTwoLoadsWorth) {
  const TempFile file("reload-signatures.bin", [&] {
    const auto sections = dbtools::readContainer(containers_[0].bytes).sections;
    return std::vector<uint8_t>(sections[0].payload.begin(), sections[0].payload.end());
  }());
  enum Mode { parsed, raw, fromFile };
  struct Case {
    int32_t kind;
    Mode mode;
  };
  std::vector<Case> cases;
  for (int32_t kind = 0; kind <= 5; ++kind) cases.push_back({kind, parsed});
  for (int32_t kind : {0, 2, 3, 4, 5, 6, 7, 8}) cases.push_back({kind, raw});
  cases.push_back({0, fromFile});
  constexpr int kReloads = 1000;
  constexpr uint64_t kSetAsideSlack = 2 * 64;  // at most two set-aside lends per view

  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) +
                 (c.mode == parsed ? " parsed" : c.mode == raw ? " raw" : " from a file"));
    auto load = [&] {
      switch (c.mode) {
        case parsed: return host.load(c.kind);
        case raw: return host.loadRaw(c.kind);
        default: return host.loadFile(c.kind, file.path());
      }
    };
    ASSERT_EQ(load(), 0u);
    const uint64_t oneLoad = host.liveBytes() - base;
    const int64_t oneLend = outstandingSections();
    for (int i = 0; i < kReloads; ++i) {
      ASSERT_EQ(load(), 0u) << "reload " << i;
      ASSERT_EQ(host.liveBytes() - base, oneLoad) << "reload " << i;
      ASSERT_EQ(outstandingSections(), oneLend) << "reload " << i;
    }
    for (int i = 0; i < kReloads; ++i) {
      ViewDescriptor d{};
      d.descriptorVersion = 3;
      ASSERT_EQ(host.acquire(c.kind, &d), 0u);
      ViewDescriptor copy = d;
      ASSERT_EQ(load(), 0u) << "reload " << i;
      ASSERT_LE(host.liveBytes() - base, 2 * oneLoad + kSetAsideSlack) << "reload " << i;
      ASSERT_EQ(outstandingSections(), 2 * oneLend) << "reload " << i;
      // The held view is intact: its first byte is still readable (ASan
      // would report a freed one), and the release gives it back.
      volatile uint8_t first = *static_cast<const uint8_t*>(copy.dataPointer);
      (void)first;
      ASSERT_EQ(host.release(&d), 0u);
      ASSERT_EQ(host.liveBytes() - base, oneLoad) << "reload " << i;
      ASSERT_EQ(outstandingSections(), oneLend) << "reload " << i;
    }
    ASSERT_EQ(host.unload(c.kind), 0u);
    ASSERT_EQ(host.liveBytes(), base);
    ASSERT_EQ(outstandingSections(), 0);
  }
  // Every file load read the file again.
  EXPECT_EQ(host.counters().callsOf(URLDB_HOST_FILE_READ), 2u * kReloads + 1);
}

// The embedded default database at its real size: reloads of kind 5 (5 MB
// of trees each) keep one load's worth. A few here; URLDB_DEFAULT_RELOADS
// asks for more.
TEST(DefaultReloads, KindFiveReloadsKeepOneLoadsWorth) {
  const char* asked = std::getenv("URLDB_DEFAULT_RELOADS");
  const int reloads = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 3;
  ModuleHost host(URLDB_MODULE_PATH);
  ASSERT_EQ(host.start(), 0u);
  const uint64_t base = host.liveBytes();
  ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
  const uint64_t oneLoad = host.liveBytes() - base;
  EXPECT_GT(oneLoad, 1000000u);
  for (int i = 0; i < reloads; ++i) {
    ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
    ASSERT_EQ(host.liveBytes() - base, oneLoad) << "reload " << i;
    ASSERT_EQ(host.counters().sectionsOutstanding(7), 1);
  }
  ASSERT_EQ(host.unload(URLDB_KIND_RULES), 0u);
  EXPECT_EQ(host.liveBytes(), base);
  EXPECT_EQ(host.counters().sectionsOutstanding(7), 0);
}

// After a container switch a replacing load publishes the new rules while a
// reader holding the old descriptor goes on reading the old ones intact;
// the old section 7 comes back exactly once, at that reader's release.
TEST_F(Reloads, ASwitchServesTheNewDataWhileAHeldReaderKeepsTheOld) {
  std::vector<client::DecomposedUrl> urls(containers_[0].urls.size());
  for (size_t i = 0; i < urls.size(); ++i) ASSERT_TRUE(client::decomposeUrl(containers_[0].urls[i], urls[i]));
  auto matchAll = [&](const ViewDescriptor& d) {
    return soak_detail::matchAll(*static_cast<const RuleDatabase*>(d.dataPointer), urls,
                                 ModuleHost::hostServiceFunction());
  };

  ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
  ASSERT_EQ(host.load(URLDB_KIND_BLOCK_HEADER), 0u);
  ViewDescriptor old{};
  old.descriptorVersion = 3;
  ASSERT_EQ(host.acquire(URLDB_KIND_RULES, &old), 0u);
  const soak_detail::Hits before = matchAll(old);

  use(1);
  EXPECT_EQ(host.containersStillLent(), 1u);
  ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
  ASSERT_EQ(host.load(URLDB_KIND_BLOCK_HEADER), 0u);
  EXPECT_EQ(host.counters().sectionsLent[7].load(), 2u);
  EXPECT_EQ(host.counters().sectionsReturned[7].load(), 0u);
  // Section 2 was held by nobody: its old lend came back at the reload.
  EXPECT_EQ(host.counters().sectionsReturned[2].load(), 1u);

  ViewDescriptor now{};
  now.descriptorVersion = 3;
  ASSERT_EQ(host.acquire(URLDB_KIND_RULES, &now), 0u);
  EXPECT_NE(now.dataPointer, old.dataPointer);
  const soak_detail::Hits after = matchAll(now);
  EXPECT_NE(after, before);
  ViewDescriptor blocks{};
  blocks.descriptorVersion = 3;
  ASSERT_EQ(host.acquire(URLDB_KIND_BLOCK_HEADER, &blocks), 0u);
  EXPECT_EQ(blocks.dataVersion, 2540u);
  host.release(&blocks);

  // The old rules, read again after the switch and the reload, are intact.
  EXPECT_EQ(matchAll(old), before);
  EXPECT_EQ(host.release(&now), 0u);
  EXPECT_EQ(host.counters().sectionsReturned[7].load(), 0u);
  EXPECT_EQ(host.release(&old), 0u);
  EXPECT_EQ(host.counters().sectionsReturned[7].load(), 1u);
  EXPECT_EQ(host.containersStillLent(), 0u);
  EXPECT_EQ(host.release(&old), 0u);  // nothing held any more: nothing happens
  EXPECT_EQ(host.counters().sectionsReturned[7].load(), 1u);
  EXPECT_EQ(host.counters().badSectionReturns.load(), 0u);
}

// Kinds 1 and 7 share one lend of section 4; a replacing load of kind 1
// after a switch fetches it afresh while kind 7 keeps the old lend, and a
// reload of kind 7 then shares the new one.
TEST_F(Reloads, ViewsOfOneLoadShareALendAndEachLendGoesBackOnce) {
  ASSERT_EQ(host.load(URLDB_KIND_BLOOM_PAIR), 0u);
  ASSERT_EQ(host.loadRaw(URLDB_KIND_RAW_SECTION4), 0u);
  EXPECT_EQ(host.counters().sectionsLent[4].load(), 1u);
  use(1);
  ASSERT_EQ(host.load(URLDB_KIND_BLOOM_PAIR), 0u);
  EXPECT_EQ(host.counters().sectionsLent[4].load(), 2u);
  EXPECT_EQ(host.counters().sectionsOutstanding(4), 2);  // kind 7 keeps the old one
  ASSERT_EQ(host.loadRaw(URLDB_KIND_RAW_SECTION4), 0u);
  EXPECT_EQ(host.counters().sectionsLent[4].load(), 2u);  // shared with the new kind 1
  EXPECT_EQ(host.counters().sectionsReturned[4].load(), 1u);
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  ASSERT_EQ(host.acquire(URLDB_KIND_RAW_SECTION4, &d), 0u);
  EXPECT_EQ(d.dataPointer, host.section(4).data());
  host.release(&d);
  EXPECT_EQ(host.containersStillLent(), 0u);
}

// A replacing load that fails empties the slot, and the old view goes by
// the same rule: at once unheld, at the last release held.
TEST_F(Reloads, AFailedReplacingLoadLeavesTheKindNotLoaded) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "unheld");
    ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
    const uint64_t oneLoad = host.liveBytes() - base;
    ViewDescriptor d{};
    d.descriptorVersion = 3;
    if (held) {
      ASSERT_EQ(host.acquire(URLDB_KIND_RULES, &d), 0u);
    }
    host.removeSection(7);
    EXPECT_EQ(host.load(URLDB_KIND_RULES), 5000u);
    host.restoreSection(7);
    ViewDescriptor probe{};
    probe.descriptorVersion = 3;
    EXPECT_EQ(host.acquire(URLDB_KIND_RULES, &probe), 5000u);
    if (held) {
      EXPECT_GE(host.liveBytes() - base, oneLoad);
      EXPECT_EQ(host.counters().sectionsOutstanding(7), 1);
      EXPECT_EQ(host.release(&d), 0u);
    }
    EXPECT_EQ(host.liveBytes(), base);
    EXPECT_EQ(host.counters().sectionsOutstanding(7), 0);
  }
  // Every allocation of a replacing load failing in turn, with a holder:
  // the load answers 5000 or 0, nothing leaks, the held view stays intact.
  for (uint64_t k = 1;; ++k) {
    ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
    ViewDescriptor d{};
    d.descriptorVersion = 3;
    ASSERT_EQ(host.acquire(URLDB_KIND_RULES, &d), 0u);
    host.failAllocation(k);
    const uint32_t r = host.load(URLDB_KIND_RULES);
    host.clearAllocationFailure();
    ASSERT_TRUE(r == 0 || r == 5000) << r;
    const auto& db = *static_cast<const RuleDatabase*>(d.dataPointer);
    EXPECT_EQ(db.rootCount, 6u);
    EXPECT_EQ(db.recordCount, 8u);
    ASSERT_EQ(host.release(&d), 0u);
    ASSERT_EQ(host.unload(URLDB_KIND_RULES), 0u);
    ASSERT_EQ(host.liveBytes(), base) << "allocation " << k;
    ASSERT_EQ(host.counters().sectionsOutstanding(7), 0) << "allocation " << k;
    if (r == 0) break;
  }
}

// A stop frees what nobody holds: replaced views whose descriptors were all
// released, and the loaded views, without any unload beforehand.
TEST(StopAfterReloads, GivesEverythingBackOnceEveryDescriptorIsReleased) {
  ModuleHost host(URLDB_MODULE_PATH);
  host.useContainerBytes(soakContainer(0).bytes, "soak container 0");
  ASSERT_EQ(host.start(), 0u);
  ASSERT_EQ(soak_detail::loadAll(host.service()), 0u);
  std::vector<ViewDescriptor> held(URLDB_KIND_COUNT);
  for (int32_t kind = 0; kind < URLDB_KIND_COUNT; ++kind) {
    held[kind].descriptorVersion = 3;
    ASSERT_EQ(host.acquire(kind, &held[kind]), 0u);
  }
  host.useContainerBytes(soakContainer(1).bytes, "soak container 1");
  ASSERT_EQ(soak_detail::loadAll(host.service()), 0u);
  for (ViewDescriptor& d : held) ASSERT_EQ(host.release(&d), 0u);
  ASSERT_EQ(host.stop(), 0u);
  EXPECT_EQ(host.liveAllocations(), 0u);
  EXPECT_EQ(host.liveBytes(), 0u);
  for (uint32_t id = 1; id <= 8; ++id) EXPECT_EQ(host.counters().sectionsOutstanding(id), 0) << id;
  EXPECT_EQ(host.counters().badSectionReturns.load(), 0u);
  EXPECT_EQ(host.containersStillLent(), 0u);
}

TEST_F(Reloads, ReadersSeeOneDatabaseWhileAWriterSwitchesAndReloads) {
  SoakHost h;
  h.service = host.service();
  h.hostService = ModuleHost::hostServiceFunction();
  h.useContainer = [&](int which) { use(which); };
  h.liveBytes = [&] { return host.liveBytes(); };
  const SoakReport r = runReloadSoak(h, soakDuration());
  std::printf("soak: %llu rounds, %llu rule batches, %llu other reads, live bytes at most %llu (bound %llu)\n",
              (unsigned long long)r.rounds, (unsigned long long)r.batches,
              (unsigned long long)r.otherReads, (unsigned long long)r.maxLiveBytes,
              (unsigned long long)r.liveBound);
}

}  // namespace
}  // namespace urldb::testing
