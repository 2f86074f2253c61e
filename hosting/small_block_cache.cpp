#include "hosting/small_block_cache.h"

#include <cstdlib>

#if URLDB_SMALL_BLOCK_CACHE
#include <malloc.h>
#endif

namespace urldb::hosting::small_block_cache {

namespace detail {

thread_local constinit Cache t_cache URLDB_HOST_TLS_MODEL = {nullptr, 0, false};

}  // namespace detail

#if URLDB_SMALL_BLOCK_CACHE

namespace {

using detail::FreeBlock;

// Destroyed at the thread's end (glibc runs thread_local destructors
// dependably), handing every kept block back. The thread may still free
// blocks afterwards (from thread_local destructors that run later): the
// cache then counts as full, so that those go straight to free() rather
// than onto a list no one hands back.
struct HandBack {
  bool armed = false;
  ~HandBack() {
    detail::Cache& cache = detail::t_cache;
    while (cache.head != nullptr) {
      FreeBlock* next = cache.head->next;
      std::free(cache.head);
      cache.head = next;
    }
    cache.count = kMaxBlocks;
  }
};

thread_local HandBack t_handBack;

}  // namespace

bool keep(void* block) {
  detail::Cache& cache = detail::t_cache;
  if (cache.count >= kMaxBlocks || malloc_usable_size(block) != kBlockSize) return false;
  if (!cache.handBackArmed) {
    // The first use of t_handBack on this thread constructs it, which
    // registers its destructor for the thread's end.
    t_handBack.armed = true;
    cache.handBackArmed = true;
  }
  auto* kept = static_cast<FreeBlock*>(block);
  kept->next = cache.head;
  cache.head = kept;
  ++cache.count;
  return true;
}

#else

bool keep(void*) { return false; }

#endif

}  // namespace urldb::hosting::small_block_cache
