// The per-digest work of the filter builds: hash each digest's hex text and
// set its bits. Eight digests go at a time through 256-bit vector code when
// the processor and the operating system support AVX2, one at a time
// otherwise; both give exactly the bits of hashing/filter_positions.h.
//
// These take no memory and check nothing: callers have validated the
// header, and every position lands inside the array they pass.
#pragma once

#include <stdint.h>

namespace urldb {

// Sets, in a pair filter of bitCount (> 0) bits, the hashCount positions of
// each of `count` digests of digestSize bytes lying back to back.
void setPairBits(uint8_t* bits, uint32_t bitCount, uint32_t hashCount, const uint8_t* digests,
                 uint32_t digestSize, uint64_t count, bool allowVector = true);

// Sets `bit` in the hashCount cells (one per slice of sliceSize > 0 bytes)
// of each of `count` digests; hashCount * sliceSize must stay below 2^32.
void setGroupCells(uint8_t* matrix, uint32_t sliceSize, uint32_t hashCount, uint8_t bit,
                   const uint8_t* digests, uint32_t digestSize, uint64_t count,
                   bool allowVector = true);

// Whether the vector form runs here.
bool vectorPlacementAvailable();

}  // namespace urldb
