// The entries of a rule node: elements of the node's ::OrderedSet.
//
// Hash-keyed nodes hold ::HashRuleEntry (hash, lowercased, child, ids);
// flag- and count-keyed nodes hold ::ByteRuleEntry (key, child, ids). Both
// are the published C layouts, so callers read entries in place. An entry
// owns its id list and its child subtree.
//
// An entry, its id list and the list's elements are one block from the
// host: the entry, the ::RuleIdList header right after it, then one
// ::RuleIdElement per id in list order. One allocation makes an entry
// whatever its ids, releasing the entry releases its list, and a hit reads
// the entry and its ids from neighbouring bytes. The entries the tree
// reader files first in a node (all of a small node's, the first of a
// larger one's) lie, in the same form, one after the other in the node's
// own block (ruletree/rule_node.h, makeNodeWithEntryRoom) and go with it.
#pragma once

#include <stdint.h>

#include "urldb/abi.h"

namespace urldb {

inline ::HashRuleEntry* hashEntryOf(::OrderedSetElement* e) {
  return reinterpret_cast<::HashRuleEntry*>(e);
}
inline const ::HashRuleEntry* hashEntryOf(const ::OrderedSetElement* e) {
  return reinterpret_cast<const ::HashRuleEntry*>(e);
}
inline ::ByteRuleEntry* byteEntryOf(::OrderedSetElement* e) {
  return reinterpret_cast<::ByteRuleEntry*>(e);
}
inline const ::ByteRuleEntry* byteEntryOf(const ::OrderedSetElement* e) {
  return reinterpret_cast<const ::ByteRuleEntry*>(e);
}

// compareHashEntries inline, for ordered_set::insertWith.
inline int32_t orderHashEntries(const ::OrderedSetElement* inTree, const ::OrderedSetElement* probe) {
  const ::HashRuleEntry* a = hashEntryOf(inTree);
  const ::HashRuleEntry* b = hashEntryOf(probe);
  if (b->hash != a->hash) return b->hash < a->hash ? -1 : 1;
  return b->lowercased < a->lowercased ? -1 : (b->lowercased > a->lowercased ? 1 : 0);
}

// compareByteEntries inline, for ordered_set::insertWith.
inline int32_t orderByteEntries(const ::OrderedSetElement* inTree, const ::OrderedSetElement* probe) {
  const uint8_t a = byteEntryOf(inTree)->key;
  const uint8_t b = byteEntryOf(probe)->key;
  return b < a ? -1 : (b > a ? 1 : 0);
}

// By hash, then lowercased, both unsigned ascending (ordered_set::Comparison).
int32_t compareHashEntries(const ::OrderedSetElement* inTree, const ::OrderedSetElement* probe);
// By the key byte, unsigned ascending: flag and count entries alike.
int32_t compareByteEntries(const ::OrderedSetElement* inTree, const ::OrderedSetElement* probe);

}  // namespace urldb
