// Helpers over ::RuleIdList, the doubly linked list of 32-bit rule ids that
// serves both as an entry's id list and as the caller's result of matching.
//
// Header and links point at an element's link, 8 bytes past its start.
// Elements are appended at the end and removed from the front. Elements
// appended with appendId are each one block from the host (code 100), as
// matching appends them to a caller's result; an entry's list lies in the
// entry's own block instead (ruletree/rule_entry.h).
#pragma once

#include <stdint.h>

#include "host/memory_ops.h"
#include "urldb/abi.h"

namespace urldb {

inline ::RuleIdElement* elementOfLink(::RuleIdLink* link) {
  return reinterpret_cast<::RuleIdElement*>(reinterpret_cast<char*>(link) -
                                            offsetof(::RuleIdElement, link));
}
inline const ::RuleIdElement* elementOfLink(const ::RuleIdLink* link) {
  return reinterpret_cast<const ::RuleIdElement*>(reinterpret_cast<const char*>(link) -
                                                  offsetof(::RuleIdElement, link));
}

// Appends one new element holding id. False, with the list unchanged, when
// the host gives no memory.
bool appendId(::RuleIdList* list, uint32_t id);

// Appends a copy of every id of source, first to last; ids are never
// merged. False when an element got no memory: the ids copied before it
// stay appended, the rest are missing, so the caller treats the whole list
// as failed.
bool appendIds(::RuleIdList* destination, const ::RuleIdList* source);

// Unlinks and releases every element from the front; the header stays,
// empty (count never goes below 0).
void releaseIds(::RuleIdList* list);

// The number of elements of list, counted along its links.
uint64_t countIds(const ::RuleIdList* list);

// Appends a copy of every id of source (may be null), first to last, using
// the consecutive elements at `elements`, which the caller provides, one
// per id (countIds of source). Allocates nothing, so it cannot fail.
void appendIdsInPlace(::RuleIdList* destination, ::RuleIdElement* elements,
                      const ::RuleIdList* source);

// Makes the empty `list` hold count ids read as little-endian 32-bit
// values at idBytes, in order, using the consecutive elements at
// `elements`, one per id, which the caller provides. Allocates nothing, so
// it cannot fail. Inline (the tree reader's path: one call per entry
// record): each element linked to its neighbours, the list's ends and
// count set once.
inline void fillEmptyListInPlace(::RuleIdList* list, ::RuleIdElement* elements,
                                 const uint8_t* idBytes, uint32_t count) {
  if (count == 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    elements[i].id = readLe32(idBytes + 4 * uint64_t(i));
    elements[i].link.prev = i > 0 ? &elements[i - 1].link : nullptr;
    elements[i].link.next = i + 1 < count ? &elements[i + 1].link : nullptr;
  }
  list->first = &elements[0].link;
  list->last = &elements[count - 1].link;
  list->count = count;
}

}  // namespace urldb
