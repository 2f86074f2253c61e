// Helpers over ::RuleIdList, the doubly linked list of 32-bit rule ids that
// serves both as an entry's id list and as the caller's result of matching.
//
// Header and links point at an element's link, 8 bytes past its start.
// Every element is one block from the host (code 100); elements are
// appended at the end and removed from the front.
#pragma once

#include <stdint.h>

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

// A new empty list header from the host, or null.
::RuleIdList* newIdList();
// releaseIds, then the header itself. Null does nothing.
void destroyIdList(::RuleIdList* list);

}  // namespace urldb
