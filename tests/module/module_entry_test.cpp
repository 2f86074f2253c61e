// module_init_entry start and stop, the interface record, the chain of
// section codes through the interface slot, and the 2064 notification.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "tests/module/started_module.h"
#include "tests/module/suite_host_mode.h"

namespace urldb::testing {
namespace {

using hosting::ModuleHost;

// Another module's record, placed in the interface slot before a start. Its
// service answers the section codes the module sends or forwards.
struct ChainedModule {
  struct Call {
    uint32_t code;
    uint64_t handle;
    uint64_t sectionId;
    const void* data;
  };
  static inline std::vector<Call> calls;
  static inline bool lendNothing = false;  // answer 3032 with success and no bytes
  static constexpr uint32_t kForwardAnswer = 4242;

  static uint32_t service(uint32_t code, ...) {
    va_list list;
    va_start(list, code);
    Call call{code, 0, 0, nullptr};
    uint32_t result = kForwardAnswer;
    if (code == URLDB_HOST_SECTION_GET) {
      call.handle = va_arg(list, uint64_t);
      va_arg(list, uint64_t);
      call.sectionId = va_arg(list, uint64_t);
      auto** data = va_arg(list, const uint8_t**);
      auto* size = va_arg(list, uint32_t*);
      *data = lendNothing ? nullptr : section8Bytes().data();
      *size = lendNothing ? 0 : uint32_t(section8Bytes().size());
      call.data = *data;
      result = 0;
    } else if (code == URLDB_HOST_SECTION_PUT) {
      call.handle = va_arg(list, uint64_t);
      call.data = va_arg(list, const void*);
      result = 0;
    }
    va_end(list);
    calls.push_back(call);
    return result;
  }

  ModuleInterface record{0, nullptr, &ChainedModule::service, 0, 0};
};

TEST(ModuleEntry, RefusedStartsStoreNothing) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  ChainedModule other;
  const HostServiceFn hostFn = ModuleHost::hostServiceFunction();
  struct Case {
    const char* name;
    bool withSlot;
    HostServiceFn hostService;
  };
  const Case cases[] = {
      {"null hostService", true, nullptr},
      {"null interfaceSlot", false, hostFn},
      {"both null", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleInterface* slot = &other.record;
    const ModuleInterface before = other.record;
    EXPECT_EQ(host.entry(0, c.withSlot ? &slot : nullptr, 3, 4, c.hostService, 0, 0), 7001u);
    EXPECT_EQ(slot, &other.record);
    EXPECT_EQ(std::memcmp(&before, &other.record, sizeof before), 0);
  }
  // Nothing was started: the host was never asked anything.
  uint64_t asked = 0;
  for (auto& n : host.counters().calls) asked += n.load();
  EXPECT_EQ(asked, 0u);
  EXPECT_EQ(host.service(), nullptr);
}

TEST(ModuleEntry, OnlyOperationsZeroAndOneDoAnything) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  ModuleInterface* slot = nullptr;
  const HostServiceFn hostFn = ModuleHost::hostServiceFunction();
  // A stop without a start, and a second one.
  EXPECT_EQ(host.entry(1, nullptr, 0, 0, nullptr, 0, 0), 0u);
  EXPECT_EQ(host.entry(1, nullptr, 0, 0, nullptr, 0, 0), 0u);
  for (int32_t op : {2, -1, 0x7FFFFFFF}) {
    EXPECT_EQ(host.entry(op, &slot, 0, 0, hostFn, 0, host.hostHandle()), 7000u) << op;
    EXPECT_EQ(slot, nullptr) << op;
  }
  ASSERT_EQ(host.entry(0, &slot, 0, 0, hostFn, 0, host.hostHandle()), 0u);
  EXPECT_EQ(host.entry(2, &slot, 0, 0, hostFn, 0, host.hostHandle()), 7000u);
  EXPECT_EQ(host.ready(), 0u);
  EXPECT_EQ(host.stop(), 0u);
  EXPECT_EQ(host.stop(), 0u);
  EXPECT_EQ(host.liveAllocations(), 0u);
}

TEST(ModuleEntry, StartHandsOutTheModuleRecordAndStopKeepsIt) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  const HostServiceFn hostFn = ModuleHost::hostServiceFunction();
  ModuleInterface* slot = nullptr;
  ASSERT_EQ(host.entry(0, &slot, 0x3333, 0x4444, hostFn, 0, host.hostHandle()), 0u);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->reserved, 0u);
  EXPECT_EQ(slot->hostService, hostFn);
  EXPECT_NE(slot->moduleService, nullptr);
  EXPECT_EQ(slot->initArg3, 0x3333u);
  EXPECT_EQ(slot->initArg4, 0x4444u);
  const ModuleServiceFn svc = slot->moduleService;
  EXPECT_EQ(svc(URLDB_CODE_READY), 0u);

  ModuleInterface* const record = slot;
  EXPECT_EQ(host.stop(), 0u);
  // The record stays; its service answers the module's codes with 7015 and
  // still forwards the host's ranges.
  EXPECT_EQ(record->moduleService, svc);
  EXPECT_EQ(svc(URLDB_CODE_READY), 7015u);
  EXPECT_EQ(svc(2999), 1u);  // the reference host answers unknown codes with 1
  EXPECT_EQ(host.counters().forwardedCalls[2999].load(), 1u);

  // A later start runs again, through a fresh slot.
  ModuleInterface* again = nullptr;
  ASSERT_EQ(host.entry(0, &again, 5, 6, hostFn, 0, host.hostHandle()), 0u);
  EXPECT_EQ(again, record);
  EXPECT_EQ(record->initArg3, 5u);
  EXPECT_EQ(svc(URLDB_CODE_READY), 0u);
  EXPECT_EQ(host.stop(), 0u);
}

