// CRC-64 of the rule database's hashed keys: the reflected, table-driven CRC
// of the polynomial 0x95AC9329AC4BC9B5 (reflected form), starting from all
// ones, with no final inversion. The lowercase variant hashes the text as if
// every byte 'A'..'Z' were 0x20 higher; no other byte changes.
//
//   crc64("", 0, any)        == 0xFFFFFFFFFFFFFFFF
//   crc64("abc", 3, any)     == 0xF10896EFC03E0514
//   crc64("ABC", 3, false)   == 0x157F557E7933D0D4
//   crc64("ABC", 3, true)    == 0xF10896EFC03E0514
//
// Freestanding: compiled into the module and into the SDK alike.
#pragma once

#include <stdint.h>

namespace urldb {

// The same value as crc64Bytewise for every input. Spans of up to three
// bytes go a byte at a time; longer ones by carry-less multiplication,
// sixteen bytes a step, on x86-64 processors that have it (asked once
// through CPUID, without any library call), and through crc64Tables
// elsewhere.
uint64_t crc64(const uint8_t* bytes, uint64_t count, bool lowercase);

// The portable form: eight bytes a step through eight tables, the last
// piece of one to seven bytes in one step too (a span of one to three
// bytes a byte at a time).
uint64_t crc64Tables(const uint8_t* bytes, uint64_t count, bool lowercase);

inline uint64_t crc64(const char* bytes, uint64_t count, bool lowercase) {
  return crc64(reinterpret_cast<const uint8_t*>(bytes), count, lowercase);
}

// True when some byte lies in 'A'..'Z'. When it is false both variants of
// crc64 give the same value, so callers may hash once.
bool hasAsciiUppercase(const uint8_t* bytes, uint64_t count);
inline bool hasAsciiUppercase(const char* bytes, uint64_t count) {
  return hasAsciiUppercase(reinterpret_cast<const uint8_t*>(bytes), count);
}

// crc64(bytes, count, false), and whether some byte lies in 'A'..'Z' (when
// not, the lowercase variant is the same value), in one call. Returned by
// value, so that a caller keeps both in registers (on Linux; the Windows
// calling convention returns a 16-byte record through memory).
struct Crc64WithCase {
  uint64_t hash;
  bool hasUppercase;
};
Crc64WithCase crc64WithCase(const uint8_t* bytes, uint64_t count);
inline Crc64WithCase crc64WithCase(const char* bytes, uint64_t count) {
  return crc64WithCase(reinterpret_cast<const uint8_t*>(bytes), count);
}

// The portable form of crc64WithCase, what it gives on processors without
// carry-less multiplication.
Crc64WithCase crc64TablesWithCase(const uint8_t* bytes, uint64_t count);

// The same, the flag in *hasUppercase.
inline uint64_t crc64NotingUppercase(const uint8_t* bytes, uint64_t count, bool* hasUppercase) {
  const Crc64WithCase r = crc64WithCase(bytes, count);
  *hasUppercase = r.hasUppercase;
  return r.hash;
}
inline uint64_t crc64NotingUppercase(const char* bytes, uint64_t count, bool* hasUppercase) {
  return crc64NotingUppercase(reinterpret_cast<const uint8_t*>(bytes), count, hasUppercase);
}

// The plain one-table, byte-at-a-time form: the reference for crc64.
uint64_t crc64Bytewise(const uint8_t* bytes, uint64_t count, bool lowercase);

}  // namespace urldb
