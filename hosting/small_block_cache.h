// A per-thread cache of freed small heap blocks for the production host:
// matching gets one 24-byte block per id it yields and its caller frees
// each one soon after, so most of the production host's requests during
// matching are such pairs. Keeping the freed blocks of exactly that size
// for the thread's next small requests makes the pair a push and a pop.
//
// Only blocks the C library's malloc gave are kept, and a kept block is
// handed out again as is (its contents undefined, as malloc's are), for any
// request up to kBlockSize bytes: every kept block holds that many. Kept
// blocks go back to free() when the thread ends; at most kMaxBlocks are
// kept per thread. With an allocator that cannot tell a block's size (not
// glibc), nothing is kept: take gives null and keep false.
#pragma once

#include <cstddef>

namespace urldb::hosting::small_block_cache {

// The request size the cache serves, and the usable size of a block it keeps.
inline constexpr size_t kBlockSize = 24;
inline constexpr unsigned kMaxBlocks = 256;

// A kept block of kBlockSize bytes, or null when the thread keeps none.
void* take();

// Keeps `block` (a live block from malloc) when its usable size is exactly
// kBlockSize and the thread's cache has room; false when the caller must
// free it.
bool keep(void* block);

}  // namespace urldb::hosting::small_block_cache