TEST(ModuleEntry, SectionCodesGoToTheRecordFoundInTheSlot) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  host.setSection(8, section8Bytes());
  ChainedModule other;
  ChainedModule::calls.clear();
  ModuleInterface* slot = &other.record;
  ASSERT_EQ(host.start(0, &slot), 0u);
  ASSERT_NE(slot, &other.record);
  const ModuleServiceFn svc = slot->moduleService;

  // A forwarded section code reaches the other module with bit 31 set, and
  // its answer comes back unchanged.
  EXPECT_EQ(svc(3000), ChainedModule::kForwardAnswer);
  EXPECT_EQ(svc(3999), ChainedModule::kForwardAnswer);
  // The module's own section requests go there too, with the host handle.
  ASSERT_EQ(svc(URLDB_CODE_LOAD_RAW, uint64_t{6}), 0u);
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  ASSERT_EQ(svc(URLDB_CODE_ACQUIRE, uint64_t{6}, &d), 0u);
  EXPECT_EQ(d.dataPointer, section8Bytes().data());
  EXPECT_EQ(svc(URLDB_CODE_RELEASE, &d), 0u);
  EXPECT_EQ(svc(URLDB_CODE_UNLOAD, uint64_t{6}), 0u);

  const auto& calls = ChainedModule::calls;
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].code, 0x80000BB8u);
  EXPECT_EQ(calls[1].code, 0x80000000u + 3999);
  EXPECT_EQ(calls[2].code, uint32_t{URLDB_HOST_SECTION_GET});
  EXPECT_EQ(calls[2].handle, host.hostHandle());
  EXPECT_EQ(calls[2].sectionId, 8u);
  EXPECT_EQ(calls[3].code, uint32_t{URLDB_HOST_SECTION_PUT});
  EXPECT_EQ(calls[3].data, section8Bytes().data());
  // The host saw none of it, but still gets codes 1 to 2999.
  EXPECT_EQ(host.counters().callsOf(URLDB_HOST_SECTION_GET), 0u);
  EXPECT_EQ(host.counters().callsOf(3000), 0u);
  EXPECT_EQ(svc(2999), 1u);
  EXPECT_EQ(host.counters().forwardedCalls[2999].load(), 1u);
  EXPECT_EQ(host.stop(), 0u);

  // A start through an empty slot chains to hostService itself.
  ModuleInterface* empty = nullptr;
  ASSERT_EQ(host.start(0, &empty), 0u);
  EXPECT_EQ(svc(3000), 1u);
  EXPECT_EQ(host.counters().forwardedCalls[3000].load(), 1u);
  ASSERT_EQ(svc(URLDB_CODE_LOAD_RAW, uint64_t{6}), 0u);
  EXPECT_EQ(host.counters().callsOf(URLDB_HOST_SECTION_GET), 1u);
  EXPECT_EQ(svc(URLDB_CODE_UNLOAD, uint64_t{6}), 0u);
  EXPECT_EQ(ChainedModule::calls.size(), 4u);
  EXPECT_EQ(host.stop(), 0u);
}

