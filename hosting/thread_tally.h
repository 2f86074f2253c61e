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

// The thread-locals read on every memory request are reached at a fixed
// offset from the thread pointer (the initial-exec model) rather than
// through the lookup that code built as position-independent would make.
// The host library is linked into programs, whose own thread-locals these
// are; a shared object loaded later that links it still works while the C
// library's reserve for such thread-locals lasts (a few bytes here).
#if defined(__ELF__)
#define URLDB_HOST_TLS_MODEL __attribute__((tls_model("initial-exec")))
#else
#define URLDB_HOST_TLS_MODEL
#endif

namespace urldb::hosting::thread_tally {

namespace detail {

struct alignas(64) Shard {
  std::atomic<int64_t> value{0};
};

// The calling thread's shard in one word, so that an add reads one
// thread-local value and tests it once: the address of a shard the thread
// owns (a multiple of 64), the address of a shared shard with kSharedBit
// set, or kNoShard before the thread's first add; with kNotingBit set
// while the blocks the thread is given are noted (hosting/block_regions.h),
// so that addBlock's common path needs no test of its own for that.
inline constexpr uintptr_t kSharedBit = 1;
inline constexpr uintptr_t kNotingBit = 2;
inline constexpr uintptr_t kFlagBits = kSharedBit | kNotingBit;
inline constexpr uintptr_t kNoShard = kSharedBit;
extern thread_local constinit uintptr_t t_shard URLDB_HOST_TLS_MODEL;

// Adds delta for a thread whose word has a flag bit: takes the thread's
// shard first when it has none, and notes `block` (unless null) when the
// thread notes.
void addFlagged(int64_t delta, void* block);

}  // namespace detail

// Adds delta to the tally. Safe from any thread at any time.
inline void add(int64_t delta) {
  const uintptr_t word = detail::t_shard;
  if ((word & detail::kFlagBits) != 0) {
    detail::addFlagged(delta, nullptr);
    return;
  }
  // The only writer: readers see the old or the new value, never a torn one.
  std::atomic<int64_t>& value = reinterpret_cast<detail::Shard*>(word)->value;
  value.store(value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// Adds 1 for a block the C library just gave, and notes the block when the
// thread notes.
inline void addBlock(void* block) {
  const uintptr_t word = detail::t_shard;
  if ((word & detail::kFlagBits) != 0) {
    detail::addFlagged(1, block);
    return;
  }
  std::atomic<int64_t>& value = reinterpret_cast<detail::Shard*>(word)->value;
  value.store(value.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Whether addBlock notes the calling thread's blocks.
void setNoting(bool on);

// The sum of every add so far, by all threads. A reader racing with adders
// sees each add or not; a quiet tally reads exactly.
int64_t total();

}  // namespace urldb::hosting::thread_tally
