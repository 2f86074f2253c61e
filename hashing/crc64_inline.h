// The pieces of crc64 (hashing/crc64.h) that a caller on a hot path may
// inline: the loads, the capital tests and, on x86-64, the form by
// carry-less products. Callers other than crc64.cpp use
// crc64ClmulWithCase, from a function compiled for "pclmul", only after
// haveClmul() said yes.
#pragma once

#include <stdint.h>

#include "hashing/crc64.h"
#include "hashing/crc64_tables.h"

namespace urldb::crc64_detail {

inline uint8_t lowerByte(uint8_t b) { return (b >= 'A' && b <= 'Z') ? uint8_t(b + 0x20) : b; }

// Little-endian loads (x86-64 and AArch64 hosts). A fixed-size
// __builtin_memcpy compiles to one load; should a compiler call memcpy
// instead, the module defines it.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);
  return v;
}
inline uint64_t load32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

// The `count` (1..7) bytes at p in the low end of a word, the rest zero,
// reading only those bytes: two overlapping four-byte loads, or three
// single bytes (some the same one) for up to three.
inline uint64_t loadShort(const uint8_t* p, uint64_t count) {
  if (count >= 4) return load32(p) | load32(p + count - 4) << (8 * (count - 4));
  const uint64_t half = count >> 1;
  return uint64_t(p[0]) | uint64_t(p[half]) << (8 * half) | uint64_t(p[count - 1]) << (8 * (count - 1));
}

// The high bit of every byte of the word that lies in 'A'..'Z'.
inline uint64_t upperMask(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t high = 0x8080808080808080ull;
  const uint64_t low7 = w & ~high;
  const uint64_t geA = low7 + (0x80 - 'A') * ones;      // high bit: byte >= 'A' (7-bit)
  const uint64_t gtZ = low7 + (0x80 - 'Z' - 1) * ones;  // high bit: byte > 'Z' (7-bit)
  return (geA ^ gtZ) & ~w & high;                       // in range and below 0x80
}

// Whether some byte of a span of at least sixteen lies in 'A'..'Z', sixteen
// bytes a step (the last step overlapping the one before), by the
// compiler's vector extensions: 'A'..'Z' moved (modulo 256) to
// -128..-103 is one signed comparison per byte.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef signed char SignedBytes16 __attribute__((vector_size(16)));
typedef uint64_t Words2 __attribute__((vector_size(16)));
inline bool hasUppercaseWide(const uint8_t* bytes, uint64_t count) {
  auto block = [](const uint8_t* p) {
    Bytes16 v;
    __builtin_memcpy(&v, p, 16);
    return reinterpret_cast<SignedBytes16>(v + 0x3F) < -102;
  };
  auto any = block(bytes + count - 16);
  for (uint64_t i = 0; i + 16 < count; i += 16) any |= block(bytes + i);
  const Words2 w = reinterpret_cast<Words2>(any);
  return (w[0] | w[1]) != 0;
}

// Adds 0x20 to every byte of the word that lies in 'A'..'Z', leaves the rest.
inline uint64_t lowerWord(uint64_t w) { return w | (upperMask(w) >> 2); }

