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
// `capacity` slots of (hash, value). A used slot's tag has its top bit set
// and holds 6 bits of the mixed hash; 0 marks a free slot. Linear probing
// from the slot the hash leads to, at most half the slots used. A probe
// reads the tags (a small array that stays cached) and only on an equal tag
// the slot, so a hash that no entry has costs no miss in the large array.
// A leaf entry with exactly one id, the shape most large nodes hold, is
// kept whole in its slot (its id and lowercased byte; the tag says so), so
// that a hit on it reads the slot alone; any other entry's slot points to
// the entry, which a hit reads next. (A linked entry's key, child and ids
// never change, so the copy stays true.) An interior entry (a child, no
// ids) is kept as its child's address.
//
// The tables the tree reader sizes are wide: each slot has a gate beside
// it in the same half line (HashIndexGate), made when the entry is linked,
// which the reader does once the child is complete. For a child that
// probes one range the gate holds the child's condition and keys, so that
// a hit on the slot walks into the child (a miss in memory, often far)
// only when the URL may hit there, and takes a one-key child's one id
// from the gate itself. A gate is a copy of the child: a node a gate was
// made from that changes afterwards (a caller's addEntry, clear, setElse
// or readParams) withdraws every gate for good, and every child is walked
// into again.
//
// The table is built by addEntry: when the node reaches the threshold its
// entries so far are copied in, and every entry linked afterwards is added,
// the table doubling as it fills. The tree reader sizes it once, from the
// node's entry count, before the first entry. Only clear and destroy
// remove entries, and both release the table first. So while a table
// exists it holds exactly the entries of the set, and a lookup in it finds
// what a search of the tree would find.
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

#include "ruletree/node_prefetch.h"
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
  uint8_t* tags;           // the table's block; null while the node has none
  uint32_t capacity;       // slots in the table
  uint32_t used : 29;      // entries in the table (a node that would pass
                           // kHashIndexMaxUsed gives its table up)
  uint32_t abandoned : 1;  // the node gave up its table (see above)
  uint32_t wide : 1;       // the slots are HashIndexWideSlot, with gates
  // Of a small node: some table holds a gate made from this node's keys
  // and parameters, so a change to them must withdraw the gates.
  uint32_t gated : 1;
};
// 16 bytes, so that a positioned hash node with its set, key summary and
// index is one block of 88 bytes, and an IsHash node one of 80, both served
// by the C library in 96 (every fourth block of a rule tree is a
// positioned hash node; with 24 bytes here it took 128).
static_assert(sizeof(HashIndex) == 16, "the node's block stays within 88 bytes");
inline constexpr uint32_t kHashIndexMaxUsed = (uint32_t(1) << 29) - 2;
// The most slots a table may have: twice the most entries, within the
// 32-bit capacity.
inline constexpr uint64_t kHashIndexMaxCapacity = 2 * uint64_t(kHashIndexMaxUsed) + 2;

struct HashIndexSlot {
  uint64_t hash;
  // The entry's address; for an entry kept whole its id in the low 32 bits
  // and its lowercased byte in the next 8; for an entry kept as its child
  // the child's address in the low 56 bits and its lowercased byte in the
  // top 8.
  uint64_t value;
};

// What a probe needs to tell, from the URL alone, that the child of an
// entry kept as its child cannot hit: the child's condition (a node that
// probes one range: IsHash, or HasHashOnPosition, PartPrefix or PartSuffix
// with positionCount 1; no elseNode) and its keys. The probe computes the
// child's range and its two hashes, and walks into the child only when
// one of them may be a key of it; a child the gate refuses would have
// found nothing and handed over to no else node, so the hits are the
// same. A child of one key is told exactly: the gate lets the URL through
// just when the child hits. When that key's entry is a leaf of one id the
// gate holds the id too (folded), and a URL it lets through takes the id
// without walking into the child at all; when that entry has no ids and a
// child of its own, the gate holds where that child lies, and the walk
// goes straight there.
struct HashIndexGate {
  // The one key's hash, or a bit per class of hash (hashIndexGateBit) over
  // every key (kGateSummary).
  uint64_t keys;
  uint8_t kind;  // the child's type (kGateTypeBits; 0: no gate) | a form | kGateFolded or kGateSkipsChild
  uint8_t part;
  uint8_t length;
  int8_t position;
  // A folded gate's id; with kGateSkipsChild, the distance in 8-byte
  // words from the child to its one entry's child (as an int32_t).
  uint32_t id;
};
inline constexpr uint8_t kGateTypeBits = 0x0F;
inline constexpr uint8_t kGateFormBits = 0x30;
inline constexpr uint8_t kGateExactKey = 0x10;  // keys: the hash of the one key, lowercased 0
inline constexpr uint8_t kGateLowerKey = 0x20;  // keys: the hash of the one key, lowercased 1
inline constexpr uint8_t kGateSummary = 0x30;
inline constexpr uint8_t kGateFolded = 0x80;
// The one key's entry has no ids and a child: a URL the gate lets through
// walks straight into that child, without reading the child in between.
inline constexpr uint8_t kGateSkipsChild = 0x40;
// Children with more keys get no gate: their summary would let most
// ranges through.
inline constexpr uint64_t kGateMaxKeys = 16;
inline uint64_t hashIndexGateBit(uint64_t hash) { return uint64_t(1) << ((hash * 0xC2B2AE3D27D4EB4Full) >> 58); }

