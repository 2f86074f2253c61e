// Zeroing of small fixed-size blocks with plain stores.
#pragma once

#include <stdint.h>

namespace urldb {

// Writes Bytes zero bytes (a multiple of 8) at p, which is 8-byte aligned,
// as 16-byte stores and at most one 8-byte store. For the blocks every node
// and entry starts as: a call to memset, or the string store some
// compilers emit for these sizes, costs more than the handful of stores.
template <uint64_t Bytes>
[[gnu::always_inline]] inline void zeroWords(void* p) {
  static_assert(Bytes % 8 == 0, "whole 8-byte words");
  typedef uint64_t Pair __attribute__((vector_size(16), aligned(8), may_alias));
  typedef uint64_t Word __attribute__((aligned(8), may_alias));
  auto* pairs = static_cast<Pair*>(p);
  for (uint64_t i = 0; i < Bytes / 16; ++i) pairs[i] = Pair{0, 0};
  if constexpr (Bytes % 16 != 0) *reinterpret_cast<Word*>(pairs + Bytes / 16) = 0;
}

}  // namespace urldb
