#include "hosting/small_block_cache.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace urldb::hosting::small_block_cache {

#if defined(__GLIBC__)

namespace {

// Kept blocks, linked through their first bytes.
struct FreeBlock {
  FreeBlock* next;
};
static_assert(sizeof(FreeBlock) <= kBlockSize);

struct Cache {
  FreeBlock* head = nullptr;
  unsigned count = 0;
  // Runs at the thread's end (glibc runs thread_local destructors
  // dependably), handing every kept block back. The thread may still free
  // blocks afterwards (from thread_local destructors that run later): the
  // cache then counts as full, so that those go straight to free() rather
  // than onto a list no one hands back.
  ~Cache() {
    while (head != nullptr) {
      FreeBlock* next = head->next;
      std::free(head);
      head = next;
    }
    count = kMaxBlocks;
  }
};

thread_local Cache t_cache;

}  // namespace

void* take() {
  Cache& cache = t_cache;
  FreeBlock* block = cache.head;
  if (block == nullptr) return nullptr;
  cache.head = block->next;
  --cache.count;
  return block;
}

bool keep(void* block) {
  Cache& cache = t_cache;
  if (cache.count >= kMaxBlocks || malloc_usable_size(block) != kBlockSize) return false;
  auto* kept = static_cast<FreeBlock*>(block);
  kept->next = cache.head;
  cache.head = kept;
  ++cache.count;
  return true;
}

#else

void* take() { return nullptr; }
bool keep(void*) { return false; }

#endif

}  // namespace urldb::hosting::small_block_cache
