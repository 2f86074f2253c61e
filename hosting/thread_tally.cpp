#include "hosting/thread_tally.h"

#include <atomic>

namespace urldb::hosting::thread_tally {

namespace {

// Shards owned by one thread each, then shards that later threads share.
constexpr uint32_t kOwnedShards = 256;
constexpr uint32_t kSharedShards = 64;

struct alignas(64) Shard {
  std::atomic<int64_t> value{0};
};

// Never destroyed: threads may still add while the process runs its exit
// handlers. Constant-initialized, so no guard is checked on the way in.
Shard g_shards[kOwnedShards + kSharedShards];

std::atomic<uint32_t> g_nextThread{0};

// The calling thread's shard once taken (a plain pointer, nothing to run at
// the thread's end), and whether the thread owns it.
thread_local Shard* t_shard = nullptr;
thread_local bool t_owned = false;

[[gnu::noinline]] void takeShard() {
  const uint32_t n = g_nextThread.fetch_add(1, std::memory_order_relaxed);
  t_owned = n < kOwnedShards;
  t_shard = &g_shards[t_owned ? n : kOwnedShards + n % kSharedShards];
}

}  // namespace

void add(int64_t delta) {
  if (t_shard == nullptr) takeShard();
  Shard& shard = *t_shard;
  if (t_owned) {
    // The only writer: readers see the old or the new value, never a torn one.
    shard.value.store(shard.value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
  } else {
    shard.value.fetch_add(delta, std::memory_order_relaxed);
  }
}

int64_t total() {
  int64_t sum = 0;
  for (const Shard& shard : g_shards) sum += shard.value.load(std::memory_order_relaxed);
  return sum;
}

}  // namespace urldb::hosting::thread_tally
