// The lookup tables of crc64 (hashing/crc64.h), shared by its forms and by
// the window hashes of hashing/crc64_windows.h. Built at compile time (no
// static constructor); one copy in a program.
#pragma once

#include <stdint.h>

namespace urldb::crc64_detail {

constexpr uint64_t kPolynomial = 0x95AC9329AC4BC9B5ull;

// table[0] is the byte-at-a-time table; table[k][i] advances table[k-1][i]
// over one more zero byte, so eight bytes fold in with eight independent
// lookups. Built at compile time (no static constructor).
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
inline constexpr Crc64Tables kTables;

}  // namespace urldb::crc64_detail
