// The one keyed collection of the rule database: an intrusive red-black
// tree over ::OrderedSet and ::OrderedSetElement (include/urldb/abi.h).
//
// Elements carry their own links in their first 32 bytes; the set stores no
// comparison and allocates nothing. Each use passes the comparison of its
// element type. Smaller keys lie to the left; equal keys are refused.
//
// The shape insertion gives the tree is observable (the writer and the dump
// walk entries in level order), so insert is exactly the textbook bottom-up
// repair and must not be "improved".
//
// Nothing here takes a lock: sets are changed only while a database is
// built or released, under the registry's lock, and only read afterwards.
#pragma once

#include <stdint.h>

#include "urldb/abi.h"

namespace urldb::ordered_set {

// Compares the element already in the tree with the new (or probe) element:
// negative when the new element's key is smaller, positive when larger, 0
// when equal. Keys compare as unsigned numbers.
using Comparison = int32_t (*)(const ::OrderedSetElement* inTree, const ::OrderedSetElement* probe);

// Gives one unlinked element back to whoever allocated it.
using Release = void (*)(::OrderedSetElement* element);

// Links element (its header is overwritten) and returns null; when an equal
// key is present links nothing and returns the element already linked. The
// caller adds 1 to count only when null comes back.
::OrderedSetElement* insert(::OrderedSet* set, ::OrderedSetElement* element, Comparison compare);

// Links element as the left or right child of parent (null: as the root of
// an empty set), red, and repairs: the second half of insert, for callers
// that made the descent themselves.
void linkAndRepair(::OrderedSet* set, ::OrderedSetElement* element, ::OrderedSetElement* parent,
                   bool asLeft);

// Links element as the only element of an empty set: what linkAndRepair
// does for a null parent, inline, since most sets of a rule tree hold one
// element.
inline void linkAsRoot(::OrderedSet* set, ::OrderedSetElement* element) {
  element->parent = element->left = element->right = nullptr;
  element->colour = URLDB_COLOUR_BLACK;
  set->root = element;
}

// insert with a comparison the compiler can inline (a callable with the
// signature of Comparison): the same descent, link and repair.
template <typename Compare>
inline ::OrderedSetElement* insertWith(::OrderedSet* set, ::OrderedSetElement* element,
                                       Compare compare) {
  ::OrderedSetElement* at = set->root;
  if (at == nullptr) {
    linkAsRoot(set, element);
    return nullptr;
  }
  for (;;) {
    const int32_t c = compare(at, element);
    if (c == 0) return at;
    ::OrderedSetElement* next = c < 0 ? at->left : at->right;
    if (next == nullptr) {
      linkAndRepair(set, element, at, c < 0);
      return nullptr;
    }
    at = next;
  }
}

// The element that compares equal to probe, or null.
::OrderedSetElement* find(const ::OrderedSet* set, const ::OrderedSetElement* probe,
                          Comparison compare);

// Unlinks one linked element and rebalances. The caller lowers count and
// releases the element.
void remove(::OrderedSet* set, ::OrderedSetElement* element);

// Unlinks `smallest`, the leftmost element, without rebalancing, and
// returns the new leftmost element (null when none is left): emptying a
// set in ascending order this way costs O(1) per element, where remove
// rebalances every time. The elements left keep their order but not their
// balance, so only more of these calls, and clear, may follow. The caller
// lowers count and releases the element.
::OrderedSetElement* unlinkSmallest(::OrderedSet* set, ::OrderedSetElement* smallest);

// Releases every element, each after its children, without rebalancing;
// then root is null and count 0.
void clear(::OrderedSet* set, Release release);

// The leftmost element, and the in-order successor of a linked element
// (null after the last): ascending key order.
::OrderedSetElement* first(const ::OrderedSet* set);
::OrderedSetElement* next(const ::OrderedSetElement* element);

}  // namespace urldb::ordered_set
