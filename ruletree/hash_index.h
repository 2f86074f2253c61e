// A private index of a large hash-keyed node's entries, so that a probe
// costs one or two cache misses however many entries the node holds.
//
// The published entries set is a red-black tree: a search takes one miss
// per level once the tree outgrows the caches. A node with at least
// kHashIndexMinEntries entries also keeps an open-addressing table of its
// linked entries beside the set (in its HashEntrySet, as the key summary
// is). Callers never see it; the set stays exactly what the tree reader
// built.
//
// The table is one block from the host: `capacity` tag bytes, then
// `capacity` entry pointers. A used slot's tag holds 7 bits of the mixed
// hash with the top bit set; 0 marks a free slot. Linear probing from the
// slot the hash leads to, at most half the slots used. A probe reads the
// tags (a small array that stays cached) and only on an equal tag the entry
// itself, so a hash that no entry has costs no miss in the large arrays,
// and one that some entry has costs the pointer and the entry.
//
// The table is built by addEntry: when the node reaches the threshold its
// entries so far are copied in, and every entry linked afterwards is added,
// the table doubling as it fills. The tree reader sizes it once, from the
// node's entry count, before the first entry. Only clear and destroy remove entries,
// and both release the table first. So while a table exists it holds
// exactly the entries of the set, and a lookup in it gives the entry a
// search of the tree would give.
//
// No entry lies more than kHashIndexMaxDisplacement slots past the slot
// its hash leads to. Keys that would push one further (only keys crafted
// against the table's mixing) make the node give up its table for good:
// it is released and the node is searched down its tree like a small one.
//
// Written only while the tree is read under the registry's lock (or by a
// caller's own addEntry or clear, which no match may overlap); only read
// afterwards.
#pragma once

#include <stdint.h>

#include "urldb/abi.h"

#ifndef URLDB_RULE_INDEX_MIN_ENTRIES
#define URLDB_RULE_INDEX_MIN_ENTRIES 32
#endif

namespace urldb {

// Nodes with fewer entries have no table (their tree and key summary are as
// fast). 0 switches the tables off altogether (a baseline for benchmarks).
inline constexpr uint64_t kHashIndexMinEntries = URLDB_RULE_INDEX_MIN_ENTRIES;
inline constexpr uint64_t kHashIndexMaxDisplacement = 256;

struct HashIndex {
  uint8_t* tags;         // the table's block; null while the node has none
  uint64_t capacity;     // slots in the table
  uint64_t used;         // entries in the table
  uint8_t abandoned;     // the node gave up its table (see above)
};

// The entry pointers, after the tags (rounded up to whole pointers).
inline const ::HashRuleEntry** hashIndexSlots(const HashIndex& index) {
  return reinterpret_cast<const ::HashRuleEntry**>(index.tags + ((index.capacity + 7) & ~uint64_t(7)));
}

// The hash as the table spreads it: its high bits choose the first slot,
// its low bits the tag.
inline uint64_t hashIndexMix(uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  return hash ^ (hash >> 33);
}
inline uint64_t hashIndexHome(uint64_t mixed, uint64_t capacity) {
  return uint64_t((static_cast<unsigned __int128>(mixed) * capacity) >> 64);
}
inline uint8_t hashIndexTag(uint64_t mixed) { return uint8_t(0x80 | (mixed & 0x7F)); }

// Makes room for one more entry in the table of a node whose entries set
// is `set`: creates the table when the node reaches the threshold, doubles
// it when it would be more than half full. False when the host gives no
// memory; then the table is as it was and the entry must not be linked.
bool reserveHashIndexSlot(HashIndex* index, const ::OrderedSet* set);

// Makes room for `entries` more entries at once (the tree reader knows a
// node's entry count before it adds them): a node that will reach the
// threshold gets a table of twice the entries it will hold, so the adds
// that follow never grow it. False when the host gives no memory; then the
// table is as it was.
bool reserveHashIndex(HashIndex* index, const ::OrderedSet* set, uint64_t entries);

// Asks the processor to fetch what addToHashIndex will write for this
// hash: the table is large when it matters, and allocating and linking the
// entry take long enough to hide the fetch.
// (Inlined always: a function made of prefetches alone looks free of
// effects, and the compiler would drop the call before inlining it.)
[[gnu::always_inline]] inline void prefetchHashIndexSlot(const HashIndex& index, uint64_t hash) {
  if (index.tags == nullptr) return;
  const uint64_t at = hashIndexHome(hashIndexMix(hash), index.capacity);
  // Read prefetches: the generic x86-64 target has no write prefetch, and
  // a line no other core holds is taken for writing at no extra cost.
  __builtin_prefetch(index.tags + at);
  __builtin_prefetch(hashIndexSlots(index) + at);
}

// Adds an entry that was just linked into the set. Room was reserved.
void addToHashIndex(HashIndex* index, const ::HashRuleEntry* entry);

// Releases the table; a later addEntry may build a new one.
void releaseHashIndex(HashIndex* index);

// Releases the table for good: the node is searched down its tree.
void abandonHashIndex(HashIndex* index);

// The first entry, in probe order, that has this hash and for which
// accept(entry) holds; null when none. Only with a table. An equal tag
// also starts the fetch of the entry's id list, which a hit reads next.
template <typename Accept>
inline const ::HashRuleEntry* probeHashIndex(const HashIndex& index, uint64_t hash, Accept accept) {
  const uint64_t mixed = hashIndexMix(hash);
  const uint8_t tag = hashIndexTag(mixed);
  const ::HashRuleEntry* const* slots = hashIndexSlots(index);
  uint64_t at = hashIndexHome(mixed, index.capacity);
  for (uint64_t step = 0; step <= kHashIndexMaxDisplacement; ++step) {
    const uint8_t t = index.tags[at];
    if (t == 0) return nullptr;
    if (t == tag) {
      const ::HashRuleEntry* entry = slots[at];
      __builtin_prefetch(reinterpret_cast<const char*>(entry) + sizeof(::HashRuleEntry));
      if (entry->hash == hash && accept(entry)) return entry;
    }
    if (++at == index.capacity) at = 0;
  }
  return nullptr;
}

// The entry with this key, or null. Only with a table.
inline const ::HashRuleEntry* findInHashIndex(const HashIndex& index, uint64_t hash,
                                               uint8_t lowercased) {
  return probeHashIndex(index, hash, [lowercased](const ::HashRuleEntry* e) { return e->lowercased == lowercased; });
}

// Whether an entry has this hash, whatever its lowercased byte. Only with a
// table.
inline bool hashInIndex(const HashIndex& index, uint64_t hash) {
  return probeHashIndex(index, hash, [](const ::HashRuleEntry*) { return true; }) != nullptr;
}

}  // namespace urldb
