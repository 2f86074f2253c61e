#include "hosting/thread_tally.h"

#include <atomic>

namespace urldb::hosting::thread_tally {

namespace {

// More shards than threads that usually add at once; threads take them in
// turn, so threads running together rarely share one.
constexpr uint32_t kShards = 64;

struct alignas(64) Shard {
  std::atomic<int64_t> value{0};
};

// Never destroyed: threads may still add while the process runs its exit
// handlers.
Shard* shards() {
  static Shard* const all = new Shard[kShards];
  return all;
}

std::atomic<uint32_t> g_nextShard{0};

// The calling thread's shard, plus one (0: none yet): a plain value with
// nothing to run at the thread's end.
thread_local uint32_t t_shardPlusOne = 0;

}  // namespace

void add(int64_t delta) {
  uint32_t index = t_shardPlusOne;
  if (index == 0) {
    index = g_nextShard.fetch_add(1, std::memory_order_relaxed) % kShards + 1;
    t_shardPlusOne = index;
  }
  shards()[index - 1].value.fetch_add(delta, std::memory_order_relaxed);
}

int64_t total() {
  const Shard* all = shards();
  int64_t sum = 0;
  for (uint32_t i = 0; i < kShards; ++i) sum += all[i].value.load(std::memory_order_relaxed);
  return sum;
}

}  // namespace urldb::hosting::thread_tally
