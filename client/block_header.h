// Reading a published block header (kind 3) in place.
//
// The module converts the header to host byte order during the load, so its
// fields read natively here. It points at blocks 0, 1 and 3; their lengths
// (and the offsets and lengths of blocks 2 and 4) are read from the header.
// A load refuses a header whose block 0, 1 or 3 reaches past the section, so
// every block returned here lies inside [base, base + size). Blocks 2 and 4
// are not checked by the load: their offsets and lengths are whatever the
// section holds, and a caller that reads them checks them against size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "urldb/abi.h"

namespace urldb::client {

inline constexpr uint32_t kBlockHeaderBlocks = 5;

struct BlockHeaderFields {
  uint16_t byteOrderMark = 0;  // 1234 once converted
  uint16_t word11 = 0;
  uint16_t word13 = 0;
  uint16_t formatVersion = 0;
  uint16_t dataVersion = 0;
  uint64_t offsets[kBlockHeaderBlocks] = {};
  uint64_t lengths[kBlockHeaderBlocks] = {};
};

// The converted header's fields.
BlockHeaderFields blockHeaderFields(const BlockHeaderRecord& record);

// Block 0, 1 or 3 as the record points at it, with its length from the
// header. Nothing for another index or a block whose offset is 0.
std::optional<std::span<const uint8_t>> blockOf(const BlockHeaderRecord& record, uint32_t index);

}  // namespace urldb::client
