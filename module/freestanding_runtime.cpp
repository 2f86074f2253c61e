// What the compiler expects from a C and C++ runtime, defined by the module
// itself: the image links against nothing. Built only into the module image.
#include <stddef.h>
#include <stdint.h>

#include "module/runtime.h"

extern "C" {

// Read by every function compiled with -fstack-protector-strong (the build
// asks for the global guard, not the thread-local one). Seeded at start.
__attribute__((visibility("hidden"))) uintptr_t __stack_chk_guard = 0x2f8c1b5d6e3a7900ull;

// A smashed stack leaves nothing that can be trusted: stop at once.
__attribute__((visibility("hidden"), noreturn)) void __stack_chk_fail(void) { __builtin_trap(); }

__attribute__((visibility("hidden"), noreturn)) void __cxa_pure_virtual(void) { __builtin_trap(); }

__attribute__((visibility("hidden"))) void* memcpy(void* dest, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  auto* s = static_cast<const unsigned char*>(src);
  for (; n >= 8; n -= 8, d += 8, s += 8) {
    uint64_t w;
    __builtin_memcpy(&w, s, 8);  // a single unaligned load, inlined
    __builtin_memcpy(d, &w, 8);
  }
  while (n--) *d++ = *s++;
  return dest;
}

__attribute__((visibility("hidden"))) void* memmove(void* dest, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  auto* s = static_cast<const unsigned char*>(src);
  if (d == s || n == 0) return dest;
  if (d < s || d >= s + n) return memcpy(dest, src, n);
  while (n--) d[n] = s[n];
  return dest;
}

__attribute__((visibility("hidden"))) void* memset(void* dest, int c, size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  const uint64_t w = 0x0101010101010101ull * static_cast<unsigned char>(c);
  for (; n >= 8; n -= 8, d += 8) __builtin_memcpy(d, &w, 8);
  while (n--) *d++ = static_cast<unsigned char>(c);
  return dest;
}

__attribute__((visibility("hidden"))) int memcmp(const void* a, const void* b, size_t n) {
  auto* x = static_cast<const unsigned char*>(a);
  auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

}  // extern "C"

namespace urldb::runtime {

void setStackGuard(uint64_t value) { __stack_chk_guard = static_cast<uintptr_t>(value); }

}  // namespace urldb::runtime
