// ModuleServiceFn: what it forwards to the host and how, argument lists
// passed with bit 31, and the module's codes before a start and after a stop.
#include "tests/module/started_module.h"

namespace urldb::testing {
namespace {

using ModuleService = StartedModule;

TEST_F(ModuleService, ForwardsOnlyTheHostRangesWithBit31) {
  struct Case {
    uint32_t code;
    bool forwarded;  // else answered 7000 at once
  };
  const Case cases[] = {
      {1, true},      {2999, true},   {3000, true},   {3999, true},   {0, false},
      {4000, false},  {19699, false}, {19706, false}, {60006, false}, {60008, false},
      {0x7FFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    host.clearForwardLog();
    const uint64_t before = c.code < 4000 ? host.counters().forwardedCalls[c.code].load() : 0;
    // The reference host answers codes it does not know with 1.
    EXPECT_EQ(svc()(c.code), c.forwarded ? 1u : 7000u);
    const std::vector<uint32_t> expected = c.forwarded ? std::vector<uint32_t>{c.code} : std::vector<uint32_t>{};
    EXPECT_EQ(host.forwardLog(), expected);
    if (c.forwarded) {
      EXPECT_EQ(host.counters().forwardedCalls[c.code].load(), before + 1);
    }
  }
}

// A forward hands the host the caller's own argument list: host code 100
// sent to the module allocates, and 101 frees, as if sent to the host.
TEST_F(ModuleService, ForwardedArgumentsArriveIntact) {
  for (bool viaList : {false, true}) {
    SCOPED_TRACE(viaList ? "bit 31 list" : "plain arguments");
    const uint64_t before = host.liveAllocations();
    const uint64_t bytesBefore = auditedHost() ? host.liveBytes() : 0;
    void* block = nullptr;
    const uint32_t got = viaList ? callWithList(svc(), URLDB_HOST_ALLOC, uint64_t{48}, &block)
                                 : svc()(URLDB_HOST_ALLOC, uint64_t{48}, &block);
    ASSERT_EQ(got, 0u);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(host.liveAllocations(), before + 1);
    if (auditedHost()) {
      EXPECT_EQ(host.liveBytes(), bytesBefore + 48);
    }
    const uint32_t freed = viaList ? callWithList(svc(), URLDB_HOST_FREE, block)
                                   : svc()(URLDB_HOST_FREE, block);
    EXPECT_EQ(freed, 0u);
    EXPECT_EQ(host.liveAllocations(), before);
  }
}

TEST_F(ModuleService, ReadsItsOwnCodesFromAListPassedWithBit31) {
  EXPECT_EQ(callWithList(svc(), URLDB_CODE_READY), 0u);
  EXPECT_EQ(callWithList(svc(), URLDB_CODE_LOAD_RAW, uint64_t{6}), 0u);
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  ASSERT_EQ(callWithList(svc(), URLDB_CODE_ACQUIRE, uint64_t{6}, &d), 0u);
  EXPECT_EQ(d.kind, 6);
  EXPECT_EQ(d.dataPointer, section8Bytes().data());
  EXPECT_EQ(d.rawSize, 24u);
  EXPECT_EQ(callWithList(svc(), URLDB_CODE_RELEASE, &d), 0u);
  EXPECT_EQ(d.dataPointer, nullptr);
  EXPECT_EQ(callWithList(svc(), URLDB_CODE_LOAD_RAW, uint64_t{9}), 7010u);
  EXPECT_EQ(callWithList(svc(), URLDB_CODE_LOAD_FILE, uint64_t{0}, nullptr), 7010u);
  EXPECT_EQ(callWithList(svc(), URLDB_CODE_UNLOAD, uint64_t{6}), 0u);
  EXPECT_EQ(callWithList(svc(), URLDB_CODE_ACQUIRE, uint64_t{6}, &d), 5000u);
  EXPECT_EQ(callWithList(svc(), 19706), 7000u);
  EXPECT_TRUE(host.forwardLog().empty());
}

// A kind is the low 32 bits of its argument slot, taken as signed.
TEST_F(ModuleService, KindIsTheLowHalfOfItsSlot) {
  struct Case {
    uint64_t slot;
    uint32_t loadRaw;
  };
  const Case cases[] = {
      {6, 0},
      {0xFFFFFFFF00000006ull, 0},
      {0x0000000100000008ull, 0},
      {0x00000000FFFFFFFFull, 7010},  // -1
      {0xFFFFFFFFFFFFFFFFull, 7010},  // -1
      {0x0000000080000000ull, 7010},  // the most negative kind
      {9, 7010},
      {0x0000000100000009ull, 7010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(svc()(URLDB_CODE_LOAD_RAW, c.slot), c.loadRaw);
    EXPECT_EQ(svc()(URLDB_CODE_UNLOAD, c.slot), 0u);
  }
}

// After a stop every code of the module answers 7015 before looking at its
// arguments (null ones included), while the host's ranges still forward.
TEST_F(ModuleService, OwnCodesAnswer7015AfterAStop) {
  ASSERT_EQ(svc()(URLDB_CODE_READY), 0u);
  ASSERT_EQ(svc()(URLDB_CODE_LOAD_RAW, uint64_t{6}), 0u);
  ASSERT_EQ(svc()(URLDB_CODE_LOAD_RAW, uint64_t{7}), 0u);
  ViewDescriptor held{};
  held.descriptorVersion = 3;
  ASSERT_EQ(svc()(URLDB_CODE_ACQUIRE, uint64_t{6}, &held), 0u);
  ASSERT_EQ(host.stop(), 0u);
  // A view nobody holds is unloaded at stop; a held one is ended without its
  // unload: its section stays lent, so the data handed out stays readable.
  EXPECT_EQ(host.counters().sectionsOutstanding(4), 0);
  EXPECT_EQ(std::memcmp(held.dataPointer, "DRS_", 4), 0);
  keptSections[8] = 1;
  keptAllocations = 1;  // the held view's object
  expectNothingHeld();
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  const uint32_t answers[] = {
      svc()(URLDB_CODE_READY),
      svc()(URLDB_CODE_ACQUIRE, uint64_t{6}, &d),
      svc()(URLDB_CODE_ACQUIRE, uint64_t{9}, nullptr),
      svc()(URLDB_CODE_RELEASE, nullptr),
      svc()(URLDB_CODE_LOAD, uint64_t{6}),
      svc()(URLDB_CODE_LOAD_FILE, uint64_t{0}, nullptr),
      svc()(URLDB_CODE_UNLOAD, uint64_t{6}),
      svc()(URLDB_CODE_LOAD_RAW, uint64_t{6}),
      callWithList(svc(), URLDB_CODE_READY),
  };
  for (uint32_t a : answers) EXPECT_EQ(a, 7015u);
  EXPECT_EQ(svc()(19706), 7000u);
  EXPECT_EQ(svc()(2999), 1u);
  EXPECT_EQ(host.forwardLog(), std::vector<uint32_t>{2999});
  EXPECT_EQ(host.start(), 0u);  // TearDown stops again
}

}  // namespace
}  // namespace urldb::testing
