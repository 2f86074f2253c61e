// The dispatcher's answers for acquire, release, the loads and unload: the
// descriptor by version, kinds out of range, null arguments, replacing loads.
// Parsed loads of kinds 0 to 5 belong to their own tests; here the raw
// kinds, which lend the host's section bytes as they are, carry the cases.
#include <cstdlib>
#include <string>

#include <cstring>

#include "tests/module/started_module.h"

namespace urldb::testing {
namespace {

using Registry = StartedModule;

constexpr uint8_t kUntouched = 0xA5;

ViewDescriptor untouchedDescriptor(uint32_t version) {
  ViewDescriptor d;
  std::memset(&d, kUntouched, sizeof d);
  d.descriptorVersion = version;
  return d;
}

// How far acquire and release may write into a record of each version.
size_t fieldsEnd(uint32_t version) {
  switch (version) {
    case 0: return 8;
    case 1: return 24;
    case 2: return 28;
    default: return 32;
  }
}

TEST_F(Registry, AcquireAndReleaseTouchOnlyTheFieldsOfTheVersion) {
  ASSERT_EQ(host.loadRaw(6), 0u);
  for (uint32_t version : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(version);
    const size_t end = fieldsEnd(version);

    // A record only as long as its version: any access beyond it lands
    // outside the block (the sanitizer build reports it).
    auto* exact = static_cast<ViewDescriptor*>(std::malloc(end));
    std::memset(exact, kUntouched, end);
    exact->descriptorVersion = version;
    EXPECT_EQ(host.acquire(6, exact), 0u);
    EXPECT_EQ(host.release(exact), 0u);
    std::free(exact);

    ViewDescriptor d = untouchedDescriptor(version);
    ASSERT_EQ(host.acquire(6, &d), 0u);
    EXPECT_EQ(d.descriptorVersion, version);
    EXPECT_EQ(d.kind, 6);
    if (version >= 1) {
      EXPECT_EQ(d.dataPointer, section8Bytes().data());
      EXPECT_EQ(std::memcmp(d.dataPointer, "DRS_", 4), 0);
      EXPECT_EQ(d.formatVersion, 0u);
      EXPECT_EQ(d.dataVersion, 0u);
    }
    if (version >= 2) {
      EXPECT_EQ(d.loaded, 1u);
    }
    if (version >= 3) {
      EXPECT_EQ(d.rawSize, 24u);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(&d);
    for (size_t i = end; i < sizeof d; ++i) {
      EXPECT_EQ(bytes[i], kUntouched) << "acquire wrote byte " << i;
    }

    ASSERT_EQ(host.release(&d), 0u);
    EXPECT_EQ(d.kind, 6);  // release keeps kind
    if (version >= 1) {
      EXPECT_EQ(d.dataPointer, nullptr);
      EXPECT_EQ(d.formatVersion, 0u);
      EXPECT_EQ(d.dataVersion, 0u);
    }
    if (version >= 2) {
      EXPECT_EQ(d.loaded, 0u);
    }
    if (version >= 3) {
      EXPECT_EQ(d.rawSize, 0u);
    }
    for (size_t i = end; i < sizeof d; ++i) {
      EXPECT_EQ(bytes[i], kUntouched) << "release wrote byte " << i;
    }
  }
  EXPECT_EQ(host.unload(6), 0u);
}

TEST_F(Registry, AcquireRefusesNullDescriptorsAndKindsNotLoaded) {
  ASSERT_EQ(host.loadRaw(6), 0u);
  struct Case {
    uint64_t kindSlot;
    bool nullDescriptor;
    uint32_t expected;
  };
  const Case cases[] = {
      {6, true, 7010},  {9, true, 7010},  // null descriptor first
      {9, false, 5000}, {0xFFFFFFFFull, false, 5000}, {0x80000000ull, false, 5000},
      {7, false, 5000},  // in range, not loaded
      {0xFFFFFFFF00000006ull, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kindSlot);
    ViewDescriptor d = untouchedDescriptor(3);
    const ViewDescriptor before = d;
    EXPECT_EQ(svc()(URLDB_CODE_ACQUIRE, c.kindSlot, c.nullDescriptor ? nullptr : &d), c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
    } else {
      EXPECT_EQ(host.release(&d), 0u);
    }
  }
  EXPECT_EQ(host.unload(6), 0u);
}

TEST_F(Registry, ReleaseOfAKindOutOfRangeOrNotLoadedChangesNothing) {
  EXPECT_EQ(host.release(nullptr), 7010u);
  for (int32_t kind : {9, -1, 1000, 6}) {  // 6 is in range but not loaded
    SCOPED_TRACE(kind);
    ViewDescriptor d = untouchedDescriptor(3);
    d.kind = kind;
    const ViewDescriptor before = d;
    EXPECT_EQ(host.release(&d), 0u);
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
  }
}

TEST_F(Registry, LoadsThatProduceNoViewAnswer5000AndHoldNothing) {
  struct Case {
    const char* name;
    uint32_t (*load)(hosting::ModuleHost&);
  };
  const Case cases[] = {
      {"raw kind 1 (no raw mode)", [](hosting::ModuleHost& h) { return h.loadRaw(1); }},
      {"parsed kind 6", [](hosting::ModuleHost& h) { return h.load(6); }},
      {"parsed kind 7", [](hosting::ModuleHost& h) { return h.load(7); }},
      {"parsed kind 8", [](hosting::ModuleHost& h) { return h.load(8); }},
      {"file load of kind 3", [](hosting::ModuleHost& h) { return h.loadFile(3, std::string("/nonexistent")); }},
      {"file load of kind 8", [](hosting::ModuleHost& h) { return h.loadFile(8, std::string("/nonexistent")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.load(host), 5000u);
    for (uint32_t id = 1; id <= 8; ++id) EXPECT_EQ(host.counters().sectionsOutstanding(id), 0) << id;
  }
  EXPECT_EQ(host.liveAllocations(), 1u);  // the registry alone
  for (int32_t kind = 0; kind < URLDB_KIND_COUNT; ++kind) {
    ViewDescriptor d = untouchedDescriptor(3);
    EXPECT_EQ(host.acquire(kind, &d), 5000u) << kind;
  }
}

TEST_F(Registry, LoadsRefuseKindsOutOfRangeAndNullPaths) {
  const char16_t path[] = u"/nonexistent";
  struct Case {
    uint32_t code;
    uint64_t kind;
    const char16_t* path;
  };
  const Case cases[] = {
      {URLDB_CODE_LOAD, 9, nullptr},           {URLDB_CODE_LOAD, 0xFFFFFFFF, nullptr},
      {URLDB_CODE_LOAD_RAW, 9, nullptr},       {URLDB_CODE_LOAD_RAW, 0xFFFFFFFF, nullptr},
      {URLDB_CODE_LOAD_FILE, 9, path},         {URLDB_CODE_LOAD_FILE, 0xFFFFFFFF, path},
      {URLDB_CODE_LOAD_FILE, 0, nullptr},      {URLDB_CODE_LOAD_FILE, 6, nullptr},
      {URLDB_CODE_LOAD_FILE, 9, nullptr},
  };
  // Kind 0 and kind 6 are loaded raw; a refused request leaves both alone.
  ASSERT_EQ(host.loadRaw(0), 0u);
  ASSERT_EQ(host.loadRaw(6), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " kind " + std::to_string(c.kind));
    const uint32_t got = c.code == URLDB_CODE_LOAD_FILE ? svc()(c.code, c.kind, c.path) : svc()(c.code, c.kind);
    EXPECT_EQ(got, 7010u);
  }
  EXPECT_EQ(host.counters().callsOf(URLDB_HOST_FILE_OPEN), 0u);
  for (int32_t kind : {0, 6}) {
    ViewDescriptor d{};
    d.descriptorVersion = 3;
    ASSERT_EQ(host.acquire(kind, &d), 0u) << kind;
    EXPECT_EQ(d.dataPointer, host.section(kind == 0 ? 1 : 8).data());
    EXPECT_EQ(host.release(&d), 0u);
  }
  EXPECT_EQ(host.counters().sectionsLent[1].load(), 1u);
  EXPECT_EQ(host.counters().sectionsLent[8].load(), 1u);
  EXPECT_EQ(host.unload(0), 0u);
  EXPECT_EQ(host.unload(6), 0u);
}

// A file load of a kind other than 0 makes no view and empties the slot,
// whatever it held. The view it replaced, held by nobody, is unloaded.
TEST_F(Registry, FileLoadOfKind3LeavesKind3NotLoaded) {
  ASSERT_EQ(host.loadRaw(3), 0u);
  EXPECT_EQ(host.counters().sectionsOutstanding(2), 1);
  EXPECT_EQ(host.loadFile(3, std::string("/nonexistent")), 5000u);
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  EXPECT_EQ(host.acquire(3, &d), 5000u);
  EXPECT_EQ(host.counters().sectionsOutstanding(2), 0);
  EXPECT_EQ(host.counters().sectionsReturned[2].load(), 1u);
  EXPECT_EQ(host.counters().callsOf(URLDB_HOST_FILE_OPEN), 0u);
}

// The path of 19703 is copied whole below 260 units, else cut to its first
// 259. Observable once the kind-0 parser opens its file.
TEST_F(Registry, FileLoadPathIsCutTo259Units) {
  for (size_t length : {1u, 258u, 259u, 260u, 300u}) {
    SCOPED_TRACE(length);
    std::u16string path(length, u'a');
    path[0] = u'/';
    for (size_t i = 1; i < length; ++i) path[i] = char16_t(u'a' + i % 26);
    EXPECT_EQ(host.loadFile(0, path.c_str()), 5000u);  // no such file
    if (host.counters().callsOf(URLDB_HOST_FILE_OPEN) == 0) {
      GTEST_SKIP() << "the kind-0 loader does not open its file yet";
    }
    EXPECT_EQ(host.lastOpenedPath(), path.substr(0, std::min<size_t>(length, 259)));
  }
}

TEST_F(Registry, ALoadReplacesTheViewAndTheResultIsTheNewViewsAlone) {
  ViewDescriptor d{};
  d.descriptorVersion = 3;

  // Raw again while a descriptor of the first view is held: the new view
  // fetches the section afresh, the held one is retired with its data
  // intact and given back by the release of its last descriptor.
  ASSERT_EQ(host.loadRaw(6), 0u);
  ASSERT_EQ(host.acquire(6, &d), 0u);
  const void* first = d.dataPointer;
  ASSERT_EQ(host.loadRaw(6), 0u);
  EXPECT_EQ(host.counters().sectionsLent[8].load(), 2u);
  EXPECT_EQ(host.counters().sectionsOutstanding(8), 2);
  EXPECT_EQ(std::memcmp(first, "DRS_", 4), 0);
  ViewDescriptor d2{};
  d2.descriptorVersion = 3;
  ASSERT_EQ(host.acquire(6, &d2), 0u);
  EXPECT_EQ(d2.dataPointer, section8Bytes().data());
  EXPECT_EQ(host.release(&d2), 0u);
  EXPECT_EQ(host.counters().sectionsOutstanding(8), 2);
  EXPECT_EQ(host.release(&d), 0u);
  EXPECT_EQ(d.dataPointer, nullptr);
  EXPECT_EQ(host.counters().sectionsOutstanding(8), 1);
  EXPECT_EQ(host.release(&d), 0u);  // a second release finds nothing
  EXPECT_EQ(host.counters().sectionsOutstanding(8), 1);

  // A parsed load of a raw-only kind fails and leaves the kind not loaded;
  // the replaced view, held by nobody, is unloaded.
  EXPECT_EQ(host.load(6), 5000u);
  EXPECT_EQ(host.acquire(6, &d), 5000u);
  EXPECT_EQ(host.counters().sectionsOutstanding(8), 0);
  EXPECT_EQ(host.counters().callsOf(URLDB_HOST_SECTION_PUT), 2u);

  // The result depends on the new view alone: a kind without a raw mode
  // fails even where the kind it shares a section with is loaded.
  ASSERT_EQ(host.loadRaw(7), 0u);
  EXPECT_EQ(host.loadRaw(1), 5000u);
  EXPECT_EQ(host.acquire(1, &d), 5000u);
  ASSERT_EQ(host.loadRaw(7), 0u);
  EXPECT_EQ(host.counters().sectionsLent[4].load(), 2u);
  EXPECT_EQ(host.counters().sectionsOutstanding(4), 1);
  ASSERT_EQ(host.acquire(7, &d), 0u);
  EXPECT_EQ(d.dataPointer, host.section(4).data());
  EXPECT_EQ(d.rawSize, host.section(4).size());
  EXPECT_EQ(host.release(&d), 0u);

  EXPECT_EQ(host.unload(7), 0u);
  EXPECT_EQ(host.counters().sectionsOutstanding(4), 0);
  EXPECT_EQ(host.unload(6), 0u);
  EXPECT_EQ(host.liveAllocations(), 1u);  // the registry alone
}

// A version-0 descriptor carries no dataPointer: its release counts against
// the newest view of its kind that has holders, so a retired view held only
// by such descriptors still goes at their last release.
TEST_F(Registry, VersionZeroDescriptorsReleaseTheNewestHeldView) {
  ASSERT_EQ(host.loadRaw(6), 0u);
  ViewDescriptor d0{};
  ASSERT_EQ(host.acquire(6, &d0), 0u);
  ASSERT_EQ(host.loadRaw(6), 0u);  // the held view is retired
  EXPECT_EQ(host.counters().sectionsOutstanding(8), 2);
  ViewDescriptor d1{};
  ASSERT_EQ(host.acquire(6, &d1), 0u);  // the current view
  EXPECT_EQ(host.release(&d0), 0u);      // counted against the current view
  EXPECT_EQ(host.counters().sectionsOutstanding(8), 2);
  EXPECT_EQ(host.release(&d1), 0u);      // and this one against the retired
  EXPECT_EQ(host.counters().sectionsOutstanding(8), 1);
  EXPECT_EQ(host.release(&d1), 0u);      // no holder left: nothing happens
  EXPECT_EQ(host.unload(6), 0u);
  EXPECT_EQ(host.counters().sectionsOutstanding(8), 0);
  EXPECT_EQ(host.liveAllocations(), 1u);  // the registry alone
}

TEST_F(Registry, UnloadAnswers0WhetherLoadedOrNot) {
  for (int32_t kind : {9, -1, 6}) EXPECT_EQ(host.unload(kind), 0u) << kind;
  ASSERT_EQ(host.loadRaw(6), 0u);
  ASSERT_EQ(host.loadRaw(8), 0u);
  EXPECT_EQ(host.unload(6), 0u);
  EXPECT_EQ(host.counters().sectionsOutstanding(8), 0);
  EXPECT_EQ(host.counters().sectionsReturned[8].load(), 1u);
  EXPECT_EQ(host.unload(6), 0u);
  EXPECT_EQ(host.counters().sectionsReturned[8].load(), 1u);
  ViewDescriptor d{};
  d.descriptorVersion = 1;
  EXPECT_EQ(host.acquire(6, &d), 5000u);
  EXPECT_EQ(host.acquire(8, &d), 0u);  // the other kind is untouched
  EXPECT_EQ(host.release(&d), 0u);
  EXPECT_EQ(host.unload(8), 0u);
  EXPECT_EQ(host.liveAllocations(), 1u);  // the registry alone
}

}  // namespace
}  // namespace urldb::testing