// A slot of a wide table: the slot and its gate, 32 bytes aligned at 32,
// so that both lie in one line and a hit reads no other.
struct HashIndexWideSlot {
  HashIndexSlot slot;
  HashIndexGate gate;  // kind 0 for any slot but a gated child's
};
static_assert(sizeof(HashIndexGate) == 16 && sizeof(HashIndexWideSlot) == 32, "a wide slot is half a line");

// A slot's tag: kHashIndexUsed, at most one of the two kinds, and the low
// five bits of the mixed hash.
inline constexpr uint8_t kHashIndexUsed = 0x80;
inline constexpr uint8_t kHashIndexWhole = 0x40;  // the slot holds the entry whole
// The slot holds an entry with a child and no ids as that child (an
// interior entry: a hit on it only walks on into the child).
inline constexpr uint8_t kHashIndexChild = 0x20;
inline constexpr uint8_t kHashIndexHashBits = 0x1F;
// Whether tables keep interior entries as their children. Off until the
// probe side reads kHashIndexChild slots; until then such entries are
// pointed to like any other.
inline constexpr bool kHashIndexKeepsChildren = true;

// The slots, after the tags: at the next 16 bytes, or 32 in a wide table.
inline HashIndexSlot* hashIndexSlots(const HashIndex& index) {
  const uint64_t align = index.wide ? 32 : 16;
  const uint64_t end = reinterpret_cast<uint64_t>(index.tags) + index.capacity;
  return reinterpret_cast<HashIndexSlot*>((end + align - 1) & ~(align - 1));
}
// The bytes a table of `capacity` slots takes, with room to align them.
inline uint64_t hashIndexBytes(uint64_t capacity, bool wide) {
  return wide ? capacity + 31 + capacity * sizeof(HashIndexWideSlot)
              : capacity + 15 + capacity * sizeof(HashIndexSlot);
}
// Slot `at` of the table whose slots start at `slots`.
inline HashIndexSlot* hashIndexSlotAt(HashIndexSlot* slots, bool wide, uint64_t at) {
  return reinterpret_cast<HashIndexSlot*>(reinterpret_cast<char*>(slots) + (at << (wide ? 5 : 4)));
}
inline const HashIndexSlot* hashIndexSlotAt(const HashIndexSlot* slots, bool wide, uint64_t at) {
  return reinterpret_cast<const HashIndexSlot*>(reinterpret_cast<const char*>(slots) + (at << (wide ? 5 : 4)));
}
// The gate of a wide table's slot.
inline const HashIndexGate* hashIndexGateOf(const HashIndexSlot* slot) {
  return &reinterpret_cast<const HashIndexWideSlot*>(slot)->gate;
}

// Whether gates are withdrawn: a node some gate was made from was changed
// after (a caller's addEntry, clear, setElse or readParams on a node of a
// tree already read). From then on every child is walked into, in every
// table: the gates are never trusted again.
extern bool hashIndexGatesAreWithdrawn;  // hash_index.cpp; set once, never cleared
inline bool hashIndexGatesWithdrawn() { return __atomic_load_n(&hashIndexGatesAreWithdrawn, __ATOMIC_RELAXED); }
inline void withdrawHashIndexGates() { __atomic_store_n(&hashIndexGatesAreWithdrawn, true, __ATOMIC_RELAXED); }

// What a change to the node whose index is `index` does first.
inline void noteHashNodeChange(const HashIndex& index) {
  if (index.gated) withdrawHashIndexGates();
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
inline uint8_t hashIndexTag(uint64_t mixed) {
  return uint8_t(kHashIndexUsed | (mixed & kHashIndexHashBits));
}

// Makes room for one more entry in the table of a node whose entries set
// is `set`: creates the table when the node reaches the threshold, doubles
// it when it would be more than half full. False when the host gives no
// memory; then the table is as it was and the entry must not be linked.
bool reserveHashIndexSlot(HashIndex* index, const ::OrderedSet* set);

// False when reserveHashIndexSlot has nothing to do (a node below the
// threshold without a table, one that gave its table up, or a table with
// room for one more), so that most adds make no call.
// (A node with a table has not given one up, so most adds, those to a small
// node, test the table and the count alone.)
inline bool hashIndexNeedsSlot(const HashIndex& index, const ::OrderedSet* set) {
  if (kHashIndexMinEntries == 0) return false;
  if (index.tags != nullptr) {
    return index.used >= kHashIndexMaxUsed || 2 * (uint64_t(index.used) + 1) > index.capacity;
  }
  return set->count + 1 >= kHashIndexMinEntries && index.abandoned == 0;
}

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
  __builtin_prefetch(hashIndexSlotAt(hashIndexSlots(index), index.wide, at));
}

