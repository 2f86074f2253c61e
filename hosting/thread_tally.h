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

#include <cstdint>

namespace urldb::hosting::thread_tally {

// Adds delta to the tally. Safe from any thread at any time.
void add(int64_t delta);

// The sum of every add so far, by all threads. A reader racing with adders
// sees each add or not; a quiet tally reads exactly.
int64_t total();

}  // namespace urldb::hosting::thread_tally
