// The host's move of a large database onto huge pages: the database reads
// the same and everything goes back with it on and off, the switches turn
// it off, a system that offers none changes nothing, the regions noted are
// those the blocks lie in, and the mappings listed are the ones the
// regions must lie in.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "client/match_driver.h"
#include "client/rule_tree_output.h"
#include "client/url_decomposer.h"
#include "dbtools/rule_record_reader.h"
#include "hosting/huge_page_backing.h"
#include "hosting/module_host.h"
#include "rules/demonstration_rules.h"
#include "test_files.h"

namespace urldb::testing {
namespace {

using hosting::HostMode;
using hosting::HugePageBacking;
using hosting::ModuleHost;
using hosting::platform::AddressRange;

// Sets an environment variable for one scope, and puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(name, value);
  }
  ~ScopedEnvironment() { set(name_, old_ ? old_->c_str() : nullptr); }

 private:
  static void set(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
#endif
  }

  const char* name_;
  std::optional<std::string> old_;
};

// What one load of the default rule database gave: its trees written back,
// the ids of the demonstration URLs' hits, and what the host saw.
struct LoadOutcome {
  std::vector<uint8_t> written;
  std::vector<std::vector<uint32_t>> ids;
  bool rootsMatchSection = false;
  HugePageBacking::Tally tally;
  bool backingOn = false;
  uint64_t liveAfterUnload = 0;
  uint64_t baseline = 0;
  uint64_t bytesAfterUnload = 0;  // audited hosts only
  uint64_t baselineBytes = 0;
};

// A host whose backing queues the regions of any load of a megabyte or more.
void lookAtEveryLoad(ModuleHost& host) { host.hugePages().setMinimumBytes(uint64_t(1) << 20); }

// Loads kind 5 from the embedded default database (5 MB of blocks) on a
// host of `mode` with the huge-page backing switched `on`, waits until the
// backing is done, reads the database, and gives everything back.
void loadAndRead(HostMode mode, bool on, LoadOutcome& out) {
  ModuleHost host(URLDB_MODULE_PATH, mode);
  host.hugePages().setEnabled(on);
  lookAtEveryLoad(host);
  ASSERT_EQ(host.start(), 0u);
  out.baseline = host.liveAllocations();
  if (mode == HostMode::audited) out.baselineBytes = host.liveBytes();
  ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
  host.hugePages().settle();
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  ASSERT_EQ(host.acquire(URLDB_KIND_RULES, &d), 0u);
  const auto& db = *static_cast<const RuleDatabase*>(d.dataPointer);

  ByteWriter w{};
  ASSERT_EQ(client::writeRoots(db, w), 0);
  out.written = client::writtenBytes(w);
  client::freeWriter(w, ModuleHost::hostServiceFunction());
  const auto section = host.section(7);
  const auto layout = dbtools::ruleSectionLayout(section);
  ASSERT_TRUE(layout.has_value());
  out.rootsMatchSection =
      out.written == std::vector<uint8_t>(section.begin() + long(layout->rootsOffset), section.end());

  for (const rules::Expectation& e : rules::demonstrationRules().expectations) {
    client::DecomposedUrl url;
    std::vector<uint32_t> ids;
    if (client::decomposeUrl(e.url, url)) {
      std::vector<client::RuleHit> hits;
      client::matchUrl(db, url, ModuleHost::hostServiceFunction(), hits);
      for (const client::RuleHit& h : hits) ids.push_back(h.id);
    }
    out.ids.push_back(ids);
  }

  ASSERT_EQ(host.release(&d), 0u);
  ASSERT_EQ(host.unload(URLDB_KIND_RULES), 0u);
  out.liveAfterUnload = host.liveAllocations();
  if (mode == HostMode::audited) out.bytesAfterUnload = host.liveBytes();
  out.tally = host.hugePages().tally();
  out.backingOn = host.hugePages().enabled();
  host.stop();
}

