#include "ruletree/hash_index.h"

#include "host/host_services.h"
#include "host/memory_ops.h"
#include "ruletree/ordered_set.h"
#include "ruletree/rule_entry.h"

namespace urldb {

namespace {

// Slots of the first table: the threshold's entries fill it a quarter.
constexpr uint64_t kFirstCapacity = kHashIndexMinEntries * 4;
// Far above any table the host could give; keeps the byte count in range.
constexpr uint64_t kMaxCapacity = uint64_t(1) << 56;
// Entries whose hash a rebuild fetches ahead of placing them.
constexpr uint64_t kFetchAhead = 8;

// A table of `capacity` free slots, or none when no memory was given.
HashIndex newTable(uint64_t capacity) {
  HashIndex table{nullptr, capacity, 0, 0};
  if (capacity > kMaxCapacity) return table;
  const uint64_t tagBytes = (capacity + 7) & ~uint64_t(7);
  table.tags = static_cast<uint8_t*>(host::allocate(tagBytes + capacity * sizeof(void*)));
  if (table.tags != nullptr) fillBytes(table.tags, 0, tagBytes);  // the pointers are read only under a tag
  return table;
}

// Puts the entry into the first free slot from its home; false when that
// lies beyond the displacement bound.
bool place(HashIndex& table, const ::HashRuleEntry* entry) {
  const uint64_t mixed = hashIndexMix(entry->hash);
  uint64_t at = hashIndexHome(mixed, table.capacity);
  for (uint64_t step = 0; step <= kHashIndexMaxDisplacement; ++step) {
    if (table.tags[at] == 0) {
      table.tags[at] = hashIndexTag(mixed);
      hashIndexSlots(table)[at] = entry;
      ++table.used;
      return true;
    }
    if (++at == table.capacity) at = 0;
  }
  return false;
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
    // The old slots in order: their entries are scattered, so each one's
    // hash is fetched a few slots ahead of its placing.
    const ::HashRuleEntry* const* slots = hashIndexSlots(*index);
    uint64_t ahead = 0;
    for (uint64_t i = 0; i < index->capacity && placed; ++i) {
      for (ahead = ahead < i ? i : ahead; ahead < index->capacity && ahead < i + kFetchAhead; ++ahead) {
        if (index->tags[ahead] != 0) __builtin_prefetch(slots[ahead]);
      }
      if (index->tags[i] != 0) placed = place(table, slots[i]);
    }
  } else {
    for (const ::OrderedSetElement* e = ordered_set::first(set); e != nullptr && placed;
         e = ordered_set::next(e)) {
      placed = place(table, hashEntryOf(e));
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
    uint64_t capacity = kFirstCapacity;
    while (capacity < 2 * (set->count + 1)) capacity *= 2;
    return rebuild(index, set, capacity);
  }
  if (2 * (index->used + 1) <= index->capacity) return true;
  return rebuild(index, set, index->capacity * 2);
}

bool reserveHashIndex(HashIndex* index, const ::OrderedSet* set, uint64_t entries) {
  if (kHashIndexMinEntries == 0 || index->abandoned != 0) return true;
  const uint64_t held = index->tags != nullptr ? index->used : set->count;
  if (entries > kMaxCapacity || held + entries < kHashIndexMinEntries) return true;
  const uint64_t capacity = 2 * (held + entries);
  if (index->tags != nullptr && capacity <= index->capacity) return true;
  return rebuild(index, set, capacity);
}

void addToHashIndex(HashIndex* index, const ::HashRuleEntry* entry) {
  if (index->tags == nullptr) return;
  if (!place(*index, entry)) abandonHashIndex(index);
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
