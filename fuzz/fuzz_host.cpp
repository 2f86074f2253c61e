/*
 * Serves the host memory codes from malloc, while one shared set of counters tracks the blocks
 * held and decides which requests to refuse. Binding leaves those counters alone, so a refusal
 * plan lasts until the next failAllocationAt.
 */
#include "fuzz/fuzz_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "host/host_services.h"

namespace urldb::fuzz {

namespace {

uint64_t live = 0;
uint64_t requests = 0;
uint64_t failAt = 0;  // 0: never
bool failAfter = false;

// Counts one request; true when it is to be refused.
bool refuse(uint64_t size) {
  // Counted before the size check, so an oversized request uses up a number too: after
  // failAllocationAt(3, true), requests 1 and 2 can succeed and 3 onwards fail.
  ++requests;
  if (size > kLargestBlock) return true;
  return failAt != 0 && (requests == failAt || (failAfter && requests > failAt));
}

uint32_t serve(uint32_t code, ...) {
  va_list args;
  va_start(args, code);
  uint32_t result = 0;
  switch (code) {
    case URLDB_HOST_ALLOC: {
      const uint64_t size = va_arg(args, uint64_t);
      void** out = reinterpret_cast<void**>(va_arg(args, uint64_t));
      *out = refuse(size) ? nullptr : std::malloc(size == 0 ? 1 : size);
      if (*out != nullptr) ++live;
      break;
    }
    case URLDB_HOST_FREE: {
      void* block = reinterpret_cast<void*>(va_arg(args, uint64_t));
      // Freeing null must not count, or the unsigned total would wrap.
      if (block != nullptr) --live;
      std::free(block);
      break;
    }
    case URLDB_HOST_REALLOC: {
      void* old = reinterpret_cast<void*>(va_arg(args, uint64_t));
      const uint64_t size = va_arg(args, uint64_t);
      void** out = reinterpret_cast<void**>(va_arg(args, uint64_t));
      *out = refuse(size) ? nullptr : std::realloc(old, size == 0 ? 1 : size);
      // Only a resize from null adds a block; a refused one leaves the old block held and counted.
      // Size 0 becomes 1 above, so realloc does not act as a free.
      if (*out != nullptr && old == nullptr) ++live;
      break;
    }
    default: result = URLDB_UNKNOWN_CODE; break;
  }
  va_end(args);
  return result;
}

}  // namespace

void bindFuzzHost() { host::binding().service = serve; }

HostServiceFn fuzzHostService() { return serve; }

void failAllocationAt(uint64_t n, bool andAfter) {
  requests = 0;
  failAt = n;
  failAfter = andAfter;
}

uint64_t liveBlocks() { return live; }

void requireNothingHeld(const char* target) {
  if (live == 0) return;
  std::fprintf(stderr, "%s: %llu host blocks still held after the input\n", target,
               static_cast<unsigned long long>(live));
  std::abort();
}

}  // namespace urldb::fuzz
