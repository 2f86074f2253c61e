// The five-lane 160-bit hash of the Bloom filters.
//
// hash160 has no seed and no failure. Digests are hashed as their lowercase
// hexadecimal text; hash160OfHex gives the same words straight from the
// digest's bytes, without forming the text, for the per-digest loops of the
// filter builds and probes. Both are exact: callers outside the module rely
// on every bit.
#pragma once

#include <stdint.h>

#include "hashing/hex_encode.h"

namespace urldb {

struct Hash160 {
  uint32_t h[5];
};

Hash160 hash160(const uint8_t* bytes, uint64_t length);

namespace hash160_detail {

inline constexpr uint32_t kMulA = 0x5BD1E995u;
inline constexpr uint32_t kMulB = 0x19D699A5u;
inline constexpr uint32_t kMulC = 0xB11924E1u;
inline constexpr uint32_t kMulD = 0x16118B03u;
inline constexpr uint32_t kMulE = 0x53C93455u;

// All arithmetic wraps modulo 2^32.
struct Lanes {
  uint32_t a, b, c, d, e;

  explicit constexpr Lanes(uint32_t length)
      : a(length), b(length ^ kMulB), c(length ^ kMulC), d(length ^ kMulD), e(length ^ kMulE) {}

  // One whole 4-byte block, read little-endian. The order matters: the
  // first four steps see the next lane's old value, the last sees the new A.
  constexpr void block(uint32_t w) {
    uint32_t k = w * kMulA;
    k ^= k >> 24;
    k *= kMulA;
    a = (a * kMulA) ^ k ^ b;
    b = (b * kMulB) ^ k ^ c;
    c = (c * kMulC) ^ k ^ d;
    d = (d * kMulD) ^ k ^ e;
    e = (e * kMulE) ^ k ^ a;
  }

  // The last one to three bytes, already shifted into place.
  constexpr void tail(uint32_t t) {
    a = (a ^ t) * kMulA;
    b = (b ^ t) * kMulB;
    c = (c ^ t) * kMulC;
    d = (d ^ t) * kMulD;
    e = (e ^ t) * kMulE;
  }

  static constexpr uint32_t finish(uint32_t x, uint32_t m) {
    x ^= x >> 13;
    x *= m;
    x ^= x >> 15;
    return x;
  }

  constexpr Hash160 result() const {
    const uint32_t fa = finish(a, kMulA), fb = finish(b, kMulB), fc = finish(c, kMulC),
                   fd = finish(d, kMulD), fe = finish(e, kMulE);
    return Hash160{{fa ^ fb ^ fc ^ fd ^ fe, fa ^ fb, fa ^ fc, fa ^ fd, fa ^ fe}};
  }
};

}  // namespace hash160_detail

// hash160 of the 2 * size characters hexEncode writes for the digest (the
// terminating zero not included). Two digest bytes make one 4-character
// block; an odd last byte leaves a 2-character tail.
inline Hash160 hash160OfHex(const uint8_t* digest, uint64_t size) {
  hash160_detail::Lanes lanes{uint32_t(2 * size)};
  uint64_t i = 0;
  for (; i + 2 <= size; i += 2) {
    lanes.block(uint32_t(kHexPairs.pair[digest[i]]) | (uint32_t(kHexPairs.pair[digest[i + 1]]) << 16));
  }
  if (i < size) lanes.tail(kHexPairs.pair[digest[i]]);
  return lanes.result();
}

}  // namespace urldb
