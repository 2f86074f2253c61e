// Loads, acquires, releases and unloads from many threads through the
// dispatcher, built with ThreadSanitizer: the registry, its views and their
// sources are touched only under the registry's host lock, so any access
// outside it shows up as a race.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/host_services.h"
#include "module/module_entry.h"
#include "module/registry.h"
#include "tests/tsan/mutex_lock_codes.h"

namespace {

// Indexed by section id 1 to 8, so slot 0 is never lent. The test never writes these bytes, so
// many threads may read them together.
uint8_t g_sections[9][64];

// Memory from the heap and locks that really exclude; nothing else.
uint32_t lockingHost(uint32_t code, ...) {
  va_list list;
  va_start(list, code);
  uint32_t result = 1;
  switch (code) {
    case URLDB_HOST_ALLOC: {
      const uint64_t size = va_arg(list, uint64_t);
      auto** out = va_arg(list, void**);
      *out = std::malloc(size == 0 ? 1 : size);
      result = 0;
      break;
    }
    case URLDB_HOST_FREE:
      std::free(va_arg(list, void*));
      result = 0;
      break;
    default:
      // The helper reads the lock's own arguments from the same list, hence the pointer; a code it
      // does not serve leaves the result at 1.
      if (urldb::tsan::serveLockCode(code, &list)) result = 0;
      break;
  }
  va_end(list);
  return result;
}

uint32_t sectionHost(uint32_t code, ...) {
  va_list list;
  va_start(list, code);
  // Giving a section back needs no work, since the sections are static arrays that outlive the
  // registry.
  uint32_t result = code == URLDB_HOST_SECTION_PUT ? 0 : 1;
  if (code == URLDB_HOST_SECTION_GET) {
    // Arguments can only be read in order, so two are dropped to reach the id.
    va_arg(list, uint64_t);
    va_arg(list, uint64_t);
    const uint64_t id = va_arg(list, uint64_t);
    auto** data = va_arg(list, const uint8_t**);
    auto* size = va_arg(list, uint32_t*);
    if (id >= 1 && id <= 8) {
      *data = g_sections[id];
      *size = sizeof g_sections[id];
      result = 0;
    }
  }
  va_end(list);
  return result;
}

TEST(RegistryThreadsTsan, RequestsFromEightThreadsRaceOnNothing) {
  urldb::host::Binding& bound = urldb::host::binding();
  const urldb::host::Binding saved = bound;
  bound.service = lockingHost;
  bound.section = sectionHost;
  ASSERT_TRUE(urldb::createRegistry());

  constexpr int kThreads = 8;
  const int32_t kinds[] = {0, 1, 6, 7, 8};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint32_t state = uint32_t(t) * 2654435761u + 1;
      for (int i = 0; i < 2000; ++i) {
        // Unsigned arithmetic wraps, so each thread repeats its own sequence on every run. Thread
        // 0 goes from state 1 to 1103527590: bits from 8 up give index 4, kind 8, and bits from 20
        // up give 1052 % 4 = 0, a load.
        state = state * 1103515245u + 12345u;
        const uint64_t kind = uint64_t(kinds[(state >> 8) % 5]);
        switch ((state >> 20) % 4) {
          case 0: urldb::ModuleServiceFn(URLDB_CODE_LOAD_RAW, kind); break;
          case 1: urldb::ModuleServiceFn(URLDB_CODE_UNLOAD, kind); break;
          default: {
            ViewDescriptor d{};
            d.descriptorVersion = 3;
            // Draws 2 and 3 both come here. A refused acquire is no failure, but only a successful
            // one is released, on the same thread.
            if (urldb::ModuleServiceFn(URLDB_CODE_ACQUIRE, kind, &d) == 0) {
              urldb::ModuleServiceFn(URLDB_CODE_RELEASE, &d);
            }
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  // Runs after the joins, when no thread can still call in, and before the old binding returns, so
  // the host that served the registry also sees it go.
  urldb::destroyRegistry();
  EXPECT_EQ(urldb::currentRegistry(), nullptr);
  bound = saved;
}

}  // namespace
