// What the compiler expects from a C and C++ runtime, defined by the module
// itself: the image links against nothing. Built only into the module image.
#include <stddef.h>
#include <stdint.h>

#include "module/runtime.h"

// Runtime symbols stay inside the image: hidden in the ELF build; a PE image
// exports only what is marked dllexport, so nothing is needed there.
#if defined(_WIN64)
#define URLDB_RUNTIME_SYMBOL
#else
#define URLDB_RUNTIME_SYMBOL __attribute__((visibility("hidden")))
#endif

extern "C" {

// Read by every function compiled with -fstack-protector-strong (the build
// asks for the global guard, not the thread-local one). Seeded at start.
URLDB_RUNTIME_SYMBOL uintptr_t __stack_chk_guard = 0x2f8c1b5d6e3a7900ull;

// A smashed stack leaves nothing that can be trusted: stop at once.
URLDB_RUNTIME_SYMBOL __attribute__((noreturn)) void __stack_chk_fail(void) { __builtin_trap(); }

URLDB_RUNTIME_SYMBOL __attribute__((noreturn)) void __cxa_pure_virtual(void) { __builtin_trap(); }

URLDB_RUNTIME_SYMBOL void* memcpy(void* dest, const void* src, size_t n) {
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

URLDB_RUNTIME_SYMBOL void* memmove(void* dest, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  auto* s = static_cast<const unsigned char*>(src);
  if (d == s || n == 0) return dest;
  if (d < s || d >= s + n) return memcpy(dest, src, n);
  while (n--) d[n] = s[n];
  return dest;
}

URLDB_RUNTIME_SYMBOL void* memset(void* dest, int c, size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  const uint64_t w = 0x0101010101010101ull * static_cast<unsigned char>(c);
  for (; n >= 8; n -= 8, d += 8) __builtin_memcpy(d, &w, 8);
  while (n--) *d++ = static_cast<unsigned char>(c);
  return dest;
}

URLDB_RUNTIME_SYMBOL int memcmp(const void* a, const void* b, size_t n) {
  auto* x = static_cast<const unsigned char*>(a);
  auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

}  // extern "C"

#if defined(_WIN64)
// The image's load entry, BOOL urldbImageEntry(HINSTANCE, DWORD reason,
// LPVOID). Loading the library must run nothing of the module: every set-up
// waits for module_init_entry(0), so this only reports success (TRUE), for
// every reason it is called with. Written in assembly so that it is exactly
// `mov eax, 1; ret` whatever the optimisation level: a compiled body may
// first spill its arguments. A leaf that touches neither the stack nor a
// preserved register needs no unwind data.
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl urldbImageEntry\n"
    "urldbImageEntry:\n"
    "  movl $1, %eax\n"
    "  ret\n");

// Stack probe the compiler calls before it reserves a frame of a page or
// more (size in rax). Windows commits a thread's stack one guard page at a
// time, so every page of the new frame is touched in order, top down.
// Registers are preserved and rsp is not moved: the caller subtracts rax
// itself afterwards.
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl ___chkstk_ms\n"
    "___chkstk_ms:\n"
    "  pushq %rcx\n"
    "  pushq %rax\n"
    "  leaq 24(%rsp), %rcx\n"  // the caller's rsp before its call
    "  cmpq $0x1000, %rax\n"
    "  jb 2f\n"
    "1:\n"
    "  subq $0x1000, %rcx\n"
    "  orq $0, (%rcx)\n"
    "  subq $0x1000, %rax\n"
    "  cmpq $0x1000, %rax\n"
    "  ja 1b\n"
    "2:\n"
    "  subq %rax, %rcx\n"
    "  orq $0, (%rcx)\n"
    "  popq %rax\n"
    "  popq %rcx\n"
    "  ret\n");
#endif

namespace urldb::runtime {

void setStackGuard(uint64_t value) { __stack_chk_guard = static_cast<uintptr_t>(value); }

}  // namespace urldb::runtime
