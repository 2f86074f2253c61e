// Byte-level ASCII helpers shared by the code that reads text outside the
// module: the rule language, the rule map and the command's arguments. Bytes
// from 0x80 up are never letters or digits here.
#pragma once

namespace urldb::text {

// The value of the hexadecimal digit `c` (either case), -1 for any other byte.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `c` with 'A' to 'Z' mapped to 'a' to 'z'; every other byte as it is.
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c; }

}  // namespace urldb::text
