#include "hashing/crc32.h"

namespace urldb {

namespace {
// Byte-at-a-time table, built at compile time (no static constructor).
struct Crc32Table {
  uint32_t v[256];
  constexpr Crc32Table() : v{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      v[i] = c;
    }
  }
};
constexpr Crc32Table kTable;
}  // namespace

uint32_t crc32Update(uint32_t crc, const uint8_t* bytes, uint64_t count) {
  uint32_t c = ~crc;
  for (uint64_t i = 0; i < count; ++i) c = kTable.v[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace urldb
