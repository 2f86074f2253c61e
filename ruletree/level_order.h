// Breadth-first walk over the elements of an ::OrderedSet without a queue
// or a stack: each new level is reached by descending again from the root.
// The writer and the dump list a node's entries in this order, so it is
// part of their output.
#pragma once

#include <stdint.h>

#include "urldb/abi.h"

namespace urldb {

// The element after `element` in level order (each level left to right,
// the root's level first), or null after the last. *depth is the walk's
// counter: 1 when the walk starts at the root, and the level of the
// element last returned after each call. A walk starts at the set's root
// with *depth 1 and calls this until it gives null. Costs one descent from
// the root per level: n elements of a tree of height h take O(n * h) steps.
const ::OrderedSetElement* levelOrderNext(const ::OrderedSetElement* element, uint32_t* depth);

}  // namespace urldb
