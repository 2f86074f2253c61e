// The one property every in-place parser promises: what it publishes lies
// inside the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace urldb::fuzz {

struct Bytes {
  const uint8_t* data;
  size_t size;

  // True when [p, p + n) lies within the bytes (n may be 0).
  bool holds(const void* p, uint64_t n) const {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto begin = reinterpret_cast<uintptr_t>(data);
    return p != nullptr && at >= begin && at - begin <= size && n <= size - (at - begin);
  }
};

}  // namespace urldb::fuzz
