#include "ruletree/hash_index.h"

#include "host/host_services.h"
#include "host/memory_ops.h"
#include "ruletree/hash_key_filter.h"
#include "ruletree/ordered_set.h"
#include "ruletree/rule_entry.h"
#include "ruletree/rule_id_list.h"
#include "ruletree/rule_node.h"

namespace urldb {

namespace {

// Slots of the first table: the threshold's entries fill it a quarter.
constexpr uint64_t kFirstCapacity = kHashIndexMinEntries * 4;
// Far above any table the host could give; keeps the byte count in range
// and the capacity within its 32 bits.
constexpr uint64_t kMaxCapacity = kHashIndexMaxCapacity;

// A table of `capacity` free slots (wide or not), or none when no memory
// was given (or the capacity is beyond kMaxCapacity).
HashIndex newTable(uint64_t capacity, bool wide) {
  HashIndex table{nullptr, 0, 0, 0, 0, 0};
  if (capacity > kMaxCapacity) return table;
  table.capacity = uint32_t(capacity);
  table.wide = wide ? 1 : 0;
  table.tags = static_cast<uint8_t*>(host::allocate(hashIndexBytes(capacity, wide)));
  if (table.tags != nullptr) fillBytes(table.tags, 0, capacity);  // slots are read only under a tag
  return table;
}

// Puts a slot of this kind (0, kHashIndexWhole or kHashIndexChild), with
// its gate in a wide table, into the first free place from its hash's
// home; false when that lies beyond the displacement bound.
bool place(HashIndex& table, const HashIndexSlot& slot, uint8_t kind, const HashIndexGate& gate) {
  const uint64_t mixed = hashIndexMix(slot.hash);
  uint64_t at = hashIndexHome(mixed, table.capacity);
  for (uint64_t step = 0; step <= kHashIndexMaxDisplacement; ++step) {
    if (table.tags[at] == 0) {
      table.tags[at] = uint8_t(hashIndexTag(mixed) | kind);
      HashIndexSlot* placed = hashIndexSlotAt(hashIndexSlots(table), table.wide, at);
      *placed = slot;
      if (table.wide) reinterpret_cast<HashIndexWideSlot*>(placed)->gate = gate;
      ++table.used;
      return true;
    }
    if (++at == table.capacity) at = 0;
  }
  return false;
}

constexpr HashIndexGate kNoGate{0, 0, 0, 0, 0, 0};

// The two entry shapes a slot or a gate stands in for: a leaf with exactly
// one id (kept as that id), and an interior entry with no ids (kept as its
// child).
bool isLeafOfOneId(const ::HashRuleEntry* entry) {
  const ::RuleIdList* ids = entry->ids;
  return entry->child == nullptr && ids != nullptr && ids->count == 1 && ids->first == ids->last &&
         ids->first != nullptr;
}
bool isChildWithoutIds(const ::HashRuleEntry* entry) {
  return entry->child != nullptr && (entry->ids == nullptr || entry->ids->first == nullptr);
}

// The gate of `child`, or kNoGate for a child that probes more than one
// range, has an else node or too many keys. Marks the child as gated.
HashIndexGate gateOf(const ::RuleNode* abiChild) {
  RuleNode* child = const_cast<RuleNode*>(RuleNode::of(abiChild));
  if (child->elseNode != nullptr || child->entries == nullptr) return kNoGate;
  HashIndexGate gate = kNoGate;
  gate.part = child->part;
  switch (child->type) {
    case URLDB_NODE_IS_HASH: break;
    case URLDB_NODE_HAS_HASH_ON_POSITION:
    case URLDB_NODE_PART_PREFIX:
    case URLDB_NODE_PART_SUFFIX: {
      const auto* positioned = static_cast<const PositionedHashKeyedNode*>(child);
      if (positioned->positionCount != 1) return kNoGate;
      gate.length = positioned->length;
      gate.position = positioned->position;
      break;
    }
    default: return kNoGate;
  }
  const ::OrderedSet* keys = child->entries;
  if (keys->count > kGateMaxKeys) return kNoGate;
  // (A set of one element has it at its root: no walk to find it.)
  const ::HashRuleEntry* only = keys->count == 1 && keys->root != nullptr ? hashEntryOf(keys->root) : nullptr;
  if (only != nullptr && only->lowercased <= 1) {
    gate.keys = only->hash;
    gate.kind = only->lowercased == 0 ? kGateExactKey : kGateLowerKey;
    if (isLeafOfOneId(only)) {
      gate.kind |= kGateFolded;
      gate.id = elementOfLink(only->ids->first)->id;
    } else if (isChildWithoutIds(only)) {
      const int64_t distance = reinterpret_cast<int64_t>(only->child) - reinterpret_cast<int64_t>(abiChild);
      if (distance % 8 == 0 && distance / 8 >= INT32_MIN && distance / 8 <= INT32_MAX) {
        gate.kind |= kGateSkipsChild;
        gate.id = uint32_t(int32_t(distance / 8));
      }
    }
  } else {
    gate.kind = kGateSummary;
    for (const ::OrderedSetElement* e = ordered_set::first(keys); e != nullptr; e = ordered_set::next(e))
      gate.keys |= hashIndexGateBit(hashEntryOf(e)->hash);
  }
  gate.kind |= child->type;
  hashIndexOf(child->entries).gated = 1;
  return gate;
}

// The slot of a linked entry: the entry whole when it is a leaf with one
// id, its child when it has a child and no ids (and the tables keep those;
// in a wide table with the child's gate), else its address.
bool placeEntry(HashIndex& table, const ::HashRuleEntry* entry) {
  if (isLeafOfOneId(entry)) {
    const uint64_t value = uint64_t(elementOfLink(entry->ids->first)->id) | (uint64_t(entry->lowercased) << 32);
    return place(table, HashIndexSlot{entry->hash, value}, kHashIndexWhole, kNoGate);
  }
  const uint64_t child = reinterpret_cast<uint64_t>(entry->child);
  if (kHashIndexKeepsChildren && isChildWithoutIds(entry) && (child >> 56) == 0) {
    const uint64_t value = child | (uint64_t(entry->lowercased) << 56);
    return place(table, HashIndexSlot{entry->hash, value}, kHashIndexChild,
                 table.wide ? gateOf(entry->child) : kNoGate);
  }
  return place(table, HashIndexSlot{entry->hash, reinterpret_cast<uint64_t>(entry)}, 0, kNoGate);
}

// Replaces the table by one of `capacity` slots holding the same entries,
// or builds the first from the set. False only when no memory was given
// (the old table stays). A place beyond the bound abandons the table,
// which counts as success.
bool rebuild(HashIndex* index, const ::OrderedSet* set, uint64_t capacity, bool wide) {
  HashIndex table = newTable(capacity, wide);
  if (table.tags == nullptr) return false;
  bool placed = true;
  if (index->tags != nullptr) {
    const HashIndexSlot* slots = hashIndexSlots(*index);
    for (uint64_t i = 0; i < index->capacity && placed; ++i) {
      const uint8_t t = index->tags[i];
      if (t == 0) continue;
      const HashIndexSlot* slot = hashIndexSlotAt(slots, index->wide, i);
      placed = place(table, *slot, uint8_t(t & (kHashIndexWhole | kHashIndexChild)),
                     index->wide ? *hashIndexGateOf(slot) : kNoGate);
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
  table.gated = index->gated;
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
    return rebuild(index, set, capacity < kMaxCapacity ? capacity : kMaxCapacity, false);
  }
  if (index->used >= kHashIndexMaxUsed) {
    abandonHashIndex(index);
    return true;
  }
  if (2 * (uint64_t(index->used) + 1) <= index->capacity) return true;
  // used is below kHashIndexMaxUsed here, so even the largest table has room.
  const uint64_t doubled = 2 * uint64_t(index->capacity);
  return rebuild(index, set, doubled < kMaxCapacity ? doubled : kMaxCapacity, index->wide != 0);
}

bool reserveHashIndex(HashIndex* index, const ::OrderedSet* set, uint64_t entries) {
  if (kHashIndexMinEntries == 0 || index->abandoned != 0) return true;
  const uint64_t held = index->tags != nullptr ? index->used : set->count;
  if (entries > kMaxCapacity || held + entries < kHashIndexMinEntries) return true;
  if (held + entries > kHashIndexMaxUsed) return true;  // the first add past the bound gives it up
  const uint64_t capacity = 2 * (held + entries);
  if (index->tags != nullptr && capacity <= index->capacity) return true;
  // The reader sizes its nodes' tables here, and a node it reads gets its
  // children complete: its table is wide, with their gates.
  return rebuild(index, set, capacity, true);
}

void addToHashIndex(HashIndex* index, const ::HashRuleEntry* entry) {
  if (index->tags == nullptr) return;
  if (!placeEntry(*index, entry)) abandonHashIndex(index);
}

void releaseHashIndex(HashIndex* index) {
  host::release(index->tags);
  *index = HashIndex{nullptr, 0, 0, 0, 0, index->gated};
}

void abandonHashIndex(HashIndex* index) {
  releaseHashIndex(index);
  index->abandoned = 1;
}

bool hashIndexGatesAreWithdrawn = false;

}  // namespace urldb