// Adds an entry that was just linked into the set. Room was reserved.
void addToHashIndex(HashIndex* index, const ::HashRuleEntry* entry);

// Releases the table; a later addEntry may build a new one.
void releaseHashIndex(HashIndex* index);

// Releases the table for good: the node is searched down its tree.
void abandonHashIndex(HashIndex* index);

// What a lookup found: nothing; an entry; the one id of an entry kept whole
// in its slot (entry and child null); or the child of an interior entry
// kept as its child (entry null, no ids), with the gate its slot holds
// (null when none: the child is walked into).
struct HashIndexHit {
  bool found;
  const ::HashRuleEntry* entry;
  uint32_t id;
  const ::RuleNode* child;
  const HashIndexGate* gate;
};

// Walks the probe run of `hash`: from the slot it leads to, up to the first
// free slot and at most kHashIndexMaxDisplacement slots past it, calling
// visit(tag, slot) on each slot whose tag and hash are this hash's. Stops
// and returns true when visit does; false when the run ends first. Only
// with a table.
template <class Visit>
[[gnu::always_inline]] inline bool probeHashIndex(const HashIndex& index, uint64_t hash, Visit&& visit) {
  const uint64_t mixed = hashIndexMix(hash);
  const uint8_t tag = hashIndexTag(mixed);
  const HashIndexSlot* slots = hashIndexSlots(index);
  const bool wide = index.wide;
  uint64_t at = hashIndexHome(mixed, index.capacity);
  // The slot's fetch starts with the tag's rather than after it: in a large
  // table both miss, and a tag that matches is mostly the entry's.
  __builtin_prefetch(hashIndexSlotAt(slots, wide, at));
  for (uint64_t step = 0; step <= kHashIndexMaxDisplacement; ++step) {
    const uint8_t t = index.tags[at];
    if (t == 0) return false;
    if ((t & (kHashIndexUsed | kHashIndexHashBits)) == tag) {
      const HashIndexSlot* slot = hashIndexSlotAt(slots, wide, at);
      if (slot->hash == hash && visit(t, slot)) return true;
    }
    if (++at == index.capacity) at = 0;
  }
  return false;
}

// The hit a used slot with tag `t` of a table (`wide` or not) stands for,
// and the lowercased byte of its entry. A slot that points to its entry
// costs the entry's read (and starts the fetch of its id list, in the
// entry's block, which a hit reads next); the other kinds answer from the
// slot alone. A child without a gate is fetched at once; a gated one only
// once its gate lets the URL through.
[[gnu::always_inline]] inline HashIndexHit hashIndexHitOf(uint8_t t, const HashIndexSlot* slot, bool wide,
                                                          uint8_t* lowercased) {
  const uint64_t value = slot->value;
  if ((t & kHashIndexWhole) != 0) {
    *lowercased = uint8_t(value >> 32);
    return {true, nullptr, uint32_t(value), nullptr, nullptr};
  }
  if ((t & kHashIndexChild) != 0) {
    *lowercased = uint8_t(value >> 56);
    const auto* child = reinterpret_cast<const ::RuleNode*>(value & ((uint64_t(1) << 56) - 1));
    const HashIndexGate* gate = wide ? hashIndexGateOf(slot) : nullptr;
    if (gate != nullptr && gate->kind != 0) return {true, nullptr, 0, child, gate};
    prefetchNodeBlock(child);  // what its match reads next
    return {true, nullptr, 0, child, nullptr};
  }
  const auto* entry = reinterpret_cast<const ::HashRuleEntry*>(value);
  __builtin_prefetch(reinterpret_cast<const char*>(entry) + sizeof(::HashRuleEntry));
  *lowercased = entry->lowercased;
  return {true, entry, 0, nullptr, nullptr};
}

// The entry with this hash and lowercased byte. Only with a table.
inline HashIndexHit findInHashIndex(const HashIndex& index, uint64_t hash, uint8_t lowercased) {
  HashIndexHit hit{false, nullptr, 0, nullptr, nullptr};
  const bool wide = index.wide;
  probeHashIndex(index, hash, [&](uint8_t t, const HashIndexSlot* slot) {
    uint8_t slotLowercased;
    const HashIndexHit found = hashIndexHitOf(t, slot, wide, &slotLowercased);
    if (slotLowercased != lowercased) return false;
    hit = found;
    return true;
  });
  return hit;
}

// Whether an entry has this hash, whatever its lowercased byte. Only with a
// table.
inline bool hashInIndex(const HashIndex& index, uint64_t hash) {
  return probeHashIndex(index, hash, [](uint8_t, const HashIndexSlot*) { return true; });
}

}  // namespace urldb
