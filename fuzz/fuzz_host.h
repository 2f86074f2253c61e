// The host the fuzz targets bind module code to: answers the memory codes
// (100, 101, 102) from malloc, so that AddressSanitizer sees every block the
// module takes, and counts the blocks still held.
//
// Like any real host it has a limit: a request above kLargestBlock is
// refused. Section headers may announce any size; the module must take the
// refusal as "no memory" (a result code), which is itself under test.
#pragma once

#include <cstdint>

#include "urldb/abi.h"

namespace urldb::fuzz {

inline constexpr uint64_t kLargestBlock = uint64_t{64} << 20;

// Targets compare against the slow straightforward builds only up to this
// many bytes, so that one input stays well inside libFuzzer's time limit.
inline constexpr uint64_t kReferenceLimit = uint64_t{1} << 20;

// Makes this host the module code's host (host::binding().service). Safe to
// call on every input.
void bindFuzzHost();

// The host's service function, for SDK calls that free module memory
// through it.
HostServiceFn fuzzHostService();

// From now on, allocation request number n (1 = the next) is refused, as
// is every one after it when andAfter; 0 refuses none. Requests (100, and
// 102 asking for memory) are counted from this call.
void failAllocationAt(uint64_t n, bool andAfter);

// Blocks handed out and not yet released.
uint64_t liveBlocks();

// Aborts, naming the count, when any block is still held: every parser
// releases what it took on failure, and every target releases what the
// parser kept on success.
void requireNothingHeld(const char* target);

}  // namespace urldb::fuzz
