// Lowercase hexadecimal text of bytes, as the Bloom filters hash digests.
#pragma once

#include <stdint.h>

namespace urldb {

// Writes the 2n characters of n bytes into out, the high nibble of each byte
// first ("0123456789abcdef"), then a terminating zero byte: out needs
// 2n + 1 bytes. With n <= 0 only the terminating zero is written; with a
// null source or destination nothing is written.
void hexEncode(const uint8_t* bytes, int64_t n, char* out);

// The two characters of each byte value, first character in the low byte,
// so that storing one entry little-endian writes the pair in text order.
struct HexPairTable {
  uint16_t pair[256];
  constexpr HexPairTable() : pair{} {
    constexpr char kDigits[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      pair[b] = uint16_t(uint8_t(kDigits[b >> 4]) | (uint8_t(kDigits[b & 15]) << 8));
    }
  }
};
inline constexpr HexPairTable kHexPairs{};

}  // namespace urldb
