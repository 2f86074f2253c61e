// Section and file sources as seen through the module: fetches are shared
// and counted, failures hold nothing, and every allocation can fail.
#include <gtest/gtest.h>

#include <functional>

#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"
#include "test_files.h"

namespace urldb {
namespace {

using hosting::ModuleHost;
using testing::TempFile;

constexpr uint32_t kSectionGet = URLDB_HOST_SECTION_GET;

int64_t outstandingSections(const ModuleHost& host) {
  int64_t total = 0;
  for (uint32_t id = 1; id <= 8; ++id) total += host.counters().sectionsOutstanding(id);
  return total;
}

class SourcesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host.start(), 0u); }
  ModuleHost host{URLDB_MODULE_PATH, urldb::testing::suiteHostMode()};
};

// Kinds 1 and 7 read section 4, kinds 1 and 8 section 5: while both are
// loaded the section is fetched once, and it goes back with the last unload.
TEST_F(SourcesTest, KindsSharingASectionFetchItOnce) {
  struct Pair {
    int32_t rawKind;
    uint32_t sectionId;
  };
  for (const Pair p : {Pair{7, 4}, Pair{8, 5}}) {
    SCOPED_TRACE(p.rawKind);
    host.counters().reset();
    ASSERT_EQ(host.loadRaw(p.rawKind), 0u);
    ASSERT_EQ(host.load(URLDB_KIND_BLOOM_PAIR), 0u);
    EXPECT_EQ(host.counters().sectionsLent[p.sectionId].load(), 1u);
    EXPECT_EQ(host.unload(p.rawKind), 0u);
    EXPECT_EQ(host.counters().sectionsOutstanding(p.sectionId), 1);
    EXPECT_EQ(host.unload(URLDB_KIND_BLOOM_PAIR), 0u);
    EXPECT_EQ(outstandingSections(host), 0);
    EXPECT_EQ(host.counters().sectionsLent[p.sectionId].load(), 1u);
  }
}

TEST_F(SourcesTest, AFailedSectionFetchIsAskedAgainOnTheNextLoad) {
  host.failSectionGets(1);
  EXPECT_EQ(host.loadRaw(6), URLDB_NOT_LOADED);
  EXPECT_EQ(host.counters().callsOf(kSectionGet), 1u);
  EXPECT_EQ(host.loadRaw(6), 0u);
  EXPECT_EQ(host.counters().callsOf(kSectionGet), 2u);
  EXPECT_EQ(host.counters().sectionsOutstanding(8), 1);
  EXPECT_EQ(host.unload(6), 0u);
  EXPECT_EQ(host.counters().sectionsOutstanding(8), 0);
  EXPECT_EQ(host.liveAllocations(), 1u);
}

