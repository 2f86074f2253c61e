/*
 * Reads a converted block header at fixed byte offsets from its start. The fields sit at odd
 * offsets, so each read copies the bytes out rather than dereferencing a cast pointer, which could
 * be misaligned.
 */
#include "client/block_header.h"

#include <cstring>

namespace urldb::client {
namespace {

template <typename T>
T readHost(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

// The header pointer must be set, as it is read without a test.
BlockHeaderFields blockHeaderFields(const BlockHeaderRecord& record) {
  const uint8_t* h = record.header;
  BlockHeaderFields f;
  f.byteOrderMark = readHost<uint16_t>(h + 9);
  f.word11 = readHost<uint16_t>(h + 11);
  f.word13 = readHost<uint16_t>(h + 13);
  f.formatVersion = readHost<uint16_t>(h + 15);
  f.dataVersion = readHost<uint16_t>(h + 17);
  for (uint32_t i = 0; i < kBlockHeaderBlocks; ++i) {
    // Offset and length alternate in 16-byte pairs from byte 19: block 2 has its offset at byte 51
    // and its length at 59.
    f.offsets[i] = readHost<uint64_t>(h + 19 + 16 * i);
    f.lengths[i] = readHost<uint64_t>(h + 27 + 16 * i);
  }
  return f;
}

std::optional<std::span<const uint8_t>> blockOf(const BlockHeaderRecord& record, uint32_t index) {
  const uint8_t* data = nullptr;
  switch (index) {
    case 0: data = record.block0; break;
    case 1: data = record.block1; break;
    case 3: data = record.block3; break;
    default: return {};
  }
  if (data == nullptr || record.header == nullptr) return {};
  const uint64_t length = readHost<uint64_t>(record.header + 27 + 16 * index);
  return std::span<const uint8_t>(data, length);
}

}  // namespace urldb::client
