#include "tests/unit/heap_host.h"

#include <cstdarg>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#include "host/host_services.h"

namespace urldb::unit {

namespace {

struct State {
  std::mutex mutex;
  std::map<void*, uint64_t> blocks;
  uint64_t liveBytes = 0;
  uint64_t requests = 0;
  uint64_t failAt = 0;  // 0: never
  bool failAfter = false;
  bool active = false;
};

State& state() {
  static State s;
  return s;
}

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
      if (shouldFail(s)) break;
      void* block = std::malloc(size == 0 ? 1 : size);
      s.blocks[block] = size;
      s.liveBytes += size;
      *out = block;
      break;
    }
    case URLDB_HOST_FREE: {
      void* block = reinterpret_cast<void*>(va_arg(args, uint64_t));
      auto it = s.blocks.find(block);
      if (it == s.blocks.end()) std::abort();  // a free of a block never given
      s.liveBytes -= it->second;
      s.blocks.erase(it);
      std::free(block);
      break;
    }
    case URLDB_HOST_REALLOC: {
      void* old = reinterpret_cast<void*>(va_arg(args, uint64_t));
      const uint64_t size = va_arg(args, uint64_t);
      void** out = reinterpret_cast<void**>(va_arg(args, uint64_t));
      *out = nullptr;
      if (shouldFail(s)) break;
      if (old != nullptr) {
        auto it = s.blocks.find(old);
        if (it == s.blocks.end()) std::abort();
        s.liveBytes -= it->second;
        s.blocks.erase(it);
      }
      void* block = std::realloc(old, size == 0 ? 1 : size);
      s.blocks[block] = size;
      s.liveBytes += size;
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
  host::binding().service = serve;
}

HeapHost::~HeapHost() {
  State& s = state();
  host::binding().service = nullptr;
  for (auto& [block, size] : s.blocks) std::free(block);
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

}  // namespace urldb::unit
