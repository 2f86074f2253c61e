// The reference host's two modes as a module sees them: the production
// host's live block count over many threads, what it leaves uncounted and
// refuses to pretend it knows, and a container file served from the start
// without checking the embedded container it replaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dbtools/container.h"
#include "dbtools/fixture_database.h"
#include "hosting/module_host.h"
#include "hosting/small_block_cache.h"
#include "test_files.h"

#if defined(URLDB_SMALL_BLOCK_CACHE_SANITIZED)
#include <sanitizer/asan_interface.h>
#endif

namespace urldb::testing {
namespace {

using hosting::HostError;
using hosting::HostMode;
using hosting::ModuleHost;

// Allocates `count` blocks through the host's service function (some by
// 102 from null, some grown by 102 afterwards), frees every other one and
// appends the rest to `kept`.
void allocateAndKeepHalf(HostServiceFn fn, int count, std::vector<void*>& kept) {
  for (int i = 0; i < count; ++i) {
    void* block = nullptr;
    const uint64_t size = uint64_t(i % 7) * 24;  // 0 among them
    const uint32_t got = i % 3 == 0 ? fn(URLDB_HOST_REALLOC, nullptr, size, &block)
                                    : fn(URLDB_HOST_ALLOC, size, &block);
    ASSERT_EQ(got, 0u);
    ASSERT_NE(block, nullptr);
    if (i % 5 == 0) {
      ASSERT_EQ(fn(URLDB_HOST_REALLOC, block, size + 500, &block), 0u);
    }
    if (i % 2 == 0) {
      ASSERT_EQ(fn(URLDB_HOST_FREE, block), 0u);
    } else {
      kept.push_back(block);
    }
  }
}

TEST(ProductionHost, CountsLiveBlocksOverThreadsThatComeAndGo) {
  ModuleHost host(URLDB_MODULE_PATH, HostMode::production);
  ASSERT_EQ(host.mode(), HostMode::production);
  ASSERT_EQ(host.start(), 0u);
  const uint64_t before = host.liveAllocations();  // the registry's own
  EXPECT_GT(before, 0u);
  const HostServiceFn fn = ModuleHost::hostServiceFunction();

  // Rounds of threads that end before the next round starts, so later
  // threads take over the counters of earlier ones.
  constexpr int kThreads = 8, kRounds = 3, kBlocks = 1000;
  std::vector<std::vector<void*>> kept(kThreads * kRounds);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back(allocateAndKeepHalf, fn, kBlocks, std::ref(kept[round * kThreads + t]));
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(host.liveAllocations(), before + uint64_t(round + 1) * kThreads * kBlocks / 2);
  }
  // Blocks freed on another thread than the one they came from.
  for (auto& blocks : kept) {
    for (void* b : blocks) ASSERT_EQ(fn(URLDB_HOST_FREE, b), 0u);
  }
  EXPECT_EQ(host.liveAllocations(), before);

  // Requests the host must refuse, without touching the count.
  EXPECT_EQ(fn(URLDB_HOST_ALLOC, uint64_t{8}, nullptr), 1u);
  EXPECT_EQ(fn(URLDB_HOST_REALLOC, nullptr, uint64_t{8}, nullptr), 1u);
  EXPECT_EQ(fn(URLDB_HOST_FREE, nullptr), 1u);
  EXPECT_EQ(host.liveAllocations(), before);

  // The memory codes stay out of every counter; the others are counted.
  for (uint32_t code : {URLDB_HOST_ALLOC, URLDB_HOST_FREE, URLDB_HOST_REALLOC}) {
    EXPECT_EQ(host.counters().callsOf(code), 0u) << code;
  }
  EXPECT_EQ(host.counters().allocationRequests.load(), 0u);
  EXPECT_GT(host.counters().callsOf(URLDB_HOST_LOCK_CREATE), 0u);
  // What only the audited host knows is refused, not answered with a guess.
  EXPECT_THROW(host.liveBytes(), std::logic_error);
  EXPECT_THROW(host.failAllocation(1), std::logic_error);
  EXPECT_THROW(host.clearAllocationFailure(), std::logic_error);

