// Fetching a node's block ahead of its match.
#pragma once

namespace urldb {

// Asks the processor to fetch the lines a match of the node at `node`
// reads first, all at once rather than one after the other: the node with
// its entries set, key summary and index, and the entry room behind them
// (ruletree/rule_node.h), the first 256 bytes of its block: the first entry
// with its id list, and in a fork (two entries without ids) the second
// entry as well. (Inlined always: a function made of prefetches alone
// looks free of effects, and the compiler would drop the call before
// inlining it.)
[[gnu::always_inline]] inline void prefetchNodeBlock(const void* node) {
  const char* p = static_cast<const char*>(node);
  __builtin_prefetch(p);
  __builtin_prefetch(p + 64);
  __builtin_prefetch(p + 128);
  __builtin_prefetch(p + 192);
  __builtin_prefetch(p + 248);  // for any p aligned at 8, in the line of byte 255
}

}  // namespace urldb
