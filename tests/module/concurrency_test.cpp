// Requests from many threads at once: every one runs inside the registry's
// lock, the lock stays balanced, and once every descriptor is released and
// every kind unloaded, everything the module took is back with the host.
#include <random>
#include <thread>

#include "tests/module/started_module.h"

namespace urldb::testing {
namespace {

using Concurrency = StartedModule;

TEST_F(Concurrency, RequestsFromManyThreadsKeepTheLockBalanced) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  // Kinds 7 and 8 share sections 4 and 5 with kind 1, whose loads fail.
  const int32_t kinds[] = {0, 1, 3, 6, 7, 8};
  host.counters().unlockedCalls = 0;
  const uint64_t acquiresBefore = host.counters().lockAcquires.load();

  std::atomic<uint64_t> badAnswers{0};
  std::atomic<uint64_t> badData{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(uint32_t(t) * 7919u + 1);
      for (int i = 0; i < kRounds; ++i) {
        const int32_t kind = kinds[random() % std::size(kinds)];
        uint32_t r = 0;
        switch (random() % 5) {
          case 0:
            r = host.loadRaw(kind);
            if (r != 0 && !(r == 5000 && kind == 1)) badAnswers++;
            break;
          case 1:
            r = host.load(6 + int32_t(random() % 3));  // raw-only kinds: parsed loads fail
            if (r != 5000) badAnswers++;
            break;
          case 2:
            if (host.unload(kind) != 0) badAnswers++;
            break;
          default: {
            ViewDescriptor d{};
            d.descriptorVersion = 3;
            r = host.acquire(kind, &d);
            if (r == 0) {
              // Section bytes are the host's: readable even if another
              // thread unloads the kind meanwhile.
              const auto* bytes = static_cast<const uint8_t*>(d.dataPointer);
              const uint32_t id = kind == 0 ? 1 : kind == 3 ? 2 : kind == 6 ? 8 : kind == 7 ? 4 : 5;
              if (bytes != host.section(id).data() || d.rawSize != host.section(id).size()) badData++;
              if (host.release(&d) != 0) badAnswers++;
            } else if (r != 5000) {
              badAnswers++;
            }
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(badAnswers.load(), 0u);
  EXPECT_EQ(badData.load(), 0u);
  const hosting::HostCounters& c = host.counters();
  EXPECT_GE(c.lockAcquires.load() - acquiresBefore, uint64_t(kThreads) * kRounds);
  EXPECT_EQ(c.lockAcquires.load(), c.lockReleases.load());
  EXPECT_EQ(c.lockOverlaps.load(), 0u);
  EXPECT_EQ(c.lockHolders.load(), 0);
  // Every memory and section request of those operations came from inside
  // the lock.
  EXPECT_EQ(c.unlockedCalls.load(), 0u);

  // Replaced views went at their last release (or at once, unheld); the
  // unloads give back the rest.
  for (int32_t kind : kinds) EXPECT_EQ(host.unload(kind), 0u);
  for (uint32_t id = 1; id <= 8; ++id) EXPECT_EQ(c.sectionsOutstanding(id), 0) << id;
  EXPECT_EQ(host.liveAllocations(), 1u);  // the registry alone
}

}  // namespace
}  // namespace urldb::testing