TEST(HugePages, TheDatabaseReadsTheSameAndGoesBackWithTheBackingOnAndOff) {
  struct Case {
    HostMode mode;
    bool on;
  };
  const Case cases[] = {{HostMode::production, false}, {HostMode::production, true}, {HostMode::audited, false}};
  const bool offered = hosting::platform::hugePageSize() != 0;
  std::optional<LoadOutcome> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(hosting::nameOf(c.mode)) + (c.on ? ", backing on" : ", backing off"));
    LoadOutcome out;
    loadAndRead(c.mode, c.on, out);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(out.rootsMatchSection);
    EXPECT_EQ(out.liveAfterUnload, out.baseline);
    EXPECT_EQ(out.bytesAfterUnload, out.baselineBytes);
    if (c.on && offered) {
      // The load grew the heap by megabytes: its regions were queued, and
      // each one settled one way or the other.
      EXPECT_GT(out.tally.queued, 0u);
      EXPECT_EQ(out.tally.collapsed + out.tally.refused + out.tally.gone, out.tally.queued);
    } else {
      EXPECT_EQ(out.tally.queued, 0u);
      EXPECT_FALSE(out.backingOn);
    }
    if (!first) {
      first = out;
      size_t hits = 0;
      for (const auto& ids : out.ids) hits += ids.size();
      EXPECT_GT(hits, 0u);  // the comparison below means something
    } else {
      EXPECT_EQ(out.written, first->written);
      EXPECT_EQ(out.ids, first->ids);
    }
  }
}

TEST(HugePages, SwitchesTurnTheBackingOff) {
  struct Case {
    const char* name;
    const char* environment;  // URLDB_HUGE_PAGES as the host is made; null: unset
    HostMode mode;
    std::optional<bool> setTo;  // setEnabled after the host is made
    bool on;                    // where the system offers huge pages
  };
  const Case cases[] = {
      {"production host as made", nullptr, HostMode::production, std::nullopt, true},
      {"URLDB_HUGE_PAGES=0", "0", HostMode::production, std::nullopt, false},
      {"URLDB_HUGE_PAGES=off", "off", HostMode::production, std::nullopt, false},
      {"URLDB_HUGE_PAGES=1", "1", HostMode::production, std::nullopt, true},
      {"setEnabled(false)", nullptr, HostMode::production, false, false},
      {"setEnabled(true) after URLDB_HUGE_PAGES=0", "0", HostMode::production, true, true},
      {"audited host as made", nullptr, HostMode::audited, std::nullopt, false},
      {"audited host told setEnabled(true)", nullptr, HostMode::audited, true, false},
  };
  const bool offered = hosting::platform::hugePageSize() != 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment environment("URLDB_HUGE_PAGES", c.environment);
    ModuleHost host(URLDB_MODULE_PATH, c.mode);
    if (c.setTo) host.hugePages().setEnabled(*c.setTo);
    lookAtEveryLoad(host);
    EXPECT_EQ(host.hugePages().enabled(), c.on && offered);
    ASSERT_EQ(host.start(), 0u);
    ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
    host.hugePages().settle();
    EXPECT_EQ(host.hugePages().tally().queued > 0, c.on && offered);
    ASSERT_EQ(host.unload(URLDB_KIND_RULES), 0u);
    host.stop();
  }
}

#if !defined(_WIN32)
// A process told to keep off huge pages: the backing stays off, a large
// load is as it always was, and asking for the backing says no.
TEST(HugePages, AProcessKeptOffHugePagesLoadsAsBefore) {
  ASSERT_EQ(::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0);
  struct Restore {
    ~Restore() { ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0); }
  } restore;
  EXPECT_EQ(hosting::platform::hugePageSize(), 0u);
  ModuleHost host(URLDB_MODULE_PATH, HostMode::production);
  EXPECT_FALSE(host.hugePages().enabled());
  EXPECT_FALSE(host.hugePages().setEnabled(true));
  host.hugePages().setMinimumBytes(0);
  ASSERT_EQ(host.start(), 0u);
  const uint64_t baseline = host.liveAllocations();
  ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
  host.hugePages().settle();
  EXPECT_EQ(host.hugePages().tally().queued, 0u);
  ASSERT_EQ(host.unload(URLDB_KIND_RULES), 0u);
  EXPECT_EQ(host.liveAllocations(), baseline);
  host.stop();
}

