// Reads node records (with all nested child and else records) into trees.
#pragma once

#include <stdint.h>

#include "ruletree/rule_node.h"

namespace urldb {

// Deepest nesting a record may have, counting the record itself as level 1.
// Real trees are about twelve levels deep; the bound keeps a crafted
// section from recursing the reader (and later every walk over the tree)
// until the host's stack overflows. Deeper records read as malformed.
inline constexpr uint32_t kMaxNodeNesting = 256;

// Reads one node record at *cursor within the size bytes and leaves the
// cursor after it. Null when the record is truncated or malformed (a type
// outside 1 to 8, nesting beyond kMaxNodeNesting) or the host gives no
// memory; then everything built for the record is released again and the
// cursor position is unspecified.
RuleNode* readNode(const uint8_t* bytes, uint64_t size, uint64_t* cursor);

}  // namespace urldb
