/*
 * Looks each byte up once in a table of character pairs: 0x3A gives '3', then 'a'.
 */
#include "hashing/hex_encode.h"

namespace urldb {

void hexEncode(const uint8_t* bytes, int64_t n, char* out) {
  if (bytes == nullptr || out == nullptr) return;
  for (int64_t i = 0; i < n; ++i) {
    const uint16_t pair = kHexPairs.pair[bytes[i]];
    out[2 * i] = char(pair & 0xFF);
    out[2 * i + 1] = char(pair >> 8);
  }
  out[n > 0 ? 2 * n : 0] = '\0';
}

}  // namespace urldb
