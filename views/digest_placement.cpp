/*
 * Hashes digests as hexadecimal text and marks the resulting positions, either as bits of one
 * filter or as one group's bit in a matrix of slices. The two public functions send whole batches
 * of eight digests through AVX2 code when the caller allows it and the processor can run it, and
 * leave the remainder to the scalar loops. One call can mix both paths, so they must compute
 * identical positions. Marks are only ever ORed in: repeated digests change nothing, and the
 * caller supplies the array already zeroed or holding earlier marks.
 */
#include "views/digest_placement.h"

#include "hashing/filter_positions.h"
#include "hashing/hash160.h"

namespace urldb {

namespace {

// ---- One digest at a time --------------------------------------------------

void setPairBitsScalar(uint8_t* bits, const Reducer32& reducer, uint32_t hashCount,
                       const uint8_t* digest, uint32_t digestSize, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i, digest += digestSize) {
    const Hash160 h = hash160OfHex(digest, digestSize);
    PairPositions positions(reducer, h.h[0], h.h[1]);
    for (uint32_t j = 0; j < hashCount; ++j) {
      const uint32_t p = positions.next();
      // Bits count from the top of each byte: position 10 is byte 1, mask 0x20.
      bits[p >> 3] |= uint8_t(0x80u >> (p & 7));
    }
  }
}

void setGroupCellsScalar(uint8_t* matrix, const Reducer32& slice, uint32_t hashCount, uint8_t bit,
                         const uint8_t* digest, uint32_t digestSize, uint64_t count) {
  const uint32_t sliceSize = slice.divisor();
  for (uint64_t i = 0; i < count; ++i, digest += digestSize) {
    const Hash160 h = hash160OfHex(digest, digestSize);
    uint8_t* sliceStart = matrix;
    // Each hash function has its own slice of sliceSize cells, so the matrix must hold hashCount *
    // sliceSize bytes, and a digest marks one cell in each slice.
    for (uint32_t j = 0; j < hashCount; ++j, sliceStart += sliceSize) {
      sliceStart[groupCellOffset(slice, h.h[0], h.h[1], j)] |= bit;
    }
  }
}

// ---- Eight digests at a time -----------------------------------------------

#if defined(__x86_64__) && defined(__GNUC__)
#define URLDB_VECTOR_PLACEMENT 1

// A target attribute re-reads the target options, and with them would drop
// the module's global stack guard for the thread-local one; these functions
// keep no buffers on the stack, so they go unguarded instead.
#define URLDB_AVX2 __attribute__((target("avx2"), no_stack_protector))

typedef uint32_t U32x8 __attribute__((vector_size(32)));
constexpr int kLanes = 8;

// The processor reports AVX2 and the operating system saves the YMM state.
bool cpuHasAvx2() {
  uint32_t a, b, c, d;
  __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0), "c"(0));
  // Leaf 7, which reports AVX2, may be asked for only if the processor has it.
  if (a < 7) return false;
  __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
  const bool osSavesState = (c >> 27) & 1, avx = (c >> 28) & 1;
  // This must precede xgetbv, which faults when the operating system has not enabled it.
  if (!osSavesState || !avx) return false;
  uint32_t xcr0Low, xcr0High;
  __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  // Bits 1 and 2 stand for the XMM and YMM state; both must be saved across thread switches.
  if ((xcr0Low & 6) != 6) return false;
  __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7), "c"(0));
  return (b >> 5) & 1;
}

URLDB_AVX2 inline U32x8 finishLanes(U32x8 x, uint32_t m) {
  x ^= x >> 13;
  x *= m;
  x ^= x >> 15;
  return x;
}

// One 4-byte block of each lane's text.
URLDB_AVX2 inline void blockLanes(U32x8 w, U32x8& a, U32x8& b, U32x8& c,
                                                       U32x8& d, U32x8& e) {
  using namespace hash160_detail;
  U32x8 k = w * kMulA;
  k ^= k >> 24;
  k *= kMulA;
  // The order of these five lines is part of the hash: the first four read a neighbour not yet
  // updated, while the last mixes in the new a.
  a = (a * kMulA) ^ k ^ b;
  b = (b * kMulB) ^ k ^ c;
  c = (c * kMulC) ^ k ^ d;
  d = (d * kMulD) ^ k ^ e;
  e = (e * kMulE) ^ k ^ a;
}

