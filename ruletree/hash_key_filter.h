// A summary of the hashes a hash-keyed node holds, so that matching can skip
// the search down the entries for a hash that no entry has (most probes).
//
// The entries set of every hash-keyed node is allocated as a HashEntrySet:
// the published ::OrderedSet first (callers see only that), then one bit
// per class of hash (128 classes), then the node's private index
// (ruletree/hash_index.h), which large nodes search instead of the tree. addEntry sets the bit of
// every key it reads; nothing clears a bit, so the bits always cover every
// entry present (a bit set for an entry since released only costs a
// search). Written while the tree is read under the registry's lock, only
// read afterwards.
#pragma once

#include <stdint.h>

#include "ruletree/hash_index.h"
#include "urldb/abi.h"

namespace urldb {

struct HashEntrySet {
  ::OrderedSet set;  // must stay first: entries points here
  // 128 bits: most hash-keyed nodes hold one to three entries, for which
  // 128 classes let at most 3 in 128 of the hashes no entry has through
  // to the search; 256 would make every node block 16 bytes larger (a
  // positioned hash node's 88 bytes and an IsHash node's 80, which the C
  // library serves in 96, one size class up), and a rule tree is mostly
  // such nodes.
  uint64_t keyBits[2];
  HashIndex index;  // what a probe reads first lies in the first 64 bytes
};
static_assert(sizeof(HashEntrySet) == 48, "a positioned hash node's block stays at 88 bytes");
static_assert(__builtin_offsetof(HashEntrySet, set) == 0, "the set is what entries points to");
static_assert(__builtin_offsetof(HashEntrySet, index) + 16 <= 64, "set, summary and table in one line");

inline HashIndex& hashIndexOf(::OrderedSet* entries) {
  return reinterpret_cast<HashEntrySet*>(entries)->index;
}
inline const HashIndex& hashIndexOf(const ::OrderedSet* entries) {
  return reinterpret_cast<const HashEntrySet*>(entries)->index;
}

inline uint32_t hashKeyBit(uint64_t hash) { return uint32_t((hash * 0x9E3779B97F4A7C15ull) >> 57); }

inline void noteHashKey(::OrderedSet* entries, uint64_t hash) {
  const uint32_t bit = hashKeyBit(hash);
  reinterpret_cast<HashEntrySet*>(entries)->keyBits[bit >> 6] |= 1ull << (bit & 63);
}

// False only when no entry of the set has this hash.
inline bool mayHoldHashKey(const ::OrderedSet* entries, uint64_t hash) {
  const uint32_t bit = hashKeyBit(hash);
  return (reinterpret_cast<const HashEntrySet*>(entries)->keyBits[bit >> 6] >> (bit & 63)) & 1;
}

}  // namespace urldb
