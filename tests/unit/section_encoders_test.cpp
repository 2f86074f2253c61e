// The encoders write the exact bytes of each section format.
#include "dbtools/section_encoders.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "urldb/abi.h"

namespace urldb::dbtools {
namespace {

// The range must lie within b; the callers assert the size first.
Bytes slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + long(from), b.begin() + long(from + n));
}

TEST(SectionEncoders, HeadersPutEachFieldAtItsOffsetInItsByteOrder) {
  // One expected run of bytes at a fixed offset. Several cases look at the same section, so a
  // failure names the field and not just the section.
  struct Case {
    const char* name;
    Bytes section;
    size_t offset;
    Bytes expected;
  };
  // In hex these are 0x0949 and 0x4E92. The header cases expect the high byte first, padded with
  // zeros to four and eight bytes.
  const SignatureHeader sig{.dataVersion = 2377, .stamp = 20114};
  // The four bytes of the first value all differ, so a wrong byte order cannot go unnoticed: the
  // body must hold 04 03 02 01.
  const SignatureEntry oneEntry[] = {{0x01020304, 5}};
  const uint8_t payload[] = {0xAA};
  BlockHeaderFields block{.dataVersion = 2539};
  // Each block takes two eight-byte fields and the blocks start at 19, so block 3 is expected at
  // 19 + 3 * 16 = 67.
  block.blocks[3] = {106, 8};
  const UrlTableHeaderFields url{.dataVersion = 5067};
  // 31004 is 0x791C. A record takes 4 + 8 = 12 bytes, and the bounds case expects that 12 next to
  // the offset 42 where the record cases start.
  const UrlRecord records[] = {{31004, 0x1122334455667788ull}};
  const uint8_t digest[] = {0x03, 0x1A, 0x38, 0x15};
  // Two of the eight group sizes and hash counts are given and the others stay 0. The sizes start
  // at 13 and take 8 * 4 = 32 bytes, which puts the one-byte hash counts at 45, followed by the
  // tags and the digest bytes.
  const GroupFilterHeaderFields group{.dataVersion = 8426, .reserved = 0x3A03126F,
                                      .groupCount = 8, .sliceSize = 15642,
                                      .groupSizes = {10752, 10753}, .groupHashCounts = {11, 11},
                                      .groupTags = {4, 14, 33, 53, 69, 80, 89, 96}};
  // Signature sections mix byte orders: the 34-byte header is big-endian and the table behind it
  // little-endian. Block headers and url tables take the order as an argument and so appear in
  // both. The case with an entry count given passes no entries, and the count 38197 (0x9535) is
  // written as told.
  const Case cases[] = {
      {"signature magic", encodeSignatureHeader(sig), 0, Bytes{'R', 'U', 'L', 'D', 'B', 'B', 'S', 'I', 'G', 0}},
      {"signature dataVersion is big-endian", encodeSignatureHeader(sig), 22, {0x00, 0x00, 0x09, 0x49}},
      {"signature stamp", encodeSignatureHeader(sig), 26, {0, 0, 0, 0, 0, 0, 0x4E, 0x92}},
      {"signature headerVersion and formatVersion", encodeSignatureHeader(sig), 18, {0, 3, 0, 4}},
      {"signature body is little-endian", encodeSignatureTable(sig, oneEntry, payload), 34,
       {1, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 5, 0, 0, 0, 0xAA}},
      {"signature entry count given", encodeSignatureTable(sig, {}, {}, 38197), 34, {0x35, 0x95, 0, 0}},
      {"block mark little", encodeBlockHeaderSection(block, ByteOrder::little), 9, {0xD2, 0x04, 0, 0, 1, 0, 1, 0, 0xEB, 0x09}},
      {"block mark big", encodeBlockHeaderSection(block, ByteOrder::big), 9, {0x04, 0xD2, 0, 0, 0, 1, 0, 1, 0x09, 0xEB}},
      {"block 3 little", encodeBlockHeaderSection(block, ByteOrder::little), 19 + 48, {106, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}},
      {"block 3 big", encodeBlockHeaderSection(block, ByteOrder::big), 19 + 48, {0, 0, 0, 0, 0, 0, 0, 106, 0, 0, 0, 0, 0, 0, 0, 8}},
      {"url table little", encodeUrlTable(url, ByteOrder::little, records), 9, {0, 0, 0, 1, 0, 1, 0, 0xCB, 0x13}},
      {"url table big", encodeUrlTable(url, ByteOrder::big, records), 9, {1, 0, 0, 0, 1, 0, 1, 0x13, 0xCB}},
      {"url table bounds", encodeUrlTable(url, ByteOrder::little, records), 34, {42, 0, 0, 0, 12, 0, 0, 0}},
      {"url record little", encodeUrlTable(url, ByteOrder::little, records), 42,
       {0x1C, 0x79, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"url record big", encodeUrlTable(url, ByteOrder::big, records), 42,
       {0, 0, 0x79, 0x1C, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"digest list", encodeDigestList({.dataVersion = 8426, .filterBytes = 273588}, digest), 0,
       {2, 0xEA, 0x20, 10, 0xB4, 0x2C, 0x04, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0x03, 0x1A, 0x38, 0x15}},
      {"group filter fixed fields", encodeGroupFilter(group, digest), 0,
       {2, 0xEA, 0x20, 0x6F, 0x12, 0x03, 0x3A, 4, 8, 0x1A, 0x3D, 0, 0, 0x00, 0x2A, 0, 0, 0x01, 0x2A}},
      {"group filter arrays and digests", encodeGroupFilter(group, digest), 45,
       {11, 11, 0, 0, 0, 0, 0, 0, 4, 14, 33, 53, 69, 80, 89, 96, 0x03, 0x1A, 0x38, 0x15}},
  };
  for (const Case& c : cases) {
    // An assertion, because slice would otherwise read past the end of a section that is too
    // short.
    ASSERT_GE(c.section.size(), c.offset + c.expected.size()) << c.name;
    EXPECT_EQ(slice(c.section, c.offset, c.expected.size()), c.expected) << c.name;
  }
  // The same 34 at which the table cases above expect the body to begin.
  EXPECT_EQ(encodeSignatureHeader(sig).size(), 34u);
  // Block 3 was declared with 106 and 8, which matches the 8 payload bytes ending at 114.
  EXPECT_EQ(encodeBlockHeaderSection(block, ByteOrder::little, Bytes(8, 0)).size(), 114u);
  EXPECT_EQ(encodeGroupFilterHeader(group).size(), kGroupFilterHeaderSize);
}

TEST(SectionEncoders, NodeRecordsMatchTheirByteLayout) {
  struct Case {
    const char* name;
    NodeRecord node;
    Bytes expected;
  };
  // A tree with both kinds of nesting. Its encoding takes 17 bytes for the node and its entry, 8
  // for the child, 1 for the else flag and 9 for the else node, 35 in total.
  NodeRecord withChildAndElse{
      .type = URLDB_NODE_PART_COUNT_IS, .part = URLDB_PART_PATH,
      .entries = {{.ids = {9}, .keyByte = 2,
                   .child = NodeRecord{.type = URLDB_NODE_EXISTS, .part = URLDB_PART_PATH}}},
      .elseNode = NodeRecord{.type = URLDB_NODE_PART_HAS_LENGTH, .part = URLDB_PART_HOSTNAME,
                             .position = -1}};
  // Where hasParams is not set, the type decides: the Exists and IsHash cases expect 0, the types
  // with parameters expect 1 and their bytes. Position -1 is written as 0xFF. The byte in front of
  // a key is 1 when no child follows and 0 when one does.
  const Case cases[] = {
      {"exists leaf",
       {.type = URLDB_NODE_EXISTS, .part = URLDB_PART_PATH, .entries = {{.ids = {7}}}},
       {1, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0}},
      {"is-hash with an empty id list",
       {.type = URLDB_NODE_IS_HASH, .part = URLDB_PART_HOSTNAME,
        .entries = {{.hash = 258, .lowercased = 1}}},
       {2, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 1, 0}},
      {"prefix parameters: position first",
       {.type = URLDB_NODE_PART_PREFIX, .part = URLDB_PART_PATH, .position = -1, .length = 4,
        .positionCount = 2},
       {6, 3, 1, 0xFF, 4, 2, 0, 0, 0, 0, 0}},
      {"hash on position parameters: length first",
       {.type = URLDB_NODE_HAS_HASH_ON_POSITION, .part = URLDB_PART_HOSTNAME, .position = -1,
        .length = 4, .positionCount = 2},
       {5, 2, 1, 4, 0xFF, 2, 0, 0, 0, 0, 0}},
      {"hasParams 2 writes no parameter bytes",
       {.type = URLDB_NODE_PART_PREFIX, .part = URLDB_PART_PATH, .position = 2, .hasParams = 2},
       {6, 3, 2, 0, 0, 0, 0, 0}},
      {"child follows its key, else follows the entries", withChildAndElse,
       {3, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 2,  // entry, key 2
        1, 3, 0, 0, 0, 0, 0, 0,                             // child Exists
        1,                                                  // hasElse
        4, 2, 1, 0xFF, 0, 0, 0, 0, 0}},                     // else PartHasLength
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeNodeRecord(c.node), c.expected) << c.name;
    // The size is worked out apart from the encoding, so the two must agree for nested nodes as
    // well.
    EXPECT_EQ(nodeRecordSize(c.node), c.expected.size()) << c.name;
  }
  // Copies are deep: changing the copy leaves the original alone.
  NodeRecord copy = withChildAndElse;
  copy.entries[0].child->part = URLDB_PART_HOSTNAME;
  EXPECT_EQ(withChildAndElse.entries[0].child->part, URLDB_PART_PATH);
}

TEST(SectionEncoders, RuleDatabaseLaysOutTablesThenRoots) {
  // The value is chosen so that its little-endian bytes read 1 to 8 in the expected section.
  const uint64_t keys[] = {0x0807060504030201ull};
  // A record is written as a four-byte value and a single byte. 0x01000000 becomes 0, 0, 0, 1,
  // which shows that the full width is kept.
  const RuleRecordFields records[] = {{7, 4}, {0x01000000, 3}};
  const NodeRecord roots[] = {{.type = URLDB_NODE_EXISTS, .part = URLDB_PART_PATH,
                               .entries = {{.ids = {7}}}}};
  const Bytes section = encodeRuleDatabase({.dataVersion = 418}, keys, records, roots);
  // After the nine letters come four two-byte fields: 2, the data version 418 (0x01A2), the key
  // count 1 and the record count 2. Then follow the 8-byte key, two 5-byte records and a one-byte
  // root count: 9 + 8 + 8 + 10 + 1 = 36 bytes.
  const Bytes head = {'U', 'R', 'S', 'Y', 'S', 'R', 'L', 'D', 'B', 2, 0, 0xA2, 0x01, 1, 0, 2, 0,
                      1, 2, 3, 4, 5, 6, 7, 8, 7, 0, 0, 0, 4, 0, 0, 0, 1, 3, 1};
  ASSERT_EQ(section.size(), head.size() + 18);
  EXPECT_EQ(slice(section, 0, head.size()), head);
  // The root is compared with the node encoder's own output, whose layout the test above checks
  // byte by byte.
  EXPECT_EQ(slice(section, head.size(), 18), encodeNodeRecord(roots[0]));
}

TEST(SectionEncoders, CountsThatDoNotFitTheirFieldAreRefused) {
  // One more than a two-byte count can hold; cut to 16 bits it would be written as 0.
  const std::vector<RuleRecordFields> tooMany(65536);
  EXPECT_THROW(encodeRuleDatabaseTables({}, {}, tooMany), std::length_error);
  // The root count has a single byte, so 256 is the first number refused and 255 the last
  // accepted.
  const std::vector<NodeRecord> roots(256, NodeRecord{.type = URLDB_NODE_EXISTS});
  EXPECT_THROW(encodeRuleDatabase({}, {}, {}, roots), std::length_error);
  EXPECT_NO_THROW(encodeRuleDatabase({}, {}, {}, std::span(roots).first(255)));
}

}  // namespace
}  // namespace urldb::dbtools
