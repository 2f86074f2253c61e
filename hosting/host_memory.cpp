/*
 * Implements the audited half of the memory service, where each request runs under one mutex that
 * guards the block map, the byte total and the failure-injection state. Allocate and reallocate
 * both consult the injected-failure check before touching the heap, and record a block only once
 * the heap has supplied it. The live count has two sources: the map's size when audited, or a
 * difference of process-wide tallies in production.
 */
#include "hosting/host_memory.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "hosting/module_host.h"
#include "hosting/thread_tally.h"

namespace urldb::hosting {

const char* nameOf(HostMode mode) {
  return mode == HostMode::production ? "production" : "audited";
}

HostMemory::HostMemory(HostMode mode, HostCounters& counters) : mode_(mode), counters_(counters) {
  if (mode_ == HostMode::production) baseline_ = thread_tally::total();
}

HostMemory::~HostMemory() {
  // Blocks the module still held died with it: nothing can reach them now.
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& [block, size] : blocks_) std::free(block);
  blocks_.clear();
  liveBytes_ = 0;
}

uint32_t HostMemory::auditedAllocate(uint64_t size, void** out) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The null test comes first, so a call without an out-pointer is neither counted as a request
  // nor given a serial number.
  if (out == nullptr || allocationFails()) return 1;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return 1;
  // Records the size asked for, so a request of 0 adds an entry but no live bytes, although 1 byte
  // is allocated.
  blocks_[block] = size;
  liveBytes_ += size;
  *out = block;
  return 0;
}

uint32_t HostMemory::auditedFree(void* block) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = blocks_.find(block);
  // Null is never a key of the map, so freeing null counts as a bad free too.
  if (it == blocks_.end()) {
    counters_.badFrees++;
    return 1;
  }
  liveBytes_ -= it->second;
  blocks_.erase(it);
  std::free(block);
  return 0;
}

uint32_t HostMemory::auditedReallocate(void* block, uint64_t size, void** out) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (out == nullptr) return 1;
  auto it = block != nullptr ? blocks_.find(block) : blocks_.end();
  if (block != nullptr && it == blocks_.end()) {
    counters_.badFrees++;
    return 1;
  }
  // Failing before realloc leaves the old block valid and still recorded.
  if (allocationFails()) return 1;
  void* grown = std::realloc(block, size == 0 ? 1 : size);
  if (grown == nullptr) return 1;
  if (block != nullptr) {
    // The old entry goes before the new one is written, because realloc may return the same
    // address. With 300 live bytes, growing a block from 100 to 250 gives 200, then 450.
    liveBytes_ -= it->second;
    blocks_.erase(it);
  }
  blocks_[grown] = size;
  liveBytes_ += size;
  *out = grown;
  return 0;
}

void HostMemory::forgetBlocks() {
  std::lock_guard<std::mutex> guard(mutex_);
  blocks_.clear();
  liveBytes_ = 0;
}

uint64_t HostMemory::liveAllocations() const {
  if (mode_ == HostMode::production) {
    const int64_t live = thread_tally::total() - baseline_;
    // Blocks given before this host was made may be freed during its life, taking the difference
    // below zero; that reads as 0.
    return live > 0 ? uint64_t(live) : 0;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  return blocks_.size();
}

uint64_t HostMemory::liveBytes() const {
  requireAudited("liveBytes");
  std::lock_guard<std::mutex> guard(mutex_);
  return liveBytes_;
}

void HostMemory::failAllocation(uint64_t n, bool andAfter) {
  requireAudited("failAllocation");
  std::lock_guard<std::mutex> guard(mutex_);
  // Restarts the numbering, so n counts from the next request.
  serial_ = 0;
  failAt_ = n;
  failAfter_ = andAfter;
}

void HostMemory::clearAllocationFailure() {
  requireAudited("clearAllocationFailure");
  std::lock_guard<std::mutex> guard(mutex_);
  failAt_ = 0;
  failAfter_ = false;
}

void HostMemory::requireAudited(const char* what) const {
  if (mode_ != HostMode::audited) {
    throw std::logic_error(std::string(what) + " needs the audited host (this one is production)");
  }
}

bool HostMemory::allocationFails() {
  counters_.allocationRequests++;
  const uint64_t serial = ++serial_;
  // With failAt_ 3, only request 3 fails; with failAfter_ also set, 3, 4, 5 and so on fail.
  const bool fails = failAt_ != 0 && (serial == failAt_ || (failAfter_ && serial > failAt_));
  if (fails) counters_.failedAllocations++;
  return fails;
}

}  // namespace urldb::hosting