TEST_F(SourcesTest, SectionsThatCannotBeLentLeaveNothingHeld) {
  static const uint8_t kByte = 0;
  struct Case {
    const char* name;
    bool remove;                      // the host has no section 8
    std::span<const uint8_t> bytes;   // otherwise it lends these
    uint32_t expected;
  };
  const Case cases[] = {
      {"missing", true, {}, URLDB_NOT_LOADED},
      {"set without bytes", false, {}, URLDB_NOT_LOADED},
      {"empty but present", false, std::span<const uint8_t>(&kByte, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.counters().reset();
    if (c.remove) {
      host.removeSection(8);
    } else {
      host.setSection(8, c.bytes);
    }
    EXPECT_EQ(host.loadRaw(6), c.expected);
    EXPECT_EQ(host.counters().badSectionReturns.load(), 0u);
    if (c.expected == 0) {
      ViewDescriptor d{};
      d.descriptorVersion = 3;
      ASSERT_EQ(host.acquire(6, &d), 0u);
      EXPECT_EQ(d.rawSize, 0u);
      EXPECT_EQ(d.loaded, 1u);
      host.unload(6);
    }
    EXPECT_EQ(outstandingSections(host), 0);
    EXPECT_EQ(host.liveAllocations(), 1u);
    // The source is idle again: the next load asks the host afresh.
    host.restoreSection(8);
    EXPECT_EQ(host.loadRaw(6), 0u);
    EXPECT_EQ(host.unload(6), 0u);
    EXPECT_EQ(outstandingSections(host), 0);
  }
}

// A file is opened, read whole with one request and closed within the load;
// one that cannot be read whole fails the load with no memory held.
TEST_F(SourcesTest, FilesAreReadWholeOnceAndClosed) {
  const auto section1 = host.section(1);
  TempFile empty("empty.sig", {});
  TempFile full("section1.sig", std::vector<uint8_t>(section1.begin(), section1.end()));
  struct Case {
    const char* name;
    std::string path;
    uint64_t readLimit;
    uint64_t opened;
    uint64_t reads;
    uint32_t expected;
  };
  const Case cases[] = {
      {"no such file", full.path() + ".missing", UINT64_MAX, 0, 0, URLDB_NOT_LOADED},
      {"zero length", empty.path(), UINT64_MAX, 1, 0, URLDB_NOT_LOADED},
      {"short read", full.path(), section1.size() - 1, 1, 1, URLDB_NOT_LOADED},
      {"whole file", full.path(), UINT64_MAX, 1, 1, URLDB_OK},
  };
  const uint64_t baseline = host.liveAllocations();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.counters().reset();
    host.limitFileReads(c.readLimit);
    EXPECT_EQ(host.loadFile(0, c.path), c.expected);
    EXPECT_EQ(host.counters().filesOpened.load(), c.opened);
    EXPECT_EQ(host.counters().filesClosed.load(), c.opened);
    EXPECT_EQ(host.counters().callsOf(URLDB_HOST_FILE_READ), c.reads);
    if (c.expected == URLDB_OK) {
      // The view and the file's one block; the unload gives both back.
      EXPECT_EQ(host.liveAllocations(), baseline + 2);
      EXPECT_EQ(host.unload(0), 0u);
    }
    EXPECT_EQ(host.liveAllocations(), baseline);
    host.clearFileReadLimit();
  }
}

// Fails allocation 1, 2, ... of one load in turn until the load runs with no
// allocation failing. Every failed attempt answers 5000 and leaves memory,
// sections and files exactly as before. Returns the last attempt's result.
uint32_t loadUnderEveryAllocationFailure(ModuleHost& host, const std::function<uint32_t()>& load,
                                         int32_t kind) {
  const uint64_t liveBefore = host.liveAllocations();
  for (uint64_t n = 1; n < 1000; ++n) {
    SCOPED_TRACE(n);
    const uint64_t failedBefore = host.counters().failedAllocations.load();
    host.failAllocation(n);
    const uint32_t result = load();
    host.clearAllocationFailure();
    const bool hit = host.counters().failedAllocations.load() != failedBefore;
    if (!hit) return result;
    EXPECT_EQ(result, URLDB_NOT_LOADED);
    EXPECT_EQ(host.liveAllocations(), liveBefore);
    EXPECT_EQ(outstandingSections(host), 0);
    EXPECT_EQ(host.counters().filesClosed.load(), host.counters().filesOpened.load());
    ViewDescriptor d{};
    EXPECT_EQ(host.acquire(kind, &d), URLDB_NOT_LOADED);
  }
  ADD_FAILURE() << "the load never ran without a failing allocation";
  return URLDB_NOT_LOADED;
}

TEST_F(SourcesTest, EveryAllocationOfARawLoadCanFail) {
  URLDB_NEEDS_AUDITED_HOST();
  for (int32_t kind : {0, 2, 3, 4, 5, 6, 7, 8}) {
    SCOPED_TRACE(kind);
    const uint64_t failedBefore = host.counters().failedAllocations.load();
    const uint32_t last =
        loadUnderEveryAllocationFailure(host, [&] { return host.loadRaw(kind); }, kind);
    EXPECT_GT(host.counters().failedAllocations.load(), failedBefore);  // the view itself
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(host.unload(kind), 0u);
    EXPECT_EQ(outstandingSections(host), 0);
    EXPECT_EQ(host.liveAllocations(), 1u);
  }
}

TEST_F(SourcesTest, EveryAllocationOfAFileLoadCanFail) {
  URLDB_NEEDS_AUDITED_HOST();
  const auto section1 = host.section(1);
  TempFile file("section1.sig", std::vector<uint8_t>(section1.begin(), section1.end()));
  const uint32_t last =
      loadUnderEveryAllocationFailure(host, [&] { return host.loadFile(0, file.path()); }, 0);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(host.unload(0), 0u);
  EXPECT_EQ(host.liveAllocations(), 1u);
  EXPECT_EQ(host.counters().filesClosed.load(), host.counters().filesOpened.load());
}

}  // namespace
}  // namespace urldb
