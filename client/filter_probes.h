// Probes of the published Bloom filters of kinds 1 and 2, read in place.
//
// Both follow the exact hash and placement rules the module builds with
// (hashing/filter_positions.h). A Bloom filter answers "maybe" or "surely
// not": a digest of the list always probes present; one that is not may
// still probe present by chance.
#pragma once

#include <cstdint>
#include <span>

#include "urldb/abi.h"

namespace urldb::client {

// True when every one of the digest's hashCount bits is set in the filter
// (firstFilter or secondFilter of a BloomPairRecord). A filter with no bits
// (bitCount 0 or bits null) holds nothing: false.
bool mayContain(const BloomFilter& filter, std::span<const uint8_t> digest);

// Both answers of a BloomPairRecord for one digest, hashed once.
struct PairAnswer {
  bool first;   // firstFilter (section 4)
  bool second;  // secondFilter (section 5)
};
PairAnswer probePair(const BloomPairRecord& pair, std::span<const uint8_t> digest);

// Bit g (value 1 << g) is set for each group g below groupCount all of whose
// groupHashCounts[g] cells hold the group's bit; a group with hash count 0
// has no cell that could rule a digest out and is always reported. A bank
// with no matrix or a sliceSize of 0 reports nothing.
uint32_t groupsOf(const GroupFilterRecord& bank, std::span<const uint8_t> digest);

}  // namespace urldb::client
