// The order in which a rule node's entries come back out of the module.
//
// The reader files a node's entries into a red-black tree in record order;
// the writer emits them in breadth-first order of that tree. A record whose
// entries are stored in that emitted order therefore reads and writes back
// byte for byte. These functions simulate both steps on keys alone, so the
// generator can store every node's entries in their settled order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dbtools/section_encoders.h"

namespace urldb::dbtools {

// An entry's key as the node's ordered set compares it: hash then
// lowercased for hash-keyed nodes; the flag (0 or 1) or count byte, with
// secondary 0, for the others.
struct EntryKey {
  uint64_t primary = 0;
  uint8_t secondary = 0;
  auto operator<=>(const EntryKey&) const = default;
};

EntryKey entryKeyOf(uint8_t nodeType, const EntryRecord& entry);

// Inserts keys[0], keys[1], ... into an empty red-black tree (bottom-up
// insertion; a key equal to one already present is refused) and returns the
// indices of the linked keys in breadth-first order: the root, then each
// level from left to right.
std::vector<size_t> levelOrderAfterInsertion(std::span<const EntryKey> keys);

// Reorders the entries of `node` and of every node below it into the order
// a read and a write would give, repeating until it no longer changes.
// Throws std::invalid_argument when a node holds two entries with equal keys
// (the reader would drop one) or when the order does not settle.
void settleEntryOrder(NodeRecord& node);

// True when every node's entries already stand in their settled order.
bool entryOrderIsSettled(const NodeRecord& node);

}  // namespace urldb::dbtools
