// Small, well-formed sections of the table kinds (signature table, block
// header, URL table) for tests, with every field a test may want to get
// wrong exposed as a plain member.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace urldb::testing {

using Bytes = std::vector<uint8_t>;

inline void putBe(Bytes& out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}
inline void putLe(Bytes& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(uint8_t(value >> (8 * i)));
}
inline void put(Bytes& out, uint64_t value, int width, bool big) {
  big ? putBe(out, value, width) : putLe(out, value, width);
}
inline void putText(Bytes& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text));
}

// Section 1: a big-endian 34-byte header, then a little-endian body.
struct SignatureSection {
  std::string magic = "RULDBBSIG";
  uint8_t reservedByte = 0;
  uint32_t reserved10 = 0;
  uint32_t reserved14 = 0;
  uint16_t headerVersion = 3;
  uint16_t formatVersion = 4;
  uint32_t dataVersion = 2377;
  uint64_t stamp = 20114;
  std::vector<std::array<uint32_t, 2>> entries;  // key, offset
  Bytes payload;
  int64_t entryCount = -1;  // -1: entries.size()

  Bytes header() const {
    Bytes out;
    putText(out, magic.c_str());
    out.push_back(reservedByte);
    putBe(out, reserved10, 4);
    putBe(out, reserved14, 4);
    putBe(out, headerVersion, 2);
    putBe(out, formatVersion, 2);
    putBe(out, dataVersion, 4);
    putBe(out, stamp, 8);
    return out;
  }
  Bytes bytes() const {
    Bytes out = header();
    putLe(out, entryCount < 0 ? entries.size() : uint64_t(entryCount), 4);
    for (const auto& e : entries) {
      putLe(out, e[0], 4);
      putLe(out, e[1], 4);
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }
};

// Section 2: a 106-byte header in the given byte order, zero-padded to `size`.
struct BlockHeaderSection {
  std::string magic = "#URSYSBIN";
  uint16_t mark = 1234;
  uint16_t word11 = 0;
  uint16_t word13 = 1;
  uint16_t formatVersion = 1;
  uint16_t dataVersion = 2539;
  std::array<std::array<uint64_t, 2>, 5> blocks{{{0, 0}, {0, 0}, {0, 0}, {106, 8}, {114, 0}}};
  uint64_t size = 114;

  Bytes bytes(bool big) const {
    Bytes out;
    putText(out, magic.c_str());
    for (uint16_t w : {mark, word11, word13, formatVersion, dataVersion}) put(out, w, 2, big);
    for (const auto& b : blocks) {
      put(out, b[0], 8, big);
      put(out, b[1], 8, big);
    }
    out.resize(size, 0);
    return out;
  }
};

// Section 3: a 42-byte header, then 12-byte (number, key) records, all in
// the byte order byte 9 names.
struct UrlTableSection {
  std::string magic = "URSYSURDB";
  bool big = false;
  int orderByte = -1;  // -1: from `big`
  uint16_t fixed10 = 0;
  uint16_t fixed12 = 1;
  uint16_t formatVersion = 1;
  uint16_t dataVersion = 5067;
  int64_t dataOffset = -1;  // -1: 42
  int64_t dataSize = -1;    // -1: what follows the header
  std::vector<std::pair<uint32_t, uint64_t>> records;  // number, key
  size_t size = 0;  // 0: header plus records; otherwise cut or zero-padded to this

  Bytes bytes() const {
    Bytes out;
    putText(out, magic.c_str());
    out.push_back(uint8_t(orderByte < 0 ? (big ? 1 : 0) : orderByte));
    for (uint16_t w : {fixed10, fixed12, formatVersion, dataVersion}) put(out, w, 2, big);
    out.resize(34, 0);
    const uint64_t body = 12 * records.size();
    put(out, dataOffset < 0 ? 42 : uint64_t(dataOffset), 4, big);
    put(out, dataSize < 0 ? body : uint64_t(dataSize), 4, big);
    for (const auto& [number, key] : records) {
      put(out, number, 4, big);
      put(out, key, 8, big);
    }
    if (size != 0) out.resize(size, 0);
    return out;
  }
};

}  // namespace urldb::testing
