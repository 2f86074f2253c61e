#include "hosting/thread_tally.h"

namespace urldb::hosting::thread_tally {

namespace detail {

thread_local constinit Shard* t_shard = nullptr;
thread_local constinit bool t_owned = false;

}  // namespace detail

namespace {

using detail::Shard;

// Shards owned by one thread each, then shards that later threads share.
constexpr uint32_t kOwnedShards = 256;
constexpr uint32_t kSharedShards = 64;

// Never destroyed: threads may still add while the process runs its exit
// handlers. Constant-initialized, so no guard is checked on the way in.
Shard g_shards[kOwnedShards + kSharedShards];

std::atomic<uint32_t> g_nextThread{0};

}  // namespace

void detail::takeShard() {
  const uint32_t n = g_nextThread.fetch_add(1, std::memory_order_relaxed);
  t_owned = n < kOwnedShards;
  t_shard = &g_shards[t_owned ? n : kOwnedShards + n % kSharedShards];
}

int64_t total() {
  int64_t sum = 0;
  for (const Shard& shard : g_shards) sum += shard.value.load(std::memory_order_relaxed);
  return sum;
}

}  // namespace urldb::hosting::thread_tally
