#include "hashing/hash160.h"

namespace urldb {

Hash160 hash160(const uint8_t* bytes, uint64_t length) {
  hash160_detail::Lanes lanes{uint32_t(length)};
  uint64_t i = 0;
  for (; i + 4 <= length; i += 4) {
    lanes.block(uint32_t(bytes[i]) | (uint32_t(bytes[i + 1]) << 8) |
                (uint32_t(bytes[i + 2]) << 16) | (uint32_t(bytes[i + 3]) << 24));
  }
  // The tail bytes are mixed from the last down, each one byte lower: the
  // lanes see t0 | t1 << 8 | t2 << 16 and one multiplication.
  uint32_t t = 0;
  switch (length - i) {
    case 3: t ^= uint32_t(bytes[i + 2]) << 16; [[fallthrough]];
    case 2: t ^= uint32_t(bytes[i + 1]) << 8; [[fallthrough]];
    case 1: t ^= bytes[i]; lanes.tail(t); break;
    default: break;
  }
  return lanes.result();
}

}  // namespace urldb
