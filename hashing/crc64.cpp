#include "hashing/crc64.h"

namespace urldb {

namespace {

constexpr uint64_t kPolynomial = 0x95AC9329AC4BC9B5ull;

// table[0] is the byte-at-a-time table; table[k][i] advances table[k-1][i]
// over one more zero byte, so eight bytes fold in with eight lookups.
// Built at compile time (no static constructor).
struct Crc64Tables {
  uint64_t table[8][256];
  constexpr Crc64Tables() : table{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint64_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
      table[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (uint32_t i = 0; i < 256; ++i)
        table[k][i] = (table[k - 1][i] >> 8) ^ table[0][table[k - 1][i] & 0xFF];
  }
};
constexpr Crc64Tables kTables;

inline uint8_t lowerByte(uint8_t b) { return (b >= 'A' && b <= 'Z') ? uint8_t(b + 0x20) : b; }

// Eight bytes as one little-endian word; compilers fold this into one load.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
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

// Adds 0x20 to every byte of the word that lies in 'A'..'Z', leaves the rest.
inline uint64_t lowerWord(uint64_t w) { return w | (upperMask(w) >> 2); }

inline uint64_t step(uint64_t crc, uint8_t b) { return kTables.table[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }

}  // namespace

bool hasAsciiUppercase(const uint8_t* bytes, uint64_t count) {
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8)
    if (upperMask(load64(bytes + i)) != 0) return true;
  for (; i < count; ++i)
    if (bytes[i] >= 'A' && bytes[i] <= 'Z') return true;
  return false;
}

uint64_t crc64NotingUppercase(const uint8_t* bytes, uint64_t count, bool* hasUppercase) {
  uint64_t crc = ~0ull, upper = 0;
  const auto& t = kTables.table;
  while (count >= 8) {
    const uint64_t w = load64(bytes);
    upper |= upperMask(w);
    crc ^= w;
    crc = t[7][crc & 0xFF] ^ t[6][(crc >> 8) & 0xFF] ^ t[5][(crc >> 16) & 0xFF] ^
          t[4][(crc >> 24) & 0xFF] ^ t[3][(crc >> 32) & 0xFF] ^ t[2][(crc >> 40) & 0xFF] ^
          t[1][(crc >> 48) & 0xFF] ^ t[0][crc >> 56];
    bytes += 8;
    count -= 8;
  }
  for (uint64_t i = 0; i < count; ++i) {
    upper |= (bytes[i] >= 'A' && bytes[i] <= 'Z');
    crc = step(crc, bytes[i]);
  }
  *hasUppercase = upper != 0;
  return crc;
}

uint64_t crc64Bytewise(const uint8_t* bytes, uint64_t count, bool lowercase) {
  uint64_t crc = ~0ull;
  for (uint64_t i = 0; i < count; ++i) crc = step(crc, lowercase ? lowerByte(bytes[i]) : bytes[i]);
  return crc;
}

uint64_t crc64(const uint8_t* bytes, uint64_t count, bool lowercase) {
  uint64_t crc = ~0ull;
  const auto& t = kTables.table;
  while (count >= 8) {
    uint64_t w = load64(bytes);
    if (lowercase) w = lowerWord(w);
    crc ^= w;
    crc = t[7][crc & 0xFF] ^ t[6][(crc >> 8) & 0xFF] ^ t[5][(crc >> 16) & 0xFF] ^
          t[4][(crc >> 24) & 0xFF] ^ t[3][(crc >> 32) & 0xFF] ^ t[2][(crc >> 40) & 0xFF] ^
          t[1][(crc >> 48) & 0xFF] ^ t[0][crc >> 56];
    bytes += 8;
    count -= 8;
  }
  for (uint64_t i = 0; i < count; ++i) crc = step(crc, lowercase ? lowerByte(bytes[i]) : bytes[i]);
  return crc;
}

}  // namespace urldb