// A process forked after the host's worker started, which the child does
// not have: the child's loads are still moved, and settle returns there.
TEST(HugePages, AForkedChildMovesItsOwnLoads) {
  ModuleHost host(URLDB_MODULE_PATH, HostMode::production);
  if (!host.hugePages().enabled()) GTEST_SKIP() << "no huge pages offered here";
  lookAtEveryLoad(host);
  ASSERT_EQ(host.start(), 0u);
  ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
  host.hugePages().settle();
  ASSERT_GT(host.hugePages().tally().queued, 0u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A child that hangs is ended by the alarm, and fails.
    ::alarm(60);
    const uint64_t queuedBefore = host.hugePages().tally().queued;
    if (host.unload(URLDB_KIND_RULES) != 0 || host.load(URLDB_KIND_RULES) != 0) ::_exit(2);
    host.hugePages().settle();
    const HugePageBacking::Tally t = host.hugePages().tally();
    if (t.queued <= queuedBefore) ::_exit(3);
    if (t.collapsed + t.refused + t.gone != t.queued) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // 2 to 4: the step that failed; killed by SIGALRM: the child hung.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's wait status: " << status;
  ASSERT_EQ(host.unload(URLDB_KIND_RULES), 0u);
  host.stop();
}
#endif

TEST(HugePages, ARegionSetHoldsEveryRegionABlockTouchesOnce) {
  constexpr uintptr_t M = uintptr_t(1) << hosting::RegionSet::kShift;  // 2 MB
  constexpr uint64_t kLarge = hosting::RegionSet::kSmallBlock;
  struct Block {
    uintptr_t start;
    uint64_t size;
  };
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    unsigned shift;  // of the regions asked for
    std::vector<uintptr_t> regions;
    size_t units = SIZE_MAX;  // 2 MB units noted; SIZE_MAX: one per region given
  };
  const Case cases[] = {
      {"none", {}, 21, {}},
      {"small blocks within one region", {{M + 16, 4}, {M + 20, 8}, {2 * M - 1, 1}}, 21, {M}},
      {"a small block first across a boundary", {{M - 8, 24}}, 21, {0, M}},
      {"a large block across a boundary, after a small one", {{M - 100, 8}, {M - 8, kLarge}}, 21, {0, M}},
      {"a large block over several regions", {{M + 5, 3 * M}}, 21, {M, 2 * M, 3 * M, 4 * M}},
      {"a large block ending on a boundary", {{M, M}}, 21, {M}},
      {"a block of no bytes", {{5 * M + 70, 0}}, 21, {5 * M}},
      {"regions in any order, and again",
       {{9 * M + 8, 8}, {8, 8}, {4 * M, 4}, {9 * M, 4}, {9, 1}, {4 * M + 1, 4}, {M, 8}, {2 * M, 8}, {3 * M, 8},
        {4 * M, 8}, {9 * M, 8}},
       21, {0, M, 2 * M, 3 * M, 4 * M, 9 * M}},
      {"in regions of 8 MB", {{M, 8}, {3 * M, 8}, {4 * M, 8}, {13 * M, 8}}, 23, {0, 4 * M, 12 * M}, 4},
      {"the top of the address space", {{UINTPTR_MAX - M, M + 1}}, 21,
       {(UINTPTR_MAX - M) & ~(M - 1), UINTPTR_MAX & ~(M - 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosting::RegionSet set;
    for (const Block& b : c.blocks) set.add(b.start, b.size);
    EXPECT_EQ(set.regions(c.shift), c.regions);
    EXPECT_EQ(set.size(), c.units == SIZE_MAX ? c.regions.size() : c.units);
    EXPECT_FALSE(set.overflowed());
  }
  // Thousands of regions, each more than once: the set grows and keeps
  // every one once.
  hosting::RegionSet many;
  std::vector<uintptr_t> expected;
  for (uintptr_t r = 0; r < 5000; ++r) {
    many.add((r * 7919 % 5000) * M, 24);
    many.add((r * 104729 % 5000) * M + 100, 24);
    expected.push_back(r * M);
  }
  EXPECT_EQ(many.regions(21), expected);
  EXPECT_EQ(many.size(), 5000u);
  EXPECT_FALSE(many.overflowed());
}

// The production host notes the blocks it gives a thread while that
// thread's load notes, and no others.
TEST(HugePages, TheProductionHostNotesTheBlocksOfTheLoadingThreadOnly) {
  ModuleHost host(URLDB_MODULE_PATH, HostMode::production);
  if (!host.hugePages().enabled()) GTEST_SKIP() << "no huge pages offered here";
  host.hugePages().setMinimumBytes(0);  // note from the first block
  const HostServiceFn fn = ModuleHost::hostServiceFunction();
  std::unique_ptr<hosting::RegionSet> noted = host.hugePages().beginLoad();
  ASSERT_NE(noted, nullptr);
  void* big = nullptr;
  void* small = nullptr;
  void* grown = nullptr;
  ASSERT_EQ(fn(URLDB_HOST_ALLOC, uint64_t(5) << 20, &big), 0u);
  ASSERT_EQ(fn(URLDB_HOST_ALLOC, uint64_t(40), &small), 0u);
  ASSERT_EQ(fn(URLDB_HOST_REALLOC, nullptr, uint64_t(100), &grown), 0u);
  void* elsewhere = nullptr;
  std::thread other([&] { fn(URLDB_HOST_ALLOC, uint64_t(3) << 20, &elsewhere); });
  other.join();
  const std::vector<uintptr_t> regions = noted->regions(hosting::RegionSet::kShift);
  host.hugePages().endLoad(std::move(noted), false);
  auto holds = [&](void* block, uint64_t size) {
    const uintptr_t M = uintptr_t(1) << hosting::RegionSet::kShift;
    for (uintptr_t at = reinterpret_cast<uintptr_t>(block) & ~(M - 1);
         at < reinterpret_cast<uintptr_t>(block) + size; at += M) {
      if (!std::binary_search(regions.begin(), regions.end(), at)) return false;
    }
    return true;
  };
  EXPECT_TRUE(holds(big, uint64_t(5) << 20));
  EXPECT_TRUE(holds(small, 40));
  EXPECT_TRUE(holds(grown, 100));
  // The other thread's block, mapped on its own, lies in regions of its own.
  EXPECT_FALSE(holds(static_cast<char*>(elsewhere) + (uint64_t(1) << 20), 1));
  // After the load the thread notes nothing more.
  void* after = nullptr;
  ASSERT_EQ(fn(URLDB_HOST_ALLOC, uint64_t(24), &after), 0u);
  EXPECT_EQ(hosting::block_regions::t_noting, nullptr);
  for (void* b : {big, small, grown, elsewhere, after}) ASSERT_EQ(fn(URLDB_HOST_FREE, b), 0u);
}

#if !defined(_WIN32)
// The listing of the process's mappings that the backing compares: private
// anonymous writable memory is in it, memory of a file or without write
// access is not.
TEST(HugePages, TheListingHoldsPrivateAnonymousWritableMemoryOnly) {
  const size_t size = size_t(4) << 20;
  auto inside = [](const std::vector<AddressRange>& ranges, const void* p, size_t n) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    for (const AddressRange& r : ranges)
      if (r.start <= at && at + n <= r.end) return true;
    return false;
  };
  auto overlaps = [](const std::vector<AddressRange>& ranges, const void* p, size_t n) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    for (const AddressRange& r : ranges)
      if (r.start < at + n && at < r.end) return true;
    return false;
  };
  void* anonymous = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* readOnly = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* shared = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  TempFile file("huge_pages_listing.bin", std::vector<uint8_t>(size, 7));
  const int fd = ::open(file.path().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* ofFile = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(anonymous, MAP_FAILED);
  ASSERT_NE(readOnly, MAP_FAILED);
  ASSERT_NE(shared, MAP_FAILED);
  ASSERT_NE(ofFile, MAP_FAILED);

  const std::vector<AddressRange> listed = hosting::platform::writableAnonymousMappings();
  for (size_t i = 1; i < listed.size(); ++i) EXPECT_LE(listed[i - 1].end, listed[i].start);
  EXPECT_TRUE(inside(listed, anonymous, size));
  EXPECT_FALSE(overlaps(listed, readOnly, size));
  EXPECT_FALSE(overlaps(listed, shared, size));
  EXPECT_FALSE(overlaps(listed, ofFile, size));
  // The C library's heap is there too.
  void* block = std::malloc(64);
  EXPECT_TRUE(inside(hosting::platform::writableAnonymousMappings(), block, 64));
  std::free(block);

  ::munmap(anonymous, size);
  ::munmap(readOnly, size);
  ::munmap(shared, size);
  ::munmap(ofFile, size);
}
#endif

}  // namespace
}  // namespace urldb::testing
