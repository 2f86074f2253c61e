#include "dbtools/fixture_database.h"

#include "dbtools/section_encoders.h"

namespace urldb::dbtools {

std::array<std::vector<uint8_t>, 8> fixtureSectionPayloads() {
  std::array<Bytes, 8> s;

  // Section 1: two entries over two 4-byte items.
  const SignatureEntry entries[] = {{7, 0}, {9, 4}};
  const uint8_t items[] = {1, 0, 0, 0, 2, 0, 0, 0};
  s[0] = encodeSignatureTable({.formatVersion = 4, .dataVersion = 2377, .stamp = 20114}, entries,
                              items);

  // Section 2: the shipped shape, one 8-byte block 3 and an empty block 4 at the end.
  BlockHeaderFields block{.formatVersion = 1, .dataVersion = 2539};
  block.blocks[3] = {106, 8};
  block.blocks[4] = {114, 0};
  const uint8_t blockTail[8] = {};
  s[1] = encodeBlockHeaderSection(block, ByteOrder::little, blockTail);

  // Section 3: three records sorted by key.
  const UrlRecord urls[] = {{31004, 0x10}, {31020, 0x2000}, {2247900, 0x300000}};
  s[2] = encodeUrlTable({.formatVersion = 1, .dataVersion = 5067}, ByteOrder::little, urls);

  // Sections 4 and 5: 4-byte digests, 15 filter bits per digest.
  const uint8_t digests4[] = {0x03, 0x1A, 0x38, 0x15, 0xDE, 0xAD, 0xBE, 0xEF,
                              0x01, 0x02, 0x03, 0x04, 0xA0, 0xB1, 0xC2, 0xD3};
  s[3] = encodeDigestList({.dataVersion = 8426, .hashCount = 10, .filterBytes = 4 * 15 / 8},
                          digests4);
  const uint8_t digests5[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                              0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0xFE, 0xDC, 0xBA, 0x98};
  s[4] = encodeDigestList({.dataVersion = 8426, .hashCount = 10, .filterBytes = 6 * 15 / 8},
                          digests5);

  // Section 6: eight groups of one digest each.
  GroupFilterHeaderFields group{.dataVersion = 8426,
                                .reserved = 0x3A03126F,
                                .groupCount = 8,
                                .sliceSize = 16};
  group.groupSizes.fill(1);
  group.groupHashCounts.fill(11);
  group.groupTags = {4, 14, 33, 53, 69, 80, 89, 96};
  std::vector<uint8_t> groupDigests;
  for (uint8_t g = 0; g < 8; ++g) {
    for (uint8_t b = 0; b < 4; ++b) groupDigests.push_back(uint8_t(0x10 * g + b + 1));
  }
  s[5] = encodeGroupFilter(group, groupDigests);

  // Section 7: the header and tables of an empty rule database.
  s[6] = encodeRuleDatabase({.formatVersion = 2, .dataVersion = 418}, {}, {}, {});

  // Section 8: 24 bytes, served raw only.
  const char drs[] = "DRS_fixture-section-8...";
  s[7].assign(drs, drs + 24);
  return s;
}

}  // namespace urldb::dbtools