// A slot that already holds this module's own record (a host restarting
// through the slot of its earlier start) must not chain the module to
// itself: section codes would then circle inside the module forever.
TEST(ModuleEntry, RestartThroughItsOwnRecordKeepsTheChain) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  host.setSection(8, section8Bytes());
  ModuleInterface* slot = nullptr;
  ASSERT_EQ(host.start(0, &slot), 0u);
  ModuleInterface* const own = slot;
  const ModuleServiceFn svc = own->moduleService;

  // While running: the start fails (a registry exists), the chain stays.
  EXPECT_EQ(host.start(0, &slot), 7001u);
  EXPECT_EQ(slot, own);
  EXPECT_EQ(svc(3000), 1u);
  EXPECT_EQ(host.counters().forwardedCalls[3000].load(), 1u);

  // After a stop: the start succeeds and sections still come from the host.
  EXPECT_EQ(host.stop(), 0u);
  ASSERT_EQ(host.start(0, &slot), 0u);
  EXPECT_EQ(svc(3000), 1u);
  EXPECT_EQ(host.counters().forwardedCalls[3000].load(), 2u);
  ASSERT_EQ(svc(URLDB_CODE_LOAD_RAW, uint64_t{6}), 0u);
  EXPECT_EQ(host.counters().callsOf(URLDB_HOST_SECTION_GET), 1u);
  EXPECT_EQ(svc(URLDB_CODE_UNLOAD, uint64_t{6}), 0u);
  EXPECT_EQ(host.counters().sectionsOutstanding(8), 0);
  EXPECT_EQ(host.stop(), 0u);

  // A copy of the record, kept by a host in its own memory, is the same.
  ModuleInterface copy = *own;
  ModuleInterface* copySlot = &copy;
  ASSERT_EQ(host.start(0, &copySlot), 0u);
  EXPECT_EQ(copySlot, own);
  EXPECT_EQ(svc(3000), 1u);
  EXPECT_EQ(host.counters().forwardedCalls[3000].load(), 3u);
  EXPECT_EQ(host.stop(), 0u);
}

