#include "ruletree/hash_index.h"

#include "host/host_services.h"
#include "host/memory_ops.h"
#include "ruletree/ordered_set.h"
#include "ruletree/rule_entry.h"
#include "ruletree/rule_id_list.h"

namespace urldb {

namespace {

// Slots of the first table: the threshold's entries fill it a quarter.
constexpr uint64_t kFirstCapacity = kHashIndexMinEntries * 4;
// Far above any table the host could give; keeps the byte count in range
// and the capacity within its 32 bits.
constexpr uint64_t kMaxCapacity = kHashIndexMaxCapacity;

// A table of `capacity` free slots, or none when no memory was given (or
// the capacity is beyond kMaxCapacity).
HashIndex newTable(uint64_t capacity) {
  HashIndex table{nullptr, 0, 0, 0};
  if (capacity > kMaxCapacity) return table;
  table.capacity = uint32_t(capacity);
  const uint64_t tagBytes = (capacity + 15) & ~uint64_t(15);
  table.tags = static_cast<uint8_t*>(host::allocate(tagBytes + capacity * sizeof(HashIndexSlot)));
  if (table.tags != nullptr) fillBytes(table.tags, 0, tagBytes);  // slots are read only under a tag
  return table;
}

// Puts a slot of this kind (0, kHashIndexWhole or kHashIndexChild) into
// the first free place from its hash's home; false when that lies beyond
// the displacement bound.
bool place(HashIndex& table, const HashIndexSlot& slot, uint8_t kind) {
  const uint64_t mixed = hashIndexMix(slot.hash);
  uint64_t at = hashIndexHome(mixed, table.capacity);
  for (uint64_t step = 0; step <= kHashIndexMaxDisplacement; ++step) {
    if (table.tags[at] == 0) {
      table.tags[at] = uint8_t(hashIndexTag(mixed) | kind);
      hashIndexSlots(table)[at] = slot;
      ++table.used;
      return true;
    }
    if (++at == table.capacity) at = 0;
  }
  return false;
}

// The slot of a linked entry: the entry whole when it is a leaf with one
// id, its child when it has a child and no ids (and the tables keep those),
// else its address.
bool placeEntry(HashIndex& table, const ::HashRuleEntry* entry) {
  const ::RuleIdList* ids = entry->ids;
  if (entry->child == nullptr && ids != nullptr && ids->count == 1 && ids->first == ids->last &&
      ids->first != nullptr) {
    const uint64_t value = uint64_t(elementOfLink(ids->first)->id) | (uint64_t(entry->lowercased) << 32);
    return place(table, HashIndexSlot{entry->hash, value}, kHashIndexWhole);
  }
  const uint64_t child = reinterpret_cast<uint64_t>(entry->child);
  if (kHashIndexKeepsChildren && entry->child != nullptr && (ids == nullptr || ids->first == nullptr) &&
      (child >> 56) == 0) {
    const uint64_t value = child | (uint64_t(entry->lowercased) << 56);
    return place(table, HashIndexSlot{entry->hash, value}, kHashIndexChild);
  }
  return place(table, HashIndexSlot{entry->hash, reinterpret_cast<uint64_t>(entry)}, 0);
}

// Replaces the table by one of `capacity` slots holding the same entries,
// or builds the first from the set. False only when no memory was given
// (the old table stays). A place beyond the bound abandons the table,
// which counts as success.
bool rebuild(HashIndex* index, const ::OrderedSet* set, uint64_t capacity) {
  HashIndex table = newTable(capacity);
  if (table.tags == nullptr) return false;
  bool placed = true;
  if (index->tags != nullptr) {
    const HashIndexSlot* slots = hashIndexSlots(*index);
    for (uint64_t i = 0; i < index->capacity && placed; ++i) {
      const uint8_t t = index->tags[i];
      if (t != 0) placed = place(table, slots[i], uint8_t(t & (kHashIndexWhole | kHashIndexChild)));
    }
  } else {
    for (const ::OrderedSetElement* e = ordered_set::first(set); e != nullptr && placed;
         e = ordered_set::next(e)) {
      placed = placeEntry(table, hashEntryOf(e));
    }
  }
  releaseHashIndex(index);
  if (!placed) {
    host::release(table.tags);
    index->abandoned = 1;
    return true;
  }
  *index = table;
  return true;
}

}  // namespace

bool reserveHashIndexSlot(HashIndex* index, const ::OrderedSet* set) {
  if (kHashIndexMinEntries == 0 || index->abandoned != 0) return true;
  if (index->tags == nullptr) {
    if (set->count + 1 < kHashIndexMinEntries) return true;
    if (set->count + 1 > kHashIndexMaxUsed) {
      abandonHashIndex(index);
      return true;
    }
    uint64_t capacity = kFirstCapacity;
    while (capacity < 2 * (set->count + 1)) capacity *= 2;
    return rebuild(index, set, capacity < kMaxCapacity ? capacity : kMaxCapacity);
  }
  if (index->used >= kHashIndexMaxUsed) {
    abandonHashIndex(index);
    return true;
  }
  if (2 * (uint64_t(index->used) + 1) <= index->capacity) return true;
  // used is below kHashIndexMaxUsed here, so even the largest table has room.
  const uint64_t doubled = 2 * uint64_t(index->capacity);
  return rebuild(index, set, doubled < kMaxCapacity ? doubled : kMaxCapacity);
}

bool reserveHashIndex(HashIndex* index, const ::OrderedSet* set, uint64_t entries) {
  if (kHashIndexMinEntries == 0 || index->abandoned != 0) return true;
  const uint64_t held = index->tags != nullptr ? index->used : set->count;
  if (entries > kMaxCapacity || held + entries < kHashIndexMinEntries) return true;
  if (held + entries > kHashIndexMaxUsed) return true;  // the first add past the bound gives it up
  const uint64_t capacity = 2 * (held + entries);
  if (index->tags != nullptr && capacity <= index->capacity) return true;
  return rebuild(index, set, capacity);
}

void addToHashIndex(HashIndex* index, const ::HashRuleEntry* entry) {
  if (index->tags == nullptr) return;
  if (!placeEntry(*index, entry)) abandonHashIndex(index);
}

void releaseHashIndex(HashIndex* index) {
  host::release(index->tags);
  *index = HashIndex{nullptr, 0, 0, 0};
}

void abandonHashIndex(HashIndex* index) {
  releaseHashIndex(index);
  index->abandoned = 1;
}

}  // namespace urldb