  // The module's own blocks: a load and its unload leave the count as it was.
  ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
  EXPECT_GT(host.liveAllocations(), before + 1000);
  ASSERT_EQ(host.unload(URLDB_KIND_RULES), 0u);
  EXPECT_EQ(host.liveAllocations(), before);
  EXPECT_EQ(host.stop(), 0u);
  EXPECT_EQ(host.liveAllocations(), 0u);
}

#if URLDB_SMALL_BLOCK_CACHE
// A freed element-sized block serves the thread's next small request, whole
// (all 24 bytes), and is counted live only while the module holds it; a
// block of any other size goes back to the allocator. Blocks kept by a
// thread that ends are freed with it (the leak check of the sanitizer
// build sees them otherwise).
TEST(ProductionHost, ServesSmallRequestsFromBlocksItsThreadFreed) {
  ModuleHost host(URLDB_MODULE_PATH, HostMode::production);
  const HostServiceFn fn = ModuleHost::hostServiceFunction();
  const uint64_t before = host.liveAllocations();
  void* element = nullptr;
  ASSERT_EQ(fn(URLDB_HOST_ALLOC, uint64_t{24}, &element), 0u);
  ASSERT_EQ(fn(URLDB_HOST_FREE, element), 0u);
  EXPECT_EQ(host.liveAllocations(), before);
  void* again = nullptr;
  ASSERT_EQ(fn(URLDB_HOST_ALLOC, uint64_t{16}, &again), 0u);
  EXPECT_EQ(again, element);
  EXPECT_EQ(host.liveAllocations(), before + 1);
  std::memset(again, 0x5A, 24);
  // A kept block grows like any other.
  ASSERT_EQ(fn(URLDB_HOST_REALLOC, again, uint64_t{4000}, &again), 0u);
  std::memset(again, 0x5A, 4000);
  ASSERT_EQ(fn(URLDB_HOST_FREE, again), 0u);
  // A larger block is not handed out for a small request.
  void* large = nullptr;
  void* small = nullptr;
  ASSERT_EQ(fn(URLDB_HOST_ALLOC, uint64_t{200}, &large), 0u);
  ASSERT_EQ(fn(URLDB_HOST_FREE, large), 0u);
  ASSERT_EQ(fn(URLDB_HOST_ALLOC, uint64_t{24}, &small), 0u);
  std::memset(small, 0x5A, 24);
  ASSERT_EQ(fn(URLDB_HOST_FREE, small), 0u);
  EXPECT_EQ(host.liveAllocations(), before);
  // A thread that keeps more than its cache holds, then ends.
  std::thread([&] {
    std::vector<void*> blocks(2000, nullptr);
    for (void*& b : blocks) ASSERT_EQ(fn(URLDB_HOST_ALLOC, uint64_t{24}, &b), 0u);
    for (void* b : blocks) ASSERT_EQ(fn(URLDB_HOST_FREE, b), 0u);
  }).join();
  EXPECT_EQ(host.liveAllocations(), before);
}
#endif

#if defined(URLDB_SMALL_BLOCK_CACHE_SANITIZED)
// In an AddressSanitizer build a freed small block is not kept for reuse:
// it is poisoned at once, so that a use after its free is reported, and
// the next small request gets a block of its own.
TEST(ProductionHost, LeavesFreedSmallBlocksToTheSanitizer) {
  ModuleHost host(URLDB_MODULE_PATH, HostMode::production);
  const HostServiceFn fn = ModuleHost::hostServiceFunction();
  for (const uint64_t size : {uint64_t{1}, uint64_t{16}, uint64_t{24}}) {
    void* element = nullptr;
    ASSERT_EQ(fn(URLDB_HOST_ALLOC, size, &element), 0u);
    ASSERT_EQ(fn(URLDB_HOST_FREE, element), 0u);
    EXPECT_TRUE(__asan_address_is_poisoned(element)) << size;
    void* again = nullptr;
    ASSERT_EQ(fn(URLDB_HOST_ALLOC, size, &again), 0u);
    EXPECT_NE(again, element) << size;
    ASSERT_EQ(fn(URLDB_HOST_FREE, again), 0u);
  }
}
#endif

#if defined(__GLIBC__)
// Blocks freed at a thread's end after its cache of small blocks has been
// handed back (by a thread_local of the caller's, destroyed later) go
// straight to the allocator; kept, no one would free them (the leak check
// of the sanitizer build sees them).
struct FreesAtThreadEnd {
  HostServiceFn fn = nullptr;
  ~FreesAtThreadEnd() {
    for (int i = 0; i < 8; ++i) {
      void* block = nullptr;
      if (fn(URLDB_HOST_ALLOC, uint64_t{24}, &block) == 0) fn(URLDB_HOST_FREE, block);
    }
  }
};

TEST(ProductionHost, FreesSmallBlocksFreedAfterItsThreadsCacheIsGone) {
  ModuleHost host(URLDB_MODULE_PATH, HostMode::production);
  const HostServiceFn fn = ModuleHost::hostServiceFunction();
  const uint64_t before = host.liveAllocations();
  std::thread([fn] {
    // Constructed before the thread's first request, so destroyed after
    // the cache that request sets up.
    thread_local FreesAtThreadEnd late;
    late.fn = fn;
    void* block = nullptr;
    ASSERT_EQ(fn(URLDB_HOST_ALLOC, uint64_t{24}, &block), 0u);
    ASSERT_EQ(fn(URLDB_HOST_FREE, block), 0u);
  }).join();
  EXPECT_EQ(host.liveAllocations(), before);
}
#endif

#if !defined(_WIN32)
// More threads at once than the count has shards: threads share them.
TEST(ProductionHost, CountsRightWithMoreThreadsThanCounters) {
  ModuleHost host(URLDB_MODULE_PATH, HostMode::production);
  const HostServiceFn fn = ModuleHost::hostServiceFunction();
  constexpr int kThreads = 300;
  std::mutex mutex;
  std::condition_variable allIn;
  int arrived = 0;
  std::vector<void*> blocks(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      void* scratch = nullptr;
      fn(URLDB_HOST_ALLOC, uint64_t{16}, &scratch);
      fn(URLDB_HOST_ALLOC, uint64_t{16}, &blocks[t]);
      // Every thread stays until all have added.
      std::unique_lock<std::mutex> lock(mutex);
      if (++arrived == kThreads) allIn.notify_all();
      allIn.wait(lock, [&] { return arrived == kThreads; });
      lock.unlock();
      fn(URLDB_HOST_FREE, scratch);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(host.liveAllocations(), uint64_t(kThreads));
  for (void* b : blocks) fn(URLDB_HOST_FREE, b);
  EXPECT_EQ(host.liveAllocations(), 0u);
}
#endif

TEST(AuditedHost, IsTheDefaultAndCountsEveryMemoryCode) {
  ModuleHost host(URLDB_MODULE_PATH);
  EXPECT_EQ(host.mode(), HostMode::audited);
  const HostServiceFn fn = ModuleHost::hostServiceFunction();
  void* block = nullptr;
  ASSERT_EQ(fn(URLDB_HOST_ALLOC, uint64_t{40}, &block), 0u);
  ASSERT_EQ(fn(URLDB_HOST_REALLOC, block, uint64_t{80}, &block), 0u);
  EXPECT_EQ(host.liveBytes(), 80u);
  ASSERT_EQ(fn(URLDB_HOST_FREE, block), 0u);
  EXPECT_EQ(fn(URLDB_HOST_FREE, block), 1u);  // no longer the host's
  EXPECT_EQ(host.counters().callsOf(URLDB_HOST_ALLOC), 1u);
  EXPECT_EQ(host.counters().callsOf(URLDB_HOST_REALLOC), 1u);
  EXPECT_EQ(host.counters().callsOf(URLDB_HOST_FREE), 2u);
  EXPECT_EQ(host.counters().allocationRequests.load(), 2u);
  EXPECT_EQ(host.counters().badFrees.load(), 1u);
}

// A host made with a container file serves that file's sections from the
// start; the embedded container it never serves is not checked, so a module
// whose own container is damaged still runs on a good file.
TEST(ContainerFileHost, ServesTheFileAndLeavesTheEmbeddedContainerUnchecked) {
  auto module = readFileBytes(URLDB_MODULE_PATH);
  const auto embedded = readFileBytes(URLDB_CONTAINER_FILE);
  const auto at = std::search(module.begin(), module.end(), embedded.begin(), embedded.end());
  ASSERT_NE(at, module.end());
  *(at + std::ptrdiff_t(embedded.size()) - 1) ^= 0x20;  // the last payload byte
  TempFile damagedModule("damaged-embedded.so", module);
  EXPECT_THROW(ModuleHost(damagedModule.path(), HostMode::production), HostError);

  auto payloads = dbtools::fixtureSectionPayloads();
  payloads[7] = {'D', 'R', 'S', '_', 'f', 'i', 'l', 'e'};
  const auto packed = dbtools::packContainer(payloads);
  TempFile good("good-start.container", packed);
  auto cut = packed;
  cut.resize(cut.size() - 1);
  TempFile bad("cut-start.container", cut);

  for (const HostMode mode : {HostMode::audited, HostMode::production}) {
    SCOPED_TRACE(hosting::nameOf(mode));
    const std::pair<std::string, std::string> refusals[] = {
        {bad.path(), bad.path() + ": damaged database container: section 8"},
        {bad.path() + ".missing", bad.path() + ".missing: cannot open the container file"},
    };
    for (const auto& [path, message] : refusals) {
      try {
        ModuleHost host(damagedModule.path(), mode, path);
        ADD_FAILURE() << path << " was accepted";
      } catch (const HostError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
      }
    }
    // The refusals left no host active.
    ModuleHost host(damagedModule.path(), mode, good.path());
    EXPECT_EQ(host.containerOrigin(), good.path());
    ASSERT_EQ(host.start(), 0u);
    ASSERT_EQ(host.loadRaw(6), 0u);
    ViewDescriptor d{};
    d.descriptorVersion = 3;
    ASSERT_EQ(host.acquire(6, &d), 0u);
    EXPECT_EQ(std::string(static_cast<const char*>(d.dataPointer), d.rawSize), "DRS_file");
    host.release(&d);
    host.unload(6);
    ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
    ASSERT_EQ(host.unload(URLDB_KIND_RULES), 0u);
  }
}

}  // namespace
}  // namespace urldb::testing
