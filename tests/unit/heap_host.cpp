/*
 * Answers the module code's memory requests with malloc and free, and records each live block in
 * one process-wide table. The constructor installs serve as the binding's service function. From
 * then on a request goes through serve, which takes the lock, lets shouldFail decide on the
 * allocating codes, and hands the work to newBlock or endBlock. The counters and failure switches
 * of HeapHost read and write that same state under the same lock. The destructor frees whatever is
 * still in the table, so a leak in one test does not carry into the next.
 */
#include "tests/unit/heap_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "host/host_services.h"

namespace urldb::unit {

namespace {

struct Block {
  uint64_t size;
  uint64_t offset;  // from the start of what malloc gave
};

struct State {
  std::mutex mutex;
  std::map<void*, Block> blocks;
  uint64_t liveBytes = 0;
  uint64_t requests = 0;
  // An absolute request number, compared with requests.
  uint64_t failAt = 0;  // 0: never
  bool failAfter = false;
  bool atEight = false;
  bool active = false;
};

State& state() {
  static State s;
  return s;
}

// A new block of `size` bytes, placed as the host is asked to place them.
void* newBlock(State& s, uint64_t size) {
  const uint64_t offset = s.atEight ? 8 : 0;
  // Asks for at least one byte, because malloc(0) may return null, which would abort below. With
  // atEight on, a 24-byte request takes 32 bytes and hands out base + 8.
  auto* base = static_cast<uint8_t*>(std::malloc(size + offset == 0 ? 1 : size + offset));
  if (base == nullptr) std::abort();
  void* block = base + offset;
  s.blocks[block] = Block{size, offset};
  s.liveBytes += size;
  return block;
}

// Ends a block the host gave; aborts on one it never gave.
void endBlock(State& s, void* block) {
  auto it = s.blocks.find(block);
  if (it == s.blocks.end()) std::abort();
  s.liveBytes -= it->second.size;
  // free needs the pointer malloc gave, so the offset stored with this block comes off; atEight
  // may have been switched since.
  std::free(static_cast<uint8_t*>(block) - it->second.offset);
  s.blocks.erase(it);
}

// Failed requests count too. After 3 requests, failAllocation(2) sets failAt to 5: request 4
// succeeds, 5 fails, and 6 succeeds unless failAfter is set.
bool shouldFail(State& s) {
  ++s.requests;
  if (s.failAt == 0) return false;
  return s.requests == s.failAt || (s.failAfter && s.requests > s.failAt);
}

uint32_t serve(uint32_t code, ...) {
  State& s = state();
  va_list args;
  va_start(args, code);
  uint32_t result = 0;
  std::lock_guard<std::mutex> lock(s.mutex);
  switch (code) {
    case URLDB_HOST_ALLOC: {
      const uint64_t size = va_arg(args, uint64_t);
      void** out = reinterpret_cast<void**>(va_arg(args, uint64_t));
      *out = nullptr;
      // A chosen failure shows only as a null *out; the returned code stays 0.
      if (shouldFail(s)) break;
      *out = newBlock(s, size);
      break;
    }
    case URLDB_HOST_FREE: {
      endBlock(s, reinterpret_cast<void*>(va_arg(args, uint64_t)));
      break;
    }
    case URLDB_HOST_REALLOC: {
      void* old = reinterpret_cast<void*>(va_arg(args, uint64_t));
      const uint64_t size = va_arg(args, uint64_t);
      void** out = reinterpret_cast<void**>(va_arg(args, uint64_t));
      *out = nullptr;
      // Fails before old is touched, so the caller still owns the old block with its contents.
      if (shouldFail(s)) break;
      // Allocated while old is still live, so the block moves on every successful call, even when
      // it shrinks.
      void* block = newBlock(s, size);
      if (old != nullptr) {
        auto it = s.blocks.find(old);
        if (it == s.blocks.end()) std::abort();
        std::memcpy(block, old, std::min(size, it->second.size));
        endBlock(s, old);
      }
      *out = block;
      break;
    }
    default: result = URLDB_UNKNOWN_CODE; break;
  }
  va_end(args);
  return result;
}

}  // namespace

HeapHost::HeapHost() {
  State& s = state();
  if (s.active) throw std::logic_error("one HeapHost at a time");
  s.active = true;
  s.requests = 0;
  s.failAt = 0;
  s.failAfter = false;
  s.atEight = false;
  host::binding().service = serve;
}

HeapHost::~HeapHost() {
  State& s = state();
  host::binding().service = nullptr;
  // The constructor resets neither blocks nor liveBytes; it relies on both being emptied here.
  for (auto& [block, b] : s.blocks) std::free(static_cast<uint8_t*>(block) - b.offset);
  s.blocks.clear();
  s.liveBytes = 0;
  s.active = false;
}

uint64_t HeapHost::liveAllocations() const {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().blocks.size();
}
uint64_t HeapHost::liveBytes() const {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().liveBytes;
}
uint64_t HeapHost::requests() const {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().requests;
}
void HeapHost::failAllocation(uint64_t n, bool andAfter) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().failAt = state().requests + n;
  state().failAfter = andAfter;
}
void HeapHost::clearFailure() {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().failAt = 0;
  state().failAfter = false;
}

void HeapHost::placeBlocksAtEight(bool on) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().atEight = on;
}

}  // namespace urldb::unit