// Section requests carry the host handle of the start that made the
// registry; a later start, refused because the registry exists, does not
// change it. A success that lends no bytes fails the load and holds nothing.
TEST(ModuleEntry, SectionRequestsCarryTheHandleOfTheRegistrysStart) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  ChainedModule other;
  ChainedModule::calls.clear();
  const HostServiceFn hostFn = ModuleHost::hostServiceFunction();
  ModuleInterface* slot = &other.record;
  ASSERT_EQ(host.entry(0, &slot, 0, 0, hostFn, 0, 0x1111), 0u);
  ModuleInterface* again = &other.record;
  EXPECT_EQ(host.entry(0, &again, 0, 0, hostFn, 0, 0x2222), 7001u);
  const ModuleServiceFn svc = slot->moduleService;

  ChainedModule::lendNothing = true;
  EXPECT_EQ(svc(URLDB_CODE_LOAD_RAW, uint64_t{6}), 5000u);
  ChainedModule::lendNothing = false;
  ASSERT_EQ(svc(URLDB_CODE_LOAD_RAW, uint64_t{6}), 0u);
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  ASSERT_EQ(svc(URLDB_CODE_ACQUIRE, uint64_t{6}, &d), 0u);
  EXPECT_EQ(d.dataPointer, section8Bytes().data());
  EXPECT_EQ(svc(URLDB_CODE_RELEASE, &d), 0u);
  EXPECT_EQ(svc(URLDB_CODE_UNLOAD, uint64_t{6}), 0u);

  const auto& calls = ChainedModule::calls;
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].code, uint32_t{URLDB_HOST_SECTION_GET});  // lent nothing
  EXPECT_EQ(calls[1].code, uint32_t{URLDB_HOST_SECTION_GET});  // asked again
  EXPECT_EQ(calls[2].code, uint32_t{URLDB_HOST_SECTION_PUT});
  for (const auto& call : calls) EXPECT_EQ(call.handle, 0x1111u);
  EXPECT_EQ(host.stop(), 0u);
  EXPECT_EQ(host.liveAllocations(), 0u);
}

TEST(ModuleEntry, Code2064IsSentOnlyWhenBit14IsSet) {
  struct Case {
    uint32_t initFlags;
    uint64_t notifications;
  };
  const Case cases[] = {{0, 0}, {0xFFFFBFFFu, 0}, {0x4000u, 1}, {0xFFFFFFFFu, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initFlags);
    ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
    ASSERT_EQ(host.start(c.initFlags), 0u);
    EXPECT_EQ(host.counters().callsOf(URLDB_HOST_NOTIFY), c.notifications);
    if (c.notifications != 0) {
      // The cell holds a module function that only returns 1.
      auto* cell = static_cast<void**>(host.counters().lastNotifyCell.load());
      ASSERT_NE(cell, nullptr);
      ASSERT_NE(*cell, nullptr);
      EXPECT_EQ(reinterpret_cast<uint32_t (*)()>(*cell)(), 1u);
    }
    EXPECT_EQ(host.stop(), 0u);
  }
}

// The stack guard is seeded from 2002, 2045 and 2040 on the first start of
// the module image in a process, never on later starts. Whether this host
// loaded a fresh image depends on the tests that ran before in this process,
// so the test asks the dynamic loader.
TEST(ModuleRuntime, SeedsTheStackGuardOnTheFirstStartOnly) {
#if defined(_WIN32)
  // The test program loads no other image of this name.
  const bool fresh = GetModuleHandleW(L"urldb.dll") == nullptr;
#else
  void* earlier = ::dlopen(URLDB_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  const bool fresh = earlier == nullptr;
  if (earlier != nullptr) ::dlclose(earlier);
#endif

  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  const uint64_t expected = fresh ? 1 : 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(host.start(), 0u);
    EXPECT_EQ(host.counters().callsOf(URLDB_HOST_START_VALUE64), expected);
    EXPECT_EQ(host.counters().callsOf(URLDB_HOST_START_VALUE64B), expected);
    EXPECT_EQ(host.counters().callsOf(URLDB_HOST_START_VALUE32), expected);
    // The runtime needs no procedure lookup.
    for (uint32_t code = URLDB_HOST_LIB_LOAD; code <= URLDB_HOST_PROC; ++code) {
      EXPECT_EQ(host.counters().callsOf(code), 0u) << code;
    }
    EXPECT_EQ(host.stop(), 0u);
  }
  // Every start created a runtime lock and a registry lock; all are gone.
  EXPECT_EQ(host.counters().locksCreated.load(), 6u);
  EXPECT_EQ(host.counters().locksDestroyed.load(), 6u);
}

}  // namespace
}  // namespace urldb::testing
