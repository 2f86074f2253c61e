// Where a digest's bits lie in the two Bloom filter layouts, shared by the
// module's builds and the SDK's probes so both follow one rule.
//
// With h = hash160OfHex(digest), h1 = h[0], h2 = h[1] and j = 0, 1, ...:
//  - a pair filter of m bits uses p_j = (h1 + j * h2) mod m, the sum formed
//    in 64 bits (it does not wrap at 2^32);
//  - a grouped bank of slices of m bytes uses cell j * m + p_j with
//    p_j = ((h1 + j * h2) mod 2^32) mod m: this sum wraps before reducing.
// The two rules differ from the second position on and must not be mixed.
// Both walks give exactly those values with no division per position.
#pragma once

#include <stdint.h>

namespace urldb {

// a mod d for any 32-bit a and d > 0, by multiplying with a precomputed
// 64-bit reciprocal (exact for every 32-bit pair; d = 1 gives 0).
class Reducer32 {
 public:
  explicit constexpr Reducer32(uint32_t divisor)
      : reciprocal_(~uint64_t{0} / divisor + 1), divisor_(divisor) {}

  constexpr uint32_t mod(uint32_t a) const {
    const uint64_t fraction = reciprocal_ * a;
    return uint32_t((static_cast<unsigned __int128>(fraction) * divisor_) >> 64);
  }
  constexpr uint32_t divisor() const { return divisor_; }

 private:
  uint64_t reciprocal_;
  uint32_t divisor_;
};

// The positions of one digest in a pair filter: (h1 + j * h2) mod m, since
// that equals (h1 mod m + j * (h2 mod m)) mod m. Each step is one compare
// and one select on 32-bit values, so the walk stays cheap per position.
class PairPositions {
 public:
  constexpr PairPositions(const Reducer32& bits, uint32_t h1, uint32_t h2)
      : position_(bits.mod(h1)), step_(bits.mod(h2)), stepBack_(bits.divisor() - step_) {}

  // The current position, then moves to the next j.
  constexpr uint32_t next() {
    const uint32_t p = position_;
    // p + step wraps past m exactly when p >= m - step; then it is
    // p - (m - step), which cannot underflow.
    position_ = p >= stepBack_ ? p - stepBack_ : p + step_;
    return p;
  }

 private:
  uint32_t position_;
  uint32_t step_;
  uint32_t stepBack_;  // m - step, in 1 .. m
};

// The offset within slice j of a grouped bank: the wrapped sum, reduced.
constexpr uint32_t groupCellOffset(const Reducer32& slice, uint32_t h1, uint32_t h2, uint32_t j) {
  return slice.mod(h1 + j * h2);
}

}  // namespace urldb
