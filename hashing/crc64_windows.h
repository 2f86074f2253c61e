// The crc64 (hashing/crc64.h) of every window of one length over a text,
// first to last, each from the one before in a few operations rather than
// from scratch. CRC-64 is linear: the value of the next window is the last
// value moved on over the byte coming in, with the byte leaving (and the
// all-ones start, a constant per length) taken out again by two lookups,
// of its low and its high four bits, in tables that depend on the length
// alone. The tables are derived from eight constant values of the length
// when a second window is asked for, and live as long as the object.
//
// Either variant of crc64, with the same values. Freestanding: compiled
// into the module and into the SDK alike.
#pragma once

#include <stdint.h>

#include "hashing/crc64.h"
#include "hashing/crc64_tables.h"

namespace urldb {

class Crc64Windows {
 public:
  // Windows of `length` bytes. Lengths up to kMaxRolledLength roll; a
  // longer window is hashed from scratch each time (same values).
  static constexpr uint64_t kMaxRolledLength = 255;
  explicit Crc64Windows(uint64_t length) : length_(length) {}
  Crc64Windows(const Crc64Windows&) = delete;
  Crc64Windows& operator=(const Crc64Windows&) = delete;

  // Calls visit(k, hash) with hash = crc64(bytes + k, length, lowercase)
  // for k = 0, 1, ... up to size - length (bytes[0, size) must hold at
  // least `length` bytes), until visit returns true. Returns how many
  // windows it visited. The state of the walk lives in the call, so visit
  // may use other objects of this class (and this one only after it
  // returns).
  template <typename Visit>
  uint64_t visit(const uint8_t* bytes, uint64_t size, bool lowercase, Visit visit) {
    const uint64_t windows = size - length_ + 1;
    const uint64_t first = crc64(bytes, length_, lowercase);
    if (visit(uint64_t(0), first)) return 1;
    if (windows == 1) return 1;
    if (length_ > kMaxRolledLength) {
      for (uint64_t k = 1; k < windows; ++k)
        if (visit(k, crc64(bytes + k, length_, lowercase))) return k + 1;
      return windows;
    }
    if (!ready_) prepare();
    return lowercase ? roll<true>(bytes, windows, first, visit) : roll<false>(bytes, windows, first, visit);
  }
  template <typename Visit>
  uint64_t visit(const char* bytes, uint64_t size, bool lowercase, Visit visit) {
    return this->visit(reinterpret_cast<const uint8_t*>(bytes), size, lowercase, visit);
  }

 private:
  // Windows 1 .. windows - 1, from window 0's hash.
  template <bool kLowercase, typename Visit>
  uint64_t roll(const uint8_t* bytes, uint64_t windows, uint64_t crc, Visit& visit) const {
    auto byte = [bytes](uint64_t i) {
      const uint8_t b = bytes[i];
      return kLowercase && b >= 'A' && b <= 'Z' ? uint8_t(b + 0x20) : b;
    };
    const uint64_t* const table = crc64_detail::kTables.table[0];
    const uint64_t length = length_;
    for (uint64_t k = 1; k < windows; ++k) {
      const uint8_t in = byte(k - 1 + length), out = byte(k - 1);
      crc = table[(crc ^ in) & 0xFF] ^ (crc >> 8) ^ leavingLow_[out & 15] ^ leavingHigh_[out >> 4];
      if (visit(k, crc)) return k + 1;
    }
    return windows;
  }
  // Fills the two tables of the byte leaving.
  void prepare();

  uint64_t length_;
  bool ready_ = false;
  // What a byte leaving the window with these low (high) four bits changes;
  // the low table also takes out the start's constant.
  uint64_t leavingLow_[16];
  uint64_t leavingHigh_[16];
};

}  // namespace urldb
