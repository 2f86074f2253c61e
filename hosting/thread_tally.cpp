#include "hosting/thread_tally.h"

#include "hosting/block_regions.h"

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
static_assert(alignof(Shard) > detail::kFlagBits, "a shard's address must leave the flag bits clear");

std::atomic<uint32_t> g_nextThread{0};

// The thread's word with a shard in it, the shard taken on its first add
// (the word's noting bit kept).
[[gnu::noinline]] uintptr_t takeShard() {
  const uint32_t n = g_nextThread.fetch_add(1, std::memory_order_relaxed);
  const uintptr_t shard =
      n < kOwnedShards ? reinterpret_cast<uintptr_t>(&g_shards[n])
                       : reinterpret_cast<uintptr_t>(&g_shards[kOwnedShards + n % kSharedShards]) | detail::kSharedBit;
  const uintptr_t word = shard | (detail::t_shard & detail::kNotingBit);
  detail::t_shard = word;
  return word;
}

uintptr_t shardWord() {
  const uintptr_t word = detail::t_shard;
  return (word & ~detail::kNotingBit) == detail::kNoShard ? takeShard() : word;
}

}  // namespace

void detail::addFlagged(int64_t delta, void* block) {
  const uintptr_t word = shardWord();
  if ((word & kNotingBit) != 0 && block != nullptr) {
    RegionSet* set = block_regions::t_noting;
    if (set != nullptr && !set->recentlyNoted(reinterpret_cast<uintptr_t>(block))) {
      block_regions::noteBlock(set, block);
    }
  }
  auto& value = reinterpret_cast<Shard*>(word & ~kFlagBits)->value;
  if ((word & kSharedBit) != 0) {
    value.fetch_add(delta, std::memory_order_relaxed);
  } else {
    value.store(value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
  }
}

void setNoting(bool on) {
  const uintptr_t word = shardWord();
  detail::t_shard = on ? word | detail::kNotingBit : word & ~detail::kNotingBit;
}

int64_t total() {
  int64_t sum = 0;
  for (const Shard& shard : g_shards) sum += shard.value.load(std::memory_order_relaxed);
  return sum;
}

}  // namespace urldb::hosting::thread_tally
