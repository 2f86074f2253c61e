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
// kept per thread.
//
// The cache is off (take gives null, keep false, URLDB_SMALL_BLOCK_CACHE
// is 0) with an allocator that cannot tell a block's size (not glibc), and
// in AddressSanitizer builds: a block the cache kept would still be
// addressable, so the sanitizer could not see a use of it after its free,
// nor the reuse hide a double free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hosting/thread_tally.h"  // URLDB_HOST_TLS_MODEL

#if defined(__SANITIZE_ADDRESS__)
#define URLDB_SMALL_BLOCK_CACHE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define URLDB_SMALL_BLOCK_CACHE_SANITIZED 1
#endif
#endif

#if defined(__GLIBC__) && !defined(URLDB_SMALL_BLOCK_CACHE_SANITIZED)
#define URLDB_SMALL_BLOCK_CACHE 1
#else
#define URLDB_SMALL_BLOCK_CACHE 0
#endif

namespace urldb::hosting::small_block_cache {

// The request size the cache serves, and the usable size of a block it keeps.
inline constexpr size_t kBlockSize = 24;
inline constexpr unsigned kMaxBlocks = 256;

namespace detail {

// Kept blocks, linked through their first bytes.
struct FreeBlock {
  FreeBlock* next;
};
static_assert(sizeof(FreeBlock) <= kBlockSize);

// A thread's kept blocks. Plain data, so that reading it checks no guard;
// what hands the blocks back at the thread's end is set up by the
// thread's first keep (small_block_cache.cpp).
struct Cache {
  FreeBlock* head;
  uint32_t count;
  bool handBackArmed;
};
extern thread_local constinit Cache t_cache URLDB_HOST_TLS_MODEL;

}  // namespace detail

// A kept block of kBlockSize bytes, or null when the thread keeps none.
inline void* take() {
#if URLDB_SMALL_BLOCK_CACHE
  detail::Cache& cache = detail::t_cache;
  detail::FreeBlock* block = cache.head;
  if (block == nullptr) return nullptr;
  cache.head = block->next;
  --cache.count;
  return block;
#else
  return nullptr;
#endif
}

// Keeps `block` (a live block from malloc) when its usable size is exactly
// kBlockSize and the thread's cache has room; false when the caller must
// free it.
bool keep(void* block);

}  // namespace urldb::hosting::small_block_cache
