// The database update soak (tests/support/reload_soak.h) over the module's
// own code built with ThreadSanitizer: readers on thirteen threads and a
// writer that switches containers and reloads every kind, under a host
// whose memory, locks and section lends are real and counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dbtools/container.h"
#include "host/host_services.h"
#include "module/module_entry.h"
#include "module/registry.h"
#include "tests/tsan/mutex_lock_codes.h"
#include "tests/support/reload_soak.h"

namespace {

// Serves the current container's sections; a lend keeps its container alive
// after a switch until it comes back.
struct SwitchingHost {
  // The payloads in sections point into bytes, so bytes must not change once the container has
  // been read.
  struct Served {
    std::vector<uint8_t> bytes;
    std::vector<urldb::dbtools::ContainerSection> sections;
  };
  // Guards current and lends. The two counters are atomic because they are also changed without
  // it.
  std::mutex mutex;
  std::shared_ptr<Served> current;
  // A multimap, because one payload may be lent several times at once and each lend needs its own
  // entry.
  std::multimap<const uint8_t*, std::shared_ptr<Served>> lends;
  std::atomic<uint64_t> badReturns{0};
  std::atomic<uint64_t> liveBytes{0};

  void use(const std::vector<uint8_t>& bytes) {
    auto next = std::make_shared<Served>();
    next->bytes = bytes;
    // Reads the copy just stored in next, not the caller's vector, so the sections stay valid as
    // long as the Served does. The lock is taken only afterwards, for the swap.
    next->sections = urldb::dbtools::readContainer(next->bytes).sections;
    std::lock_guard<std::mutex> guard(mutex);
    current = std::move(next);
  }
};

// The host functions are plain callbacks with no context argument, so they find the test's host
// here. It must be set before the first allocation and stay set until the last free.
SwitchingHost* g_host = nullptr;

// Blocks carry their size in front, so live bytes can be counted.
void* allocateCounted(uint64_t size) {
  // Only 8 of the 16 extra bytes hold the size; the full 16 keep the returned pointer aligned to
  // 16 wherever malloc's is. A request for 100 bytes takes 116, returns the address 16 bytes in
  // and adds 100 to liveBytes.
  auto* block = static_cast<uint64_t*>(std::malloc(size + 16));
  if (block == nullptr) return nullptr;
  block[0] = size;
  g_host->liveBytes += size;
  return block + 2;
}
void freeCounted(void* p) {
  if (p == nullptr) return;
  // Valid only for pointers from allocateCounted, whose size word lies 16 bytes before them.
  uint64_t* block = static_cast<uint64_t*>(p) - 2;
  g_host->liveBytes -= block[0];
  std::free(block);
}

uint32_t serviceHost(uint32_t code, ...) {
  va_list list;
  va_start(list, code);
  uint32_t result = 1;
  // The flag bit is cleared first, so a code with or without it reaches the same case.
  switch (code & ~URLDB_CODE_VA_LIST) {
    case URLDB_HOST_ALLOC: {
      const uint64_t size = va_arg(list, uint64_t);
      auto** out = va_arg(list, void**);
      if (void* p = allocateCounted(size)) {
        *out = p;
        result = 0;
      }
      break;
    }
    case URLDB_HOST_FREE:
      freeCounted(va_arg(list, void*));
      result = 0;
      break;
    case URLDB_HOST_REALLOC: {
      void* old = va_arg(list, void*);
      const uint64_t size = va_arg(list, uint64_t);
      auto** out = va_arg(list, void**);
      // The new block is obtained before the old one is touched, so a failed request leaves the
      // old block intact and returns 1. Growing 40 bytes to 100 copies 40, and so does shrinking
      // 100 to 40. A null old block makes this a plain allocation.
      if (void* p = allocateCounted(size)) {
        if (old != nullptr) {
          const uint64_t oldSize = (static_cast<uint64_t*>(old) - 2)[0];
          std::memcpy(p, old, std::min(oldSize, size));
          freeCounted(old);
        }
        *out = p;
        result = 0;
      }
      break;
    }
    default:
      if (urldb::tsan::serveLockCode(code & ~URLDB_CODE_VA_LIST, &list)) result = 0;
      break;
  }
  va_end(list);
  return result;
}

uint32_t sectionHost(uint32_t code, ...) {
  va_list list;
  va_start(list, code);
  uint32_t result = 1;
  va_arg(list, uint64_t);  // host handle
  if (code == URLDB_HOST_SECTION_GET) {
    va_arg(list, uint64_t);
    const uint64_t id = va_arg(list, uint64_t);
    auto** data = va_arg(list, const uint8_t**);
    auto* size = va_arg(list, uint32_t*);
    std::lock_guard<std::mutex> guard(g_host->mutex);
    if (id >= 1 && id <= 8 && g_host->current != nullptr) {
      // Sections come back ordered by id, so id 1 is at index 0. Reading current and recording the
      // lend under one lock keeps a switch from dropping the container between the two.
      const auto payload = g_host->current->sections[id - 1].payload;
      *data = payload.data();
      *size = uint32_t(payload.size());
      g_host->lends.emplace(payload.data(), g_host->current);
      result = 0;
    }
  } else if (code == URLDB_HOST_SECTION_PUT) {
    const auto* data = va_arg(list, const uint8_t*);
    std::shared_ptr<SwitchingHost::Served> keep;  // may free the container, outside the lock
    {
      std::lock_guard<std::mutex> guard(g_host->mutex);
      auto it = g_host->lends.find(data);
      if (it == g_host->lends.end()) {
        // An unknown pointer still gets result 0; the count makes the test fail at its end
        // instead.
        g_host->badReturns++;
      } else {
        keep = std::move(it->second);
        // Erases one entry, not every entry with this address, so a payload lent twice must come
        // back twice.
        g_host->lends.erase(it);
      }
    }
    result = 0;
  }
  va_end(list);
  return result;
}

TEST(ReloadSoakTsan, ReadersSeeOneDatabaseWhileAWriterSwitchesAndReloads) {
  SwitchingHost host;
  g_host = &host;
  urldb::host::Binding& bound = urldb::host::binding();
  const urldb::host::Binding saved = bound;
  bound.service = serviceHost;
  bound.section = sectionHost;
  ASSERT_TRUE(urldb::createRegistry());

  const std::vector<uint8_t> containers[2] = {urldb::testing::soakContainer(0).bytes,
                                              urldb::testing::soakContainer(1).bytes};
  urldb::testing::SoakHost h;
  h.service = urldb::ModuleServiceFn;
  h.hostService = serviceHost;
  // Until this first runs, current is null and sectionHost refuses every section.
  h.useContainer = [&](int which) { host.use(containers[which]); };
  h.liveBytes = [&] { return host.liveBytes.load(); };
  const urldb::testing::SoakReport r = urldb::testing::runReloadSoak(h, urldb::testing::soakDuration());
  std::printf("soak: %llu rounds, %llu rule batches, %llu other reads\n",
              (unsigned long long)r.rounds, (unsigned long long)r.batches,
              (unsigned long long)r.otherReads);

  // Must run while the counting host is still bound, so that the last frees and returned sections
  // reach it. The checks below then expect no lend and no byte left; the containers' own vectors
  // are not part of liveBytes.
  urldb::destroyRegistry();
  bound = saved;
  EXPECT_EQ(host.badReturns.load(), 0u);
  {
    std::lock_guard<std::mutex> guard(host.mutex);
    EXPECT_TRUE(host.lends.empty()) << host.lends.size() << " lends not given back";
  }
  EXPECT_EQ(host.liveBytes.load(), 0u);
  // The host is a local of this test, so the pointer must not outlive it.
  g_host = nullptr;
}

}  // namespace
