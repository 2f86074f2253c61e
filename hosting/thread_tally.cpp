#include "hosting/thread_tally.h"

namespace urldb::hosting::thread_tally {

namespace detail {

thread_local constinit uintptr_t t_shard URLDB_HOST_TLS_MODEL = kNoShard;

}  // namespace detail

namespace {

using detail::Shard;

// Shards owned by one thread each, then shards that later threads share.
constexpr uint32_t kOwnedShards = 256;
constexpr uint32_t kSharedShards = 64;

// Never destroyed: threads may still add while the process runs its exit
// handlers. Constant-initialized, so no guard is checked on the way in.
Shard g_shards[kOwnedShards + kSharedShards];
static_assert(alignof(Shard) > detail::kSharedBit, "a shard's address must leave the shared bit clear");

std::atomic<uint32_t> g_nextThread{0};

}  // namespace

void detail::addShared(int64_t delta) {
  if (t_shard == kNoShard) {
    const uint32_t n = g_nextThread.fetch_add(1, std::memory_order_relaxed);
    t_shard = n < kOwnedShards
                  ? reinterpret_cast<uintptr_t>(&g_shards[n])
                  : reinterpret_cast<uintptr_t>(&g_shards[kOwnedShards + n % kSharedShards]) | kSharedBit;
    if ((t_shard & kSharedBit) == 0) {
      add(delta);
      return;
    }
  }
  reinterpret_cast<Shard*>(t_shard & ~kSharedBit)->value.fetch_add(delta, std::memory_order_relaxed);
}

int64_t total() {
  int64_t sum = 0;
  for (const Shard& shard : g_shards) sum += shard.value.load(std::memory_order_relaxed);
  return sum;
}

}  // namespace urldb::hosting::thread_tally
