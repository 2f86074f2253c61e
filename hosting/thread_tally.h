// A process-wide signed tally that many threads add to without all writing
// one cache line: the tally is split into shards on lines of their own,
// each thread adds atomically to the shard it took at its first add (taken
// in turn, so threads that run together rarely share one), and a reader
// sums the shards. The production host counts its live blocks with it,
// where one shared counter would make every allocating thread bounce the
// same cache line.
//
// Nothing runs when a thread ends (its adds stay in its shard): code run at
// thread exit through thread_local destructors is not dependable with the
// emulated thread-locals of the mingw-w64 build.
#pragma once

#include <cstdint>

namespace urldb::hosting::thread_tally {

// Adds delta to the tally. Safe from any thread at any time.
void add(int64_t delta);

// The sum of every add so far, by all threads. A reader racing with adders
// sees each add or not; a quiet tally reads exactly.
int64_t total();

}  // namespace urldb::hosting::thread_tally
