// A process-wide signed tally that many threads add to without all writing
// one cache line: the tally is split into shards on lines of their own and
// a reader sums the shards. The production host counts its live blocks
// with it, twice per block, so an add must cost next to nothing: a shared
// counter would make every allocating thread bounce the same cache line,
// and even a locked add on a line of its own stalls the thread for longer
// than the allocation it counts.
//
// The first kOwnedShards threads that add each own a shard: only that
// thread writes it, with a plain (relaxed) load and store, no locked
// instruction. Threads after those share the remaining shards, taken in
// turn, and add to them atomically. A shard stays with its thread for the
// life of the process (its adds stay in it).
//
// Nothing runs when a thread ends: code run at thread exit through
// thread_local destructors is not dependable with the emulated
// thread-locals of the mingw-w64 build.
#pragma once

#include <atomic>
#include <cstdint>

namespace urldb::hosting::thread_tally {

namespace detail {

struct alignas(64) Shard {
  std::atomic<int64_t> value{0};
};

// The calling thread's shard once taken (plain values, nothing to run at
// the thread's end), and whether the thread owns it.
extern thread_local constinit Shard* t_shard;
extern thread_local constinit bool t_owned;

// Gives the calling thread its shard.
void takeShard();

}  // namespace detail

// Adds delta to the tally. Safe from any thread at any time.
inline void add(int64_t delta) {
  if (detail::t_shard == nullptr) detail::takeShard();
  detail::Shard& shard = *detail::t_shard;
  if (detail::t_owned) {
    // The only writer: readers see the old or the new value, never a torn one.
    shard.value.store(shard.value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
  } else {
    shard.value.fetch_add(delta, std::memory_order_relaxed);
  }
}

// The sum of every add so far, by all threads. A reader racing with adders
// sees each add or not; a quiet tally reads exactly.
int64_t total();

}  // namespace urldb::hosting::thread_tally
