// Fixed-width reads of published bytes, assembled byte by byte so that any
// alignment and either byte order read the same on every caller.
#pragma once

#include <cstdint>

namespace urldb::client {

inline uint16_t readLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t readLe64(const uint8_t* p) {
  return uint64_t(readLe32(p)) | (uint64_t(readLe32(p + 4)) << 32);
}
inline uint32_t readBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t readBe64(const uint8_t* p) {
  return (uint64_t(readBe32(p)) << 32) | uint64_t(readBe32(p + 4));
}

}  // namespace urldb::client
