// Sections of the table kinds (signature table, block header, URL table) for
// tests: the section encoders' fields plus the magic, which a test may want
// to get wrong as well, and a few conveniences (a cut or padded length).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dbtools/section_encoders.h"

namespace urldb::testing {

using Bytes = std::vector<uint8_t>;

inline void putMagic(Bytes& bytes, const std::string& magic) {
  std::copy_n(magic.begin(), std::min(magic.size(), bytes.size()), bytes.begin());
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

  Bytes bytes() const {
    const dbtools::SignatureHeader header{reservedByte, reserved10, reserved14, headerVersion,
                                          formatVersion, dataVersion, stamp};
    std::vector<dbtools::SignatureEntry> list;
    for (const auto& e : entries) list.push_back({e[0], e[1]});
    Bytes out = dbtools::encodeSignatureTable(
        header, list, payload,
        entryCount < 0 ? std::nullopt : std::optional<uint32_t>(uint32_t(entryCount)));
    putMagic(out, magic);
    return out;
  }
};

// Section 2: a 106-byte header in the given byte order, zero-padded (or cut)
// to `size`.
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
    dbtools::BlockHeaderFields fields;
    fields.byteOrderMark = mark;
    fields.word11 = word11;
    fields.word13 = word13;
    fields.formatVersion = formatVersion;
    fields.dataVersion = dataVersion;
    for (size_t i = 0; i < blocks.size(); ++i) fields.blocks[i] = {blocks[i][0], blocks[i][1]};
    Bytes out = dbtools::encodeBlockHeaderSection(
        fields, big ? dbtools::ByteOrder::big : dbtools::ByteOrder::little);
    out.resize(size, 0);
    putMagic(out, magic);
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
  int64_t dataSize = -1;    // -1: the records' length
  std::vector<std::pair<uint32_t, uint64_t>> records;  // number, key
  size_t size = 0;  // 0: header plus records; otherwise cut or zero-padded to this

  Bytes bytes() const {
    dbtools::UrlTableHeaderFields fields;
    if (orderByte >= 0) fields.orderByte = uint8_t(orderByte);
    fields.fixed10 = fixed10;
    fields.fixed12 = fixed12;
    fields.formatVersion = formatVersion;
    fields.dataVersion = dataVersion;
    if (dataOffset >= 0) fields.dataOffset = uint32_t(dataOffset);
    if (dataSize >= 0) fields.dataSize = uint32_t(dataSize);
    std::vector<dbtools::UrlRecord> list;
    for (const auto& [number, key] : records) list.push_back({number, key});
    Bytes out = dbtools::encodeUrlTable(
        fields, big ? dbtools::ByteOrder::big : dbtools::ByteOrder::little, list);
    if (size != 0) out.resize(size, 0);
    putMagic(out, magic);
    return out;
  }
};

}  // namespace urldb::testing
