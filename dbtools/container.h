// The database container: eight numbered section payloads behind a header
// and a section table, every number a little-endian u32.
//
//   0   1                      16  block header word (1)
//   4   1                      20  number of sections (8)
//   8   CRC-32 of bytes 12..27 24  block header length (16)
//   12  ...                    28  CRC-32 of the section table (bytes 28..219)
//
// The table holds one 24-byte entry per section, in sectionId order:
// sectionId, payload size, payload offset counted from byte 12, the size
// again, CRC-32 of the payload, 0. The payloads follow back to back in
// sectionId order from byte 220; the last ends at the container's end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace urldb::dbtools {

inline constexpr uint32_t kContainerSectionCount = 8;
inline constexpr size_t kContainerHeaderSize = 28;
inline constexpr size_t kContainerEntrySize = 24;
inline constexpr size_t kContainerTableSize = kContainerSectionCount * kContainerEntrySize;
inline constexpr size_t kContainerPayloadStart = kContainerHeaderSize + kContainerTableSize;  // 220
// Payload offsets in the table count from the block header at byte 12.
inline constexpr size_t kContainerOffsetBase = 12;

// Writes the container of payloads[i] as section id i + 1. Every payload
// must be shorter than 4 GiB and the whole container must fit the table's
// 32-bit offsets; otherwise throws std::length_error.
std::vector<uint8_t> packContainer(const std::array<std::vector<uint8_t>, 8>& payloads);

// One section as the table describes it.
struct ContainerSection {
  uint32_t sectionId = 0;
  uint32_t offset = 0;  // from byte 12, as stored
  uint32_t crc = 0;     // as stored, and equal to the payload's CRC-32
  std::span<const uint8_t> payload;  // into the container's bytes
};

// The reader's verdict. On success `error` is empty and sections[i] is
// section id i + 1; otherwise `error` is one line naming the first thing
// found wrong and `sections` is empty.
struct ContainerReadResult {
  std::string error;
  std::vector<ContainerSection> sections;

  bool ok() const { return error.empty(); }
  // The payload of section id 1 to 8 (empty span when not ok).
  std::span<const uint8_t> payload(uint32_t sectionId) const;
};

// Checks everything: the length, the header words and CRC, the table CRC,
// every entry (ids 1 to 8 each once, both sizes equal, the last word 0, the
// payload inside the container, back to back in id order) and every payload
// CRC, and that nothing follows the last payload.
ContainerReadResult readContainer(std::span<const uint8_t> bytes);

}  // namespace urldb::dbtools