inline uint64_t step(uint64_t crc, uint8_t b) { return kTables.table[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }

// The value after `count` (1..3) bytes held in the low end of w, a byte at
// a time: for so few, cheaper than any eight-lookup step or product.
inline uint64_t stepShort(uint64_t crc, uint64_t w, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) crc = step(crc, uint8_t(w >> (8 * i)));
  return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define URLDB_CRC64_CLMUL 1

// Carry-less multiplication (PCLMULQDQ). Values are reflected: bit 0 of a
// 64-bit value is its x^63 coefficient. Only the compiler's vector
// extensions and builtins are used (no intrinsics headers, which reach
// into the C library's), so the module stays freestanding.
typedef long long V2 __attribute__((vector_size(16)));

// The reflected forms of floor(x^128 / P) and of P without its x^64 term,
// for Barrett reduction; of x^127 mod P, whose product with a value v is
// congruent to v * x^128 (sixteen zero bytes), and of x^191 mod P (v * x^192).
constexpr uint64_t kBarrettMu = 0x3E6CFA329AEF9F77ull;
constexpr uint64_t kBarrettPoly = 0x2B5926535897936Bull;
constexpr uint64_t kSixteenBytes = 0x381D0015C96F4444ull;
constexpr uint64_t kTwentyFourBytes = 0xD9D7BE7D505DA32Cull;

inline V2 vec(uint64_t a) { return V2{(long long)a, 0}; }

// The product of a's low (kHigh: high) half and k. Values stay in vector
// registers between products: a move to and from a general register costs
// more than the product itself.
template <int kHigh = 0>
__attribute__((target("pclmul"))) inline V2 clmul(V2 a, uint64_t k) {
  return __builtin_ia32_pclmulqdq128(a, vec(k), kHigh ? 0x01 : 0x00);
}

// The value after eight bytes whose XOR with the value before is u's low
// half: the same as fold8, by Barrett reduction.
__attribute__((target("pclmul"))) inline uint64_t fold8Clmul(V2 u) {
  const V2 t = clmul(u, kBarrettMu);
  return uint64_t(clmul(t, kBarrettPoly)[1]) ^ uint64_t(t[0]);
}
__attribute__((target("pclmul"))) inline uint64_t fold8Clmul(uint64_t v) { return fold8Clmul(vec(v)); }

// The value after the sixteen bytes lo, hi from a value of 0.
__attribute__((target("pclmul"))) inline uint64_t fold16Clmul(uint64_t lo, uint64_t hi) {
  const V2 r = clmul(vec(lo), kSixteenBytes);
  return fold8Clmul(r ^ vec(hi)) ^ uint64_t(r[1]);
}

// The value after n zero bytes from all ones, for n up to 32. CRC is
// linear: the value after a span from all ones is its value from 0 XOR
// this, and from 0 leading zero bytes change nothing, so a span of up to
// 32 bytes is one zero-padded block.
struct ZeroRuns {
  uint64_t value[33];
  constexpr ZeroRuns() : value{} {
    value[0] = ~0ull;
    for (int n = 1; n <= 32; ++n)
      value[n] = kTables.table[0][value[n - 1] & 0xFF] ^ (value[n - 1] >> 8);
  }
};
constexpr ZeroRuns kZeroRuns;

// crc64Words with products in place of the tables. From 4 to 16 bytes:
// the zero-padded block from 0, one product and one reduction (up to 3, a
// byte at a time); from 17 to 32 (most hosts), one zero-padded 32-byte
// block, folded once and reduced once. Longer spans fold sixteen bytes at
// a time into a 128-bit remainder (two independent products a block),
// reduced before the last 1 to 16 bytes, which go in as one more
// zero-padded block.
template <typename Word, typename Note>
[[gnu::always_inline]] __attribute__((target("pclmul"))) inline uint64_t crc64Clmul(const uint8_t* bytes, uint64_t count, Word word, Note note) {
  if (count <= 16) {
    uint64_t fromZero;
    if (count > 8) {
      const uint64_t a = word(load64(bytes)), b = word(load64(bytes + count - 8));
      note(a);
      note(b);
      fromZero = fold16Clmul(a << (8 * (16 - count)), b);
    } else if (count == 8) {
      const uint64_t a = word(load64(bytes));
      note(a);
      fromZero = fold8Clmul(a);
    } else if (count >= 4) {
      const uint64_t w = word(loadShort(bytes, count));
      note(w);
      fromZero = fold8Clmul(w << (64 - 8 * count));
    } else if (count > 0) {
      const uint64_t w = word(loadShort(bytes, count));
      note(w);
      return stepShort(~0ull, w, count);
    } else {
      fromZero = 0;
    }
    return fromZero ^ kZeroRuns.value[count];
  }
  if (count <= 32) {
    // One zero-padded 32-byte block from 0: the first count - 16 bytes at
    // the end of its first half, the last 16 its second; two products fold
    // the first half onto the second, three reduce.
    const uint64_t m = count - 16;
    const uint64_t c = word(load64(bytes + m)), d = word(load64(bytes + m + 8));
    note(c);
    note(d);
    uint64_t a, b;
    if (m > 8) {
      const uint64_t x = word(load64(bytes));
      note(x);
      a = x << (8 * (16 - m));
      b = word(load64(bytes + m - 8));
      note(b);
    } else {
      const uint64_t x = word(load64(bytes));
      note(x);
      a = 0;
      b = x << (8 * (8 - m));
    }
    const V2 half = {(long long)a, (long long)b};
    const V2 remainder = clmul(half, kTwentyFourBytes) ^ clmul<1>(half, kSixteenBytes) ^ V2{(long long)c, (long long)d};
    const V2 r = clmul(remainder, kSixteenBytes);
    return (fold8Clmul(r ^ V2{remainder[1], 0}) ^ uint64_t(r[1])) ^ kZeroRuns.value[count];
  }
  const uint64_t first = word(load64(bytes)), second = word(load64(bytes + 8));
  note(first);
  note(second);
  V2 remainder = V2{(long long)~first, (long long)second};
  for (bytes += 16, count -= 16; count > 16; bytes += 16, count -= 16) {
    const uint64_t a = word(load64(bytes)), b = word(load64(bytes + 8));
    note(a);
    note(b);
    const V2 block = {(long long)a, (long long)b};
    remainder = clmul(remainder, kTwentyFourBytes) ^ clmul<1>(remainder, kSixteenBytes) ^ block;
  }
  // The value so far, then the last 1 to 16 bytes from it: XORed into
  // their first eight, which the zero-padded block then starts with (for
  // fewer than eight, as in foldShort).
  const V2 r = clmul(remainder, kSixteenBytes);
  const uint64_t crc = fold8Clmul(r ^ V2{remainder[1], 0}) ^ uint64_t(r[1]);
  if (count >= 8) {
    const uint64_t a = word(load64(bytes)), b = word(load64(bytes + count - 8));
    note(a);
    note(b);
    if (count == 8) return fold8Clmul(a ^ crc);
    // b's first 16 - count bytes are a's last ones, and carry the value too.
    const uint64_t last = count == 16 ? b : b ^ (crc >> (8 * (count - 8)));
    return fold16Clmul((a ^ crc) << (8 * (16 - count)), last);
  }
  const uint64_t w = word(loadShort(bytes, count));
  note(w);
  const uint64_t v = crc ^ w;
  return fold8Clmul(v << (64 - 8 * count)) ^ (v >> (8 * count));
}

// crc64Clmul with the words' capitals noted. From sixteen bytes on, the
// capitals are found apart from the hash, a vector at a time.
[[gnu::always_inline]] __attribute__((target("pclmul"))) inline Crc64WithCase crc64ClmulWithCase(
    const uint8_t* bytes, uint64_t count) {
  if (count >= 16) {
    const uint64_t crc = crc64Clmul(bytes, count, [](uint64_t w) { return w; }, [](uint64_t) {});
    return {crc, hasUppercaseWide(bytes, count)};
  }
  uint64_t upper = 0;
  const uint64_t crc =
      crc64Clmul(bytes, count, [](uint64_t w) { return w; }, [&upper](uint64_t w) { upper |= upperMask(w); });
  return {crc, upper != 0};
}

// Whether the processor multiplies carry-less (CPUID leaf 1, ECX bit 1),
// asked once: clmulState 0 not yet known, 1 no, 2 yes.
extern int clmulState;
bool askClmul();
inline bool haveClmul() {
  const int state = __atomic_load_n(&clmulState, __ATOMIC_RELAXED);
  return state == 0 ? askClmul() : state == 2;
}
#endif

}  // namespace urldb::crc64_detail
