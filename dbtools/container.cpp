/*
 * Writes eight payloads into one checksummed byte block and reads such a block back, refusing it
 * at the first deviation. The writer lays down payloads and table entries in one pass, then
 * computes the checksums from the inside out. The reader goes the other way: length, header,
 * table, then each section in id order, so a field is used only after the checks it depends on.
 * Read sections are views into the caller's bytes, which must outlive the result.
 */
#include "dbtools/container.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "dbtools/container_checksum.h"

namespace urldb::dbtools {
namespace {

void putLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

// Neither this nor putLe32 checks bounds: the four bytes from `at` must exist.
uint32_t getLe32(std::span<const uint8_t> in, size_t at) {
  return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 |
         uint32_t(in[at + 3]) << 24;
}

std::string hex32(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08x", v);
  return buffer;
}

std::string crcMismatch(const std::string& what, uint32_t stored, uint32_t computed) {
  return what + " (stored " + hex32(stored) + ", computed " + hex32(computed) + ")";
}

// Starts from a new result, so a failure at a late section also drops the sections already
// gathered. The message must not be empty, because ok() tests just that.
ContainerReadResult refuse(std::string message) {
  ContainerReadResult result;
  result.error = std::move(message);
  return result;
}

}  // namespace

std::vector<uint8_t> packContainer(const std::array<std::vector<uint8_t>, 8>& payloads) {
  uint64_t total = kContainerPayloadStart;
  for (const auto& p : payloads) total += p.size();
  // This one check covers the 32-bit casts below: no payload size and no offset from byte 12 can
  // exceed the total less 12. The sum is kept in 64 bits so that it can be compared at all.
  if (total - kContainerOffsetBase > UINT32_MAX) {
    throw std::length_error("container would be " + std::to_string(total) +
                            " bytes, beyond the reach of its 32-bit offsets");
  }

  std::vector<uint8_t> out(total, 0);
  putLe32(out, 0, 1);
  putLe32(out, 4, 1);
  putLe32(out, 12, 1);
  putLe32(out, 16, kContainerSectionCount);
  putLe32(out, 20, 16);

  size_t at = kContainerPayloadStart;
  for (uint32_t i = 0; i < kContainerSectionCount; ++i) {
    const auto& payload = payloads[i];
    const size_t entry = kContainerHeaderSize + i * kContainerEntrySize;
    putLe32(out, entry + 0, i + 1);
    putLe32(out, entry + 4, uint32_t(payload.size()));
    // The first payload, at byte 220, gets offset 208; if it is 100 bytes long, the second starts
    // at byte 320 and gets 308. An empty payload leaves `at` unchanged, so the next section shares
    // its offset.
    putLe32(out, entry + 8, uint32_t(at - kContainerOffsetBase));
    putLe32(out, entry + 12, uint32_t(payload.size()));
    putLe32(out, entry + 16, containerCrc32(payload));
    putLe32(out, entry + 20, 0);
    std::copy(payload.begin(), payload.end(), out.begin() + std::ptrdiff_t(at));
    at += payload.size();
  }
  // The table checksum must be stored before the header checksum is taken: it sits at byte 24,
  // inside the bytes 12 to 27 that the header checksum covers.
  putLe32(out, 24, containerCrc32({out.data() + kContainerHeaderSize, kContainerTableSize}));
  putLe32(out, 8, containerCrc32({out.data() + 12, 16}));
  return out;
}

std::span<const uint8_t> ContainerReadResult::payload(uint32_t sectionId) const {
  if (!ok() || sectionId < 1 || sectionId > sections.size()) return {};
  return sections[sectionId - 1].payload;
}

ContainerReadResult readContainer(std::span<const uint8_t> bytes) {
  const uint64_t length = bytes.size();
  // From here on the fixed reads of the header and table stay in bounds.
  if (length < kContainerPayloadStart) {
    return refuse("bad length: the container is " + std::to_string(length) +
                  " bytes, shorter than its " + std::to_string(kContainerPayloadStart) +
                  "-byte header and section table");
  }

  const uint32_t headerCrc = containerCrc32(bytes.subspan(12, 16));
  if (getLe32(bytes, 8) != headerCrc) {
    return refuse(crcMismatch("bad header CRC", getLe32(bytes, 8), headerCrc));
  }
  struct Word {
    size_t at;
    uint32_t expected;
    const char* name;
  };
  // The words at 0 and 4 lie outside the header checksum, so this comparison is their only check.
  static constexpr Word kWords[] = {{0, 1, "first header word"},
                                    {4, 1, "second header word"},
                                    {12, 1, "block header word"},
                                    {16, kContainerSectionCount, "number of sections"},
                                    {20, 16, "block header length"}};
  for (const Word& w : kWords) {
    const uint32_t v = getLe32(bytes, w.at);
    if (v != w.expected) {
      return refuse(std::string("unsupported container: ") + w.name + " (byte " +
                    std::to_string(w.at) + ") is " + std::to_string(v) + ", expected " +
                    std::to_string(w.expected));
    }
  }

  const uint32_t tableCrc = containerCrc32(bytes.subspan(kContainerHeaderSize, kContainerTableSize));
  if (getLe32(bytes, 24) != tableCrc) {
    return refuse(crcMismatch("bad section table CRC", getLe32(bytes, 24), tableCrc));
  }

  // Which table entry holds each id; ids outside 1 to 8 name no section.
  std::array<int, kContainerSectionCount + 1> entryOf{};
  // -1 marks an id not seen yet, as 0 is a valid entry index.
  entryOf.fill(-1);
  for (uint32_t i = 0; i < kContainerSectionCount; ++i) {
    const uint32_t id = getLe32(bytes, kContainerHeaderSize + i * kContainerEntrySize);
    // An unknown id is not reported here. With exactly eight entries it leaves one of the ids 1 to
    // 8 without an entry, which the next loop refuses as missing.
    if (id < 1 || id > kContainerSectionCount) continue;
    if (entryOf[id] >= 0) {
      return refuse("repeated sectionId " + std::to_string(id) + ": section table entries " +
                    std::to_string(entryOf[id] + 1) + " and " + std::to_string(i + 1));
    }
    entryOf[id] = int(i);
  }
  for (uint32_t id = 1; id <= kContainerSectionCount; ++id) {
    if (entryOf[id] < 0) {
      return refuse("missing sectionId " + std::to_string(id) + " in the section table");
    }
  }

  ContainerReadResult result;
  uint64_t expectedStart = kContainerPayloadStart;
  // Goes by id through entryOf, so table entries may stand in any order while the payloads
  // themselves must follow id order.
  for (uint32_t id = 1; id <= kContainerSectionCount; ++id) {
    const size_t entry = kContainerHeaderSize + size_t(entryOf[id]) * kContainerEntrySize;
    const uint32_t size = getLe32(bytes, entry + 4);
    const uint32_t offset = getLe32(bytes, entry + 8);
    const uint32_t sizeAgain = getLe32(bytes, entry + 12);
    const uint32_t crc = getLe32(bytes, entry + 16);
    const uint32_t last = getLe32(bytes, entry + 20);
    const std::string name = "section " + std::to_string(id);
    if (size != sizeAgain) {
      return refuse(name + ": the table gives two sizes, " + std::to_string(size) + " and " +
                    std::to_string(sizeAgain));
    }
    if (last != 0) {
      return refuse(name + ": the last word of its table entry is " + std::to_string(last) +
                    ", expected 0");
    }
    // The sum is 64-bit because an offset near the 32-bit limit would otherwise wrap to a small
    // start. Testing start first keeps length - start from going below zero.
    const uint64_t start = kContainerOffsetBase + uint64_t(offset);
    if (start > length || size > length - start) {
      return refuse(name + " (offset " + std::to_string(offset) + ", size " +
                    std::to_string(size) + ") runs past the end of the " +
                    std::to_string(length) + "-byte container");
    }
    // Besides gaps and overlaps, this refuses offsets below 208, which would point into the header
    // or table.
    if (start != expectedStart) {
      return refuse(name + " starts at byte " + std::to_string(start) + ", expected " +
                    std::to_string(expectedStart) +
                    " (payloads lie back to back in sectionId order)");
    }
    const auto payload = bytes.subspan(size_t(start), size);
    const uint32_t computed = containerCrc32(payload);
    if (computed != crc) {
      return refuse(crcMismatch("bad payload CRC of " + name, crc, computed));
    }
    result.sections.push_back(ContainerSection{id, offset, crc, payload});
    expectedStart = start + size;
  }
  // Each payload was found to end within the container, so a difference here means bytes are left
  // over after the last one.
  if (expectedStart != length) {
    return refuse("bad length: the container is " + std::to_string(length) +
                  " bytes, but its last payload ends at byte " + std::to_string(expectedStart));
  }
  return result;
}

}  // namespace urldb::dbtools
