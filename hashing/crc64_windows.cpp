#include "hashing/crc64_windows.h"

namespace urldb {

namespace {

using crc64_detail::kTables;

constexpr uint64_t zeroStep(uint64_t v) { return kTables.table[0][v & 0xFF] ^ (v >> 8); }

// Per window length L: leaving[L][j], the value from 0 of the byte 1 << j
// followed by L zero bytes, which is what that bit of the byte leaving a
// window contributes (linearity: a byte's contribution is the XOR of its
// bits'); and start[L], what starting from all ones instead of from 0
// adds when a window of L bytes moves on one byte: the value after L and
// after L + 1 zero bytes from all ones, XORed.
struct WindowConstants {
  uint64_t leaving[Crc64Windows::kMaxRolledLength + 1][8];
  uint64_t start[Crc64Windows::kMaxRolledLength + 1];
  constexpr WindowConstants() : leaving{}, start{} {
    for (int j = 0; j < 8; ++j) {
      uint64_t v = kTables.table[0][1u << j];
      for (uint64_t l = 0; l <= Crc64Windows::kMaxRolledLength; ++l, v = zeroStep(v)) leaving[l][j] = v;
    }
    uint64_t ones = ~0ull;
    for (uint64_t l = 0; l <= Crc64Windows::kMaxRolledLength; ++l) {
      const uint64_t after = zeroStep(ones);
      start[l] = ones ^ after;
      ones = after;
    }
  }
};
constexpr WindowConstants kWindowConstants;

}  // namespace

void Crc64Windows::prepare() {
  const uint64_t* bits = kWindowConstants.leaving[length_];
  leavingLow_[0] = kWindowConstants.start[length_];
  leavingHigh_[0] = 0;
  for (uint32_t i = 1; i < 16; ++i) {
    const uint32_t lowest = uint32_t(__builtin_ctz(i));
    leavingLow_[i] = leavingLow_[i & (i - 1)] ^ bits[lowest];
    leavingHigh_[i] = leavingHigh_[i & (i - 1)] ^ bits[4 + lowest];
  }
  ready_ = true;
}

}  // namespace urldb
