// How the reference host answers the memory codes 100 (allocate), 101
// (free) and 102 (reallocate), in one of two modes chosen when the host is
// made.
//
// Audited: every block the module holds is recorded with its size in one
// map behind one lock. The host then knows the live blocks and bytes,
// refuses (and counts) a free or reallocation of a block it never gave,
// can fail the Nth allocation request on purpose, and frees what the module
// left behind when it goes. Every request is counted. This is the test
// host: slow, and every thread that allocates waits for the same lock.
//
// Production: requests go to the C library's allocator (the system heap on
// Windows) with nothing recorded beside the block, so a request costs what
// malloc, free or realloc costs and threads never meet. With glibc (and
// not under AddressSanitizer), the smallest blocks (what matching asks for: one 24-byte element per id it
// yields, freed by the caller soon after) also pass through a small cache
// per thread (hosting/small_block_cache.h): a freed block of that size is
// kept for the thread's next small request rather than handed back, so the
// pair costs a few instructions. A kept block is not live.
// What it keeps is the number of live blocks, in counters sharded over the
// threads (hosting/thread_tally.h), and while a thread loads, where the
// blocks it is given lie (hosting/block_regions.h). It cannot tell a foreign pointer from its
// own: freeing anything but a live block it gave is undefined behaviour, as
// it is for free(). Blocks the module leaves behind outlive the host (they
// are freed only with the process). Requests are not counted, no failure
// can be injected, and the live byte count is not known: the accessors of
// those ask for the audited mode and throw std::logic_error here.
//
// Both modes answer 1 for a null out-pointer and leave *out untouched on
// every failure, as the module expects. A size of 0 gets a block of 1 byte.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

#include "hosting/block_regions.h"
#include "hosting/small_block_cache.h"
#include "hosting/thread_tally.h"

namespace urldb::hosting {

struct HostCounters;

enum class HostMode : uint8_t {
  audited,     // every block tracked: leak counts, bad frees, injected failures
  production,  // the allocator's speed: live block count only
};

// "audited" or "production".
const char* nameOf(HostMode mode);

class HostMemory {
 public:
  // `counters` receives allocationRequests, failedAllocations and badFrees
  // (audited mode only); it must outlive this object.
  HostMemory(HostMode mode, HostCounters& counters);
  ~HostMemory();  // audited: frees every block still live
  HostMemory(const HostMemory&) = delete;
  HostMemory& operator=(const HostMemory&) = delete;

  HostMode mode() const { return mode_; }

  // The codes, with the host's results: 0 success, 1 failure.
  uint32_t allocate(uint64_t size, void** out) {
    if (mode_ != HostMode::production) return auditedAllocate(size, out);
    return productionAllocate(size, out);
  }
  uint32_t free(void* block) {
    if (mode_ != HostMode::production) return auditedFree(block);
    return productionFree(block);
  }
  uint32_t reallocate(void* block, uint64_t size, void** out) {
    if (mode_ != HostMode::production) return auditedReallocate(block, size, out);
    if (out == nullptr) return 1;
    void* grown = std::realloc(block, size == 0 ? 1 : size);
    if (grown == nullptr) return 1;
    if (block == nullptr) thread_tally::add(1);
    block_regions::note(grown);
    *out = grown;
    return 0;
  }

  // What a production host answers to 100 and 101. They need no object
  // (the live count is the process's), so the host's service function can
  // answer with them before it looks for the host.
  static uint32_t productionAllocate(uint64_t size, void** out) {
    if (out == nullptr) return 1;
    void* block;
    if (size > small_block_cache::kBlockSize) {
      block = std::malloc(size);
    } else {
      block = small_block_cache::take();
      if (block == nullptr) block = std::malloc(size == 0 ? 1 : size);
    }
    if (block == nullptr) return 1;
    thread_tally::addBlock(block);
    *out = block;
    return 0;
  }
  static uint32_t productionFree(void* block) {
    if (block == nullptr) return 1;
    if (!small_block_cache::keep(block)) std::free(block);
    thread_tally::add(-1);
    return 0;
  }

  // Blocks given and not yet freed. Safe to read while the module runs.
  uint64_t liveAllocations() const;
  // Bytes asked for by the live blocks. Audited mode only.
  uint64_t liveBytes() const;

  // Leaves every live block to the end of the process: the destructor then
  // frees none (audited mode; the production host never frees any).
  void forgetBlocks();

  // Audited mode only. Allocation requests (100, and 102) are numbered from
  // 1 after the call; request n fails, and with andAfter every one after.
  void failAllocation(uint64_t n, bool andAfter);
  void clearAllocationFailure();

 private:
  uint32_t auditedAllocate(uint64_t size, void** out);
  uint32_t auditedFree(void* block);
  uint32_t auditedReallocate(void* block, uint64_t size, void** out);
  void requireAudited(const char* what) const;
  bool allocationFails();  // with mutex_ held

  const HostMode mode_;
  HostCounters& counters_;
  // The production count at construction: the sharded counters belong
  // to the process and outlive hosts.
  int64_t baseline_ = 0;

  // Audited state.
  mutable std::mutex mutex_;
  std::map<void*, uint64_t> blocks_;
  uint64_t liveBytes_ = 0;
  uint64_t serial_ = 0;
  uint64_t failAt_ = 0;  // 0: never
  bool failAfter_ = false;
};

}  // namespace urldb::hosting
