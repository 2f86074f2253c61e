// The argument list of a service request: one pointer-sized slot per
// argument, read in order from a platform va_list.
#pragma once

#include <stdarg.h>
#include <stdint.h>

namespace urldb {

// What a va_list becomes when passed as an argument. On Windows x64 it is a
// pointer to consecutive 8-byte slots and passes as itself; on x86-64
// System V it is an array of one tag and passes as a pointer to that tag.
#if defined(_WIN64)
using VaListArg = va_list;
inline constexpr bool kVaListIsArray = false;
#else
template <typename T>
struct VaListDecay {
  using type = T;
  static constexpr bool isArray = false;
};
template <typename T, unsigned long N>
struct VaListDecay<T[N]> {
  using type = T*;
  static constexpr bool isArray = true;
};
using VaListArg = VaListDecay<va_list>::type;
inline constexpr bool kVaListIsArray = VaListDecay<va_list>::isArray;
#endif

class ArgList {
 public:
  explicit ArgList(va_list* list) : list_(list) {}

  uint64_t next() { return va_arg(*list_, uint64_t); }
  template <typename T>
  T* nextPointer() {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(next()));
  }
  // A kind is the low 32 bits of its slot, taken as signed.
  int32_t nextKind() { return static_cast<int32_t>(static_cast<uint32_t>(next())); }

  // The list itself, to forward to a host function with bit 31 set.
  va_list* raw() { return list_; }

 private:
  va_list* list_;
};

}  // namespace urldb