// Each byte holds a nibble 0..15; gives its lowercase hex character: '0'
// plus 39 more for 10 and above (n + 0x76 reaches 0x80 exactly then).
URLDB_AVX2 inline U32x8 hexCharacters(U32x8 nibbles) {
  // The largest sum is 0x0F + 0x76 = 0x85, so no byte carries into its neighbour. For 10, 0x30 +
  // 10 + 39 gives 0x61, 'a'.
  const U32x8 above9 = ((nibbles + 0x76767676u) >> 7) & 0x01010101u;
  return nibbles + 0x30303030u + (above9 << 5) + (above9 << 3) - above9;
}

// h[0] and h[1] of hash160OfHex for eight digests lying back to back.
URLDB_AVX2 inline void hashEight(const uint8_t* digests, uint32_t size,
                                                      U32x8* h1, U32x8* h2) {
  using namespace hash160_detail;
  // The hash is seeded with the length of the hex text, two characters per byte.
  const uint32_t length = uint32_t(2 * uint64_t(size));
  U32x8 a = U32x8{} + length;
  U32x8 b = a ^ kMulB, c = a ^ kMulC, d = a ^ kMulD, e = a ^ kMulE;
  uint32_t i = 0;
  if (size == 4) {
    // Four-byte digests, the usual size: the hex text of both blocks is
    // formed in the vector lanes, no table needed.
    U32x8 x;
    __builtin_memcpy(&x, digests, sizeof x);
    const U32x8 high = (x >> 4) & 0x0F0F0F0Fu, low = x & 0x0F0F0F0Fu;
    const U32x8 high2 = high >> 16, low2 = low >> 16;
    // Spreads bytes 0 and 1 into four nibbles, high before low, in text order: 0x1A, 0x2B become
    // 1, 10, 2, 11, which hexCharacters turns into "1a2b". The second word does the same for bytes
    // 2 and 3.
    const U32x8 first = (high & 0xFFu) | ((low & 0xFFu) << 8) | ((high & 0xFF00u) << 8) |
                        ((low & 0xFF00u) << 16);
    const U32x8 second = (high2 & 0xFFu) | ((low2 & 0xFFu) << 8) | ((high2 & 0xFF00u) << 8) |
                         ((low2 & 0xFF00u) << 16);
    blockLanes(hexCharacters(first), a, b, c, d, e);
    blockLanes(hexCharacters(second), a, b, c, d, e);
    // Already at the end, so both the loop and the odd-byte step below are skipped.
    i = 4;
  }
  for (; i + 2 <= size; i += 2) {
    U32x8 w;
    for (int lane = 0; lane < kLanes; ++lane) {
      const uint8_t* digest = digests + uint64_t(lane) * size + i;
      // Two digest bytes make four characters, one full block of text.
      w[lane] = uint32_t(kHexPairs.pair[digest[0]]) | (uint32_t(kHexPairs.pair[digest[1]]) << 16);
    }
    blockLanes(w, a, b, c, d, e);
  }
  // An odd digestSize leaves one byte, two characters, which is mixed in without the block
  // scrambling.
  if (i < size) {
    U32x8 t;
    for (int lane = 0; lane < kLanes; ++lane) t[lane] = kHexPairs.pair[digests[uint64_t(lane) * size + i]];
    a = (a ^ t) * kMulA;
    b = (b ^ t) * kMulB;
    c = (c ^ t) * kMulC;
    d = (d ^ t) * kMulD;
    e = (e ^ t) * kMulE;
  }
  a = finishLanes(a, kMulA);
  b = finishLanes(b, kMulB);
  c = finishLanes(c, kMulC);
  d = finishLanes(d, kMulD);
  e = finishLanes(e, kMulE);
  *h1 = a ^ b ^ c ^ d ^ e;
  *h2 = a ^ b;
}

// x >= y ? x - y : x + z, lane by lane, unsigned.
URLDB_AVX2 inline U32x8 stepMod(U32x8 x, U32x8 y, U32x8 z) {
  // Callers pass y = m - z to get (x + z) mod m for x and z below m, without forming a sum that
  // could overflow 32 bits. With m = 10, x = 7 and z = 5, y is 5 and the result 2.
  return (x >= y) ? x - y : x + z;
}

