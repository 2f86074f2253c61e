// Zeroing of small fixed-size blocks with plain stores.
#pragma once

#include <stdint.h>

namespace urldb {

// Writes Bytes zero bytes (a multiple of 8) at p, which is 8-byte aligned:
// a block from the host (which promises only a block of at least the size
// asked for, so no more than the alignment of the pointers it will hold is
// assumed) or a part of one, such as a node's entries set. The 8-byte
// stores are merged by the compiler into unaligned 16-byte ones, which cost
// the same as aligned ones where the block happens to be aligned. For the
// blocks every node and entry starts as: a call to memset, or the string
// store some compilers emit for these sizes, costs more than the handful of
// stores. (A 16-byte vector type would be aligned stores, a fault on a host
// whose blocks sit at 8; lowering its alignment on a typedef does not help:
// the compiler still emits aligned stores for a loop of them.)
template <uint64_t Bytes>
[[gnu::always_inline]] inline void zeroWords(void* p) {
  static_assert(Bytes % 8 == 0 && Bytes <= 128, "a few whole 8-byte words");
  typedef uint64_t Word __attribute__((aligned(8), may_alias));
  auto* words = static_cast<Word*>(p);
#pragma GCC unroll 16
  for (uint64_t i = 0; i < Bytes / 8; ++i) words[i] = 0;
}

}  // namespace urldb
