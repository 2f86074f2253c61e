#include "hashing/crc64.h"

#include "hashing/crc64_inline.h"

namespace urldb {

namespace {

using namespace crc64_detail;


// The value after eight bytes whose XOR with the value before is v.
inline uint64_t fold8(uint64_t v) {
  const auto& t = kTables.table;
  return t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^ t[4][(v >> 24) & 0xFF] ^
         t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^ t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
}

// The value after `count` (1..7) bytes held in the low end of w. Moving
// them to the top of the word puts zeros in front of them, which the
// tables pass over unchanged (entry 0 is 0); the bytes of the value that
// the short step does not reach come down by 8 * count bits.
inline uint64_t foldShort(uint64_t crc, uint64_t w, uint64_t count) {
  const uint64_t v = crc ^ w;
  return fold8(v << (64 - 8 * count)) ^ (v >> (8 * count));
}


// Every byte goes through one eight-lookup step (the last, shorter piece
// too), so a span of n bytes costs ceil(n / 8) steps; `Word` maps each word
// read before it is folded in, `Note` sees it.
template <typename Word, typename Note>
inline uint64_t crc64Words(const uint8_t* bytes, uint64_t count, Word word, Note note) {
  uint64_t crc = ~0ull;
  if (count < 8) {
    if (count == 0) return crc;
    const uint64_t w = word(loadShort(bytes, count));
    note(w);
    return count < 4 ? stepShort(crc, w, count) : foldShort(crc, w, count);
  }
  const uint8_t* const end = bytes + count;
  for (; end - bytes >= 8; bytes += 8) {
    const uint64_t w = word(load64(bytes));
    note(w);
    crc = fold8(crc ^ w);
  }
  const uint64_t rest = uint64_t(end - bytes);
  if (rest == 0) return crc;
  // The last eight bytes of the span, of which the first 8 - rest are done.
  const uint64_t w = word(load64(end - 8) >> (8 * (8 - rest)));
  note(w);
  return foldShort(crc, w, rest);
}

// crc64Words with the words' capitals noted (crc64WithCase from four bytes
// on). Out of line, as the processor's form below, so that crc64WithCase
// saves no registers and ends in a jump to either.
[[gnu::noinline]] Crc64WithCase crc64TablesNoting(const uint8_t* bytes, uint64_t count) {
  uint64_t upper = 0;
  const uint64_t crc =
      crc64Words(bytes, count, [](uint64_t w) { return w; }, [&upper](uint64_t w) { upper |= upperMask(w); });
  return {crc, upper != 0};
}

#if URLDB_CRC64_CLMUL
// The noting form by products, out of line as crc64TablesNoting.
[[gnu::noinline]] __attribute__((target("pclmul"))) Crc64WithCase crc64ClmulNoting(const uint8_t* bytes,
                                                                                   uint64_t count) {
  return crc64ClmulWithCase(bytes, count);
}

// The two variants of crc64 by products, each its own function.
[[gnu::noinline]] __attribute__((target("pclmul"))) uint64_t crc64ClmulExact(const uint8_t* bytes, uint64_t count) {
  return crc64Clmul(bytes, count, [](uint64_t w) { return w; }, [](uint64_t) {});
}
[[gnu::noinline]] __attribute__((target("pclmul"))) uint64_t crc64ClmulLower(const uint8_t* bytes, uint64_t count) {
  return crc64Clmul(bytes, count, [](uint64_t w) { return lowerWord(w); }, [](uint64_t) {});
}

#endif

}  // namespace

#if URLDB_CRC64_CLMUL
namespace crc64_detail {

int clmulState = 0;

bool askClmul() {
  uint32_t a = 1, b, c = 0, d;
  __asm__("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d));
  const int state = (c & 2u) ? 2 : 1;
  __atomic_store_n(&clmulState, state, __ATOMIC_RELAXED);
  return state == 2;
}

}  // namespace crc64_detail
#endif


bool hasAsciiUppercase(const uint8_t* bytes, uint64_t count) {
  if (count >= 16) return hasUppercaseWide(bytes, count);
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8)
    if (upperMask(load64(bytes + i)) != 0) return true;
  if (i == count) return false;
  const uint64_t rest = count - i;
  const uint64_t w = count >= 8 ? load64(bytes + count - 8) >> (8 * (8 - rest)) : loadShort(bytes, rest);
  return upperMask(w) != 0;
}

namespace {

// crc64WithCase of fewer than four bytes: a byte at a time, for so few
// cheaper than any other way.
inline Crc64WithCase crc64ShortNoting(const uint8_t* bytes, uint64_t count) {
  uint64_t crc = ~0ull;
  bool upper = false;
  for (uint64_t i = 0; i < count; ++i) {
    upper = upper || (bytes[i] >= 'A' && bytes[i] <= 'Z');
    crc = step(crc, bytes[i]);
  }
  return {crc, upper};
}

}  // namespace

Crc64WithCase crc64WithCase(const uint8_t* bytes, uint64_t count) {
  if (count < 4) return crc64ShortNoting(bytes, count);
#if URLDB_CRC64_CLMUL
  if (haveClmul()) return crc64ClmulNoting(bytes, count);
#endif
  return crc64TablesNoting(bytes, count);
}

Crc64WithCase crc64TablesWithCase(const uint8_t* bytes, uint64_t count) {
  return count < 4 ? crc64ShortNoting(bytes, count) : crc64TablesNoting(bytes, count);
}

uint64_t crc64Bytewise(const uint8_t* bytes, uint64_t count, bool lowercase) {
  uint64_t crc = ~0ull;
  for (uint64_t i = 0; i < count; ++i) crc = step(crc, lowercase ? lowerByte(bytes[i]) : bytes[i]);
  return crc;
}

uint64_t crc64Tables(const uint8_t* bytes, uint64_t count, bool lowercase) {
  auto none = [](uint64_t) {};
  if (lowercase) return crc64Words(bytes, count, [](uint64_t w) { return lowerWord(w); }, none);
  return crc64Words(bytes, count, [](uint64_t w) { return w; }, none);
}

uint64_t crc64(const uint8_t* bytes, uint64_t count, bool lowercase) {
  if (count < 4) return crc64Bytewise(bytes, count, lowercase);
#if URLDB_CRC64_CLMUL
  if (haveClmul()) return lowercase ? crc64ClmulLower(bytes, count) : crc64ClmulExact(bytes, count);
#endif
  return crc64Tables(bytes, count, lowercase);
}

}  // namespace urldb
