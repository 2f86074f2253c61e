// Starts that cannot build a registry, starts while one exists, and a host
// that cannot give the registry its lock.
#include "tests/module/started_module.h"
#include "tests/module/suite_host_mode.h"

namespace urldb::testing {
namespace {

using hosting::ModuleHost;

void expectRawKind6Serves(ModuleHost& host) {
  ASSERT_EQ(host.loadRaw(6), 0u);
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  ASSERT_EQ(host.acquire(6, &d), 0u);
  EXPECT_EQ(d.dataPointer, section8Bytes().data());
  EXPECT_EQ(d.rawSize, 24u);
  EXPECT_EQ(host.release(&d), 0u);
  EXPECT_EQ(host.unload(6), 0u);
}

TEST(ModuleStart, RegistryAllocationFailureFailsTheStartAndHoldsNothing) {
  URLDB_NEEDS_AUDITED_HOST();
  for (bool everyAllocation : {false, true}) {
    SCOPED_TRACE(everyAllocation ? "every allocation fails" : "the first allocation fails");
    ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
    host.setSection(8, section8Bytes());
    host.failAllocation(1, everyAllocation);
    EXPECT_EQ(host.start(), 7001u);
    EXPECT_EQ(host.counters().failedAllocations.load(), 1u);
    EXPECT_EQ(host.liveAllocations(), 0u);
    EXPECT_EQ(host.counters().locksCreated.load(), host.counters().locksDestroyed.load());
    // The record was handed out; without a registry its codes answer 7015.
    ASSERT_NE(host.service(), nullptr);
    EXPECT_EQ(host.ready(), 7015u);
    EXPECT_EQ(host.loadRaw(6), 7015u);

    host.clearAllocationFailure();
    ASSERT_EQ(host.start(), 0u);
    EXPECT_EQ(host.ready(), 0u);
    expectRawKind6Serves(host);
    EXPECT_EQ(host.stop(), 0u);
    EXPECT_EQ(host.liveAllocations(), 0u);
    EXPECT_EQ(host.counters().locksCreated.load(), host.counters().locksDestroyed.load());
  }
}

TEST(ModuleStart, SecondStartWhileRunningFailsAndKeepsTheRegistry) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  host.setSection(8, section8Bytes());
  ASSERT_EQ(host.start(), 0u);
  ASSERT_EQ(host.loadRaw(6), 0u);
  const uint64_t allocations = host.liveAllocations();

  EXPECT_EQ(host.start(), 7001u);
  EXPECT_EQ(host.ready(), 0u);
  EXPECT_EQ(host.liveAllocations(), allocations);
  // The kind loaded before still serves, and new loads work.
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  ASSERT_EQ(host.acquire(6, &d), 0u);
  EXPECT_EQ(d.dataPointer, section8Bytes().data());
  EXPECT_EQ(host.release(&d), 0u);
  EXPECT_EQ(host.unload(6), 0u);
  expectRawKind6Serves(host);

  EXPECT_EQ(host.stop(), 0u);
  EXPECT_EQ(host.ready(), 7015u);
  EXPECT_EQ(host.liveAllocations(), 0u);
  // Each start made a runtime lock; none outlives the module's stop.
  EXPECT_EQ(host.counters().locksCreated.load(), 3u);
  EXPECT_EQ(host.counters().locksDestroyed.load(), 3u);
}

TEST(ModuleStart, RegistryWorksWithoutItsLock) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  host.setSection(8, section8Bytes());
  host.failLockCreation(true);
  ASSERT_EQ(host.start(), 0u);
  EXPECT_EQ(host.counters().locksCreated.load(), 0u);
  EXPECT_EQ(host.ready(), 0u);
  expectRawKind6Serves(host);
  // Lock and unlock are still sent, in pairs, with the null handle.
  EXPECT_GT(host.counters().lockAcquires.load(), 0u);
  EXPECT_EQ(host.counters().lockAcquires.load(), host.counters().lockReleases.load());
  EXPECT_EQ(host.stop(), 0u);
  EXPECT_EQ(host.counters().locksDestroyed.load(), 0u);
  EXPECT_EQ(host.liveAllocations(), 0u);
}

}  // namespace
}  // namespace urldb::testing