URLDB_AVX2 void setPairBitsVector(uint8_t* bits, const Reducer32& reducer,
                                                       uint32_t hashCount, const uint8_t* digests,
                                                       uint32_t digestSize, uint64_t batches) {
  const uint32_t m = reducer.divisor();
  for (uint64_t n = 0; n < batches; ++n, digests += uint64_t(kLanes) * digestSize) {
    U32x8 h1, h2;
    hashEight(digests, digestSize, &h1, &h2);
    U32x8 position, step, stepBack;
    for (int lane = 0; lane < kLanes; ++lane) {
      position[lane] = reducer.mod(h1[lane]);
      step[lane] = reducer.mod(h2[lane]);
      stepBack[lane] = m - step[lane];
    }
    for (uint32_t j = 0; j < hashCount; ++j) {
      const U32x8 byte = position >> 3;
      const U32x8 mask = (U32x8{} + 0x80u) >> (position & 7);
      // Written lane by lane because several lanes may hit the same byte; each OR then sees the
      // one before it.
      for (int lane = 0; lane < kLanes; ++lane) bits[byte[lane]] |= uint8_t(mask[lane]);
      position = stepMod(position, stepBack, step);
    }
  }
}

URLDB_AVX2 void setGroupCellsVector(uint8_t* matrix, const Reducer32& slice,
                                                         uint32_t hashCount, uint8_t bit,
                                                         const uint8_t* digests,
                                                         uint32_t digestSize, uint64_t batches) {
  const uint32_t m = slice.divisor();
  // (s + h2) mod 2^32 is s + h2 - 2^32 when the lane carries, so its
  // remainder is the previous one plus h2 mod m, less 2^32 mod m.
  const uint32_t wrapValue = uint32_t((uint64_t{1} << 32) % m);
  // For m = 10, wrapValue is 6. A sum of 4294967290 (cell 0) plus an h2 of 10 wraps to 4; the
  // stepped cell 0 is below 6, so it gains wrapBack = 4 and gives 4, the remainder of the wrapped
  // sum.
  const U32x8 wrap = U32x8{} + wrapValue, wrapBack = U32x8{} + (m - wrapValue);
  for (uint64_t n = 0; n < batches; ++n, digests += uint64_t(kLanes) * digestSize) {
    U32x8 sum, h2;
    hashEight(digests, digestSize, &sum, &h2);
    U32x8 cell, step, stepBack;
    for (int lane = 0; lane < kLanes; ++lane) {
      cell[lane] = slice.mod(sum[lane]);
      step[lane] = slice.mod(h2[lane]);
      stepBack[lane] = m - step[lane];
    }
    uint8_t* sliceStart = matrix;
    for (uint32_t j = 0; j < hashCount; ++j, sliceStart += m) {
      for (int lane = 0; lane < kLanes; ++lane) sliceStart[cell[lane]] |= bit;
      const U32x8 nextSum = sum + h2;
      // An unsigned sum smaller than one of its terms has wrapped.
      const auto carried = nextSum < sum;
      const U32x8 stepped = stepMod(cell, stepBack, step);
      cell = carried ? stepMod(stepped, wrap, wrapBack) : stepped;
      sum = nextSum;
    }
  }
}

#endif

}  // namespace

// True says only that the vector path can run here; a call still needs allowVector and at least
// eight digests to take it.
bool vectorPlacementAvailable() {
#ifdef URLDB_VECTOR_PLACEMENT
  return cpuHasAvx2();
#else
  return false;
#endif
}

void setPairBits(uint8_t* bits, uint32_t bitCount, uint32_t hashCount, const uint8_t* digests,
                 uint32_t digestSize, uint64_t count, bool allowVector) {
  const Reducer32 reducer(bitCount);
  uint64_t done = 0;
#ifdef URLDB_VECTOR_PLACEMENT
  if (allowVector && count >= kLanes && cpuHasAvx2()) {
    const uint64_t batches = count / kLanes;
    setPairBitsVector(bits, reducer, hashCount, digests, digestSize, batches);
    done = batches * kLanes;
  }
#endif
  // For 19 digests the vector code takes 16 and this call the last 3. If it did not run, done is 0
  // and everything is handled here.
  setPairBitsScalar(bits, reducer, hashCount, digests + done * digestSize, digestSize, count - done);
}

// sliceSize must not be 0: the vector path takes a remainder by it.
void setGroupCells(uint8_t* matrix, uint32_t sliceSize, uint32_t hashCount, uint8_t bit,
                   const uint8_t* digests, uint32_t digestSize, uint64_t count, bool allowVector) {
  const Reducer32 slice(sliceSize);
  uint64_t done = 0;
#ifdef URLDB_VECTOR_PLACEMENT
  if (allowVector && count >= kLanes && cpuHasAvx2()) {
    const uint64_t batches = count / kLanes;
    setGroupCellsVector(matrix, slice, hashCount, bit, digests, digestSize, batches);
    done = batches * kLanes;
  }
#endif
  setGroupCellsScalar(matrix, slice, hashCount, bit, digests + done * digestSize, digestSize,
                      count - done);
}

}  // namespace urldb
