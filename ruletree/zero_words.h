// Zeroing of small fixed-size blocks with plain stores.
#pragma once

#include <stdint.h>

namespace urldb {

// Writes Bytes zero bytes (a multiple of 8) at p, which is 16-byte aligned
// (a block from the host), as aligned 16-byte stores and at most one 8-byte
// store. For the blocks every node and entry starts as: a call to memset,
// or the string store some compilers emit for these sizes, costs more than
// the handful of stores.
template <uint64_t Bytes>
[[gnu::always_inline]] inline void zeroWords(void* p) {
  static_assert(Bytes % 8 == 0, "whole 8-byte words");
  typedef uint64_t Pair __attribute__((vector_size(16), may_alias));
  typedef uint64_t Word __attribute__((aligned(8), may_alias));
  auto* pairs = static_cast<Pair*>(p);
  for (uint64_t i = 0; i < Bytes / 16; ++i) pairs[i] = Pair{0, 0};
  if constexpr (Bytes % 16 != 0) *reinterpret_cast<Word*>(pairs + Bytes / 16) = 0;
}

// zeroWords for p aligned at 8 only (a part of a block, such as a node's
// entries set): 8-byte stores, which the compiler merges into unaligned
// 16-byte ones. (A 16-byte vector type with its alignment lowered to 8 on
// a typedef does not do: the compiler still emits aligned stores for a
// loop of them.)
template <uint64_t Bytes>
[[gnu::always_inline]] inline void zeroWordsAt8(void* p) {
  static_assert(Bytes % 8 == 0 && Bytes <= 64, "a few whole 8-byte words");
  typedef uint64_t Word __attribute__((aligned(8), may_alias));
  auto* words = static_cast<Word*>(p);
  for (uint64_t i = 0; i < Bytes / 8; ++i) words[i] = 0;
}

}  // namespace urldb
