// Byte operations for module code. They compile to the module's own memcpy
// and friends in the freestanding image and to libc's in hosted builds.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {
void* memcpy(void* dest, const void* src, size_t n);
void* memmove(void* dest, const void* src, size_t n);
void* memset(void* dest, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
}

namespace urldb {

inline void copyBytes(void* dest, const void* src, uint64_t n) { memcpy(dest, src, n); }
inline void fillBytes(void* dest, uint8_t value, uint64_t n) { memset(dest, value, n); }
inline bool equalBytes(const void* a, const void* b, uint64_t n) { return memcmp(a, b, n) == 0; }

// Little-endian reads that assemble the value from its bytes.
inline uint16_t readLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t readLe64(const uint8_t* p) {
  return uint64_t(readLe32(p)) | (uint64_t(readLe32(p + 4)) << 32);
}
inline uint16_t readBe16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t readBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t readBe64(const uint8_t* p) {
  return (uint64_t(readBe32(p)) << 32) | uint64_t(readBe32(p + 4));
}

}  // namespace urldb
