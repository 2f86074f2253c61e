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

  // Starts at the first window of bytes[0, size), which must hold at least
  // `length` bytes: size - length + 1 windows follow, hashed as
  // crc64(window, length, lowercase). Keeps the length's tables.
  void start(const uint8_t* bytes, uint64_t size, bool lowercase) {
    bytes_ = bytes;
    windows_ = size - length_ + 1;
    index_ = 0;
    lowercase_ = lowercase;
  }
  void start(const char* bytes, uint64_t size, bool lowercase) {
    start(reinterpret_cast<const uint8_t*>(bytes), size, lowercase);
  }

  uint64_t windows() const { return windows_; }

  // The hash of the next window (fewer than windows() taken so far).
  uint64_t next() {
    const uint64_t k = index_++;
    if (k == 0 || length_ > kMaxRolledLength) {
      crc_ = crc64(bytes_ + k, length_, lowercase_);
      return crc_;
    }
    if (!ready_) prepare();
    const uint8_t in = byteAt(k - 1 + length_), out = byteAt(k - 1);
    crc_ = crc64_detail::kTables.table[0][(crc_ ^ in) & 0xFF] ^ (crc_ >> 8) ^ leavingLow_[out & 15] ^
           leavingHigh_[out >> 4];
    return crc_;
  }

 private:
  uint8_t byteAt(uint64_t i) const {
    const uint8_t b = bytes_[i];
    return lowercase_ && b >= 'A' && b <= 'Z' ? uint8_t(b + 0x20) : b;
  }
  // Fills the two tables of the byte leaving.
  void prepare();

  uint64_t length_;
  const uint8_t* bytes_ = nullptr;
  uint64_t windows_ = 0;
  uint64_t index_ = 0;
  uint64_t crc_ = 0;
  bool lowercase_ = false;
  bool ready_ = false;
  // What a byte leaving the window with these low (high) four bits changes;
  // the low table also takes out the start's constant.
  uint64_t leavingLow_[16];
  uint64_t leavingHigh_[16];
};

}  // namespace urldb
