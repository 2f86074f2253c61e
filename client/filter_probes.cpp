/*
 * Tests a digest against published filters by hashing it once and checking the bits its positions
 * select. The pair filters take one bit per position and give up at the first clear one. The group
 * bank instead reads one byte per slice and narrows a mask of candidate groups, so one pass
 * answers for up to eight groups.
 */
#include "client/filter_probes.h"

#include "hashing/filter_positions.h"
#include "hashing/hash160.h"

namespace urldb::client {

namespace {
// A filter that has bits but a hashCount of 0 answers true, since no position can rule the digest
// out.
bool allPositionsSet(const BloomFilter& filter, const Hash160& h) {
  if (filter.bits == nullptr || filter.bitCount == 0) return false;
  PairPositions positions(Reducer32(filter.bitCount), h.h[0], h.h[1]);
  for (uint32_t j = 0; j < filter.hashCount; ++j) {
    const uint32_t p = positions.next();
    // Bits count from the top of each byte: position 10 is byte 1, mask 0x20.
    if ((filter.bits[p >> 3] & (0x80u >> (p & 7))) == 0) return false;
  }
  return true;
}
}  // namespace

bool mayContain(const BloomFilter& filter, std::span<const uint8_t> digest) {
  return allPositionsSet(filter, hash160OfHex(digest.data(), digest.size()));
}

PairAnswer probePair(const BloomPairRecord& pair, std::span<const uint8_t> digest) {
  const Hash160 h = hash160OfHex(digest.data(), digest.size());
  return {allPositionsSet(pair.firstFilter, h), allPositionsSet(pair.secondFilter, h)};
}

uint32_t groupsOf(const GroupFilterRecord& bank, std::span<const uint8_t> digest) {
  if (bank.matrix == nullptr || bank.sliceSize == 0) return 0;
  // A cell is one byte with one bit per group, hence the cap at eight.
  const uint32_t groupCount = bank.groupCount < 8 ? bank.groupCount : 8;
  // Matrix bits (0x80 >> g) of the groups still possible. A group whose
  // cells would lie beyond the matrix cannot be confirmed.
  uint32_t alive = 0;
  uint32_t deepest = 0;
  uint32_t shallowest = UINT32_MAX;
  for (uint32_t g = 0; g < groupCount; ++g) {
    const uint32_t k = bank.groupHashCounts[g];
    if (k > bank.sliceCount) continue;
    alive |= 0x80u >> g;
    if (k > deepest) deepest = k;
    if (k < shallowest) shallowest = k;
  }

  const Hash160 h = hash160OfHex(digest.data(), digest.size());
  const Reducer32 slice(bank.sliceSize);
  const uint32_t everyone = alive;
  uint32_t sliceStart = 0;
  for (uint32_t j = 0; j < deepest && alive != 0; ++j, sliceStart += bank.sliceSize) {
    // Slice j is checked for the groups with more than j cells.
    uint32_t needing = everyone;
    // Below the smallest hash count every candidate needs the slice, so the mask is narrowed only
    // from there on.
    if (j >= shallowest) {
      for (uint32_t g = 0; g < groupCount; ++g) {
        if (bank.groupHashCounts[g] <= j) needing &= ~(0x80u >> g);
      }
    }
    const uint8_t cell = bank.matrix[sliceStart + groupCellOffset(slice, h.h[0], h.h[1], j)];
    // Groups that don't need this slice pass unchanged: with alive 0xC0, needing 0x80 and a cell
    // of 0, the result is 0x40, so group 1 stays and group 0 drops out.
    alive &= cell | ~needing;
  }

  uint32_t groups = 0;
  for (uint32_t g = 0; g < groupCount; ++g) {
    // Turns the order round: matrix bit 0x40 becomes result bit 1 << 1.
    if ((alive & (0x80u >> g)) != 0) groups |= 1u << g;
  }
  return groups;
}

}  // namespace urldb::client
