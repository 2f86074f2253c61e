// The common reflected CRC-32 (polynomial 0xEDB88320, initial value and
// final XOR all ones), as the database container uses it.
#pragma once

#include <stdint.h>

namespace urldb {

// Continues a CRC over more bytes: crc32(b, n) == crc32Update(0, b, n).
uint32_t crc32Update(uint32_t crc, const uint8_t* bytes, uint64_t count);
inline uint32_t crc32(const uint8_t* bytes, uint64_t count) { return crc32Update(0, bytes, count); }

}  // namespace urldb
