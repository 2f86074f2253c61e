// A process-wide signed tally that any number of threads add to at the
// cost of a plain store: each thread adds into a slot of its own, on a
// cache line of its own, and a reader sums the slots. The production host
// counts its live blocks with it, where one shared atomic counter would
// make every allocating thread bounce the same cache line.
//
// A slot outlives its thread: a thread that ends hands its slot, with the
// value in it, to the next thread that starts adding, so the sum stays
// right. When more threads add at once than there are slots, the rest
// share one slot and add to it atomically.
#pragma once

#include <cstdint>

namespace urldb::hosting::thread_tally {

// Adds delta to the tally. Safe from any thread at any time. (Defined out
// of line: the thread's slot lives in a thread_local of one file, as some
// toolchains' emulated thread-locals are not shared across files when
// defined inline.)
void add(int64_t delta);

// The sum of every add so far, by all threads. A reader racing with adders
// sees each add or not; a quiet tally reads exactly.
int64_t total();

}  // namespace urldb::hosting::thread_tally
