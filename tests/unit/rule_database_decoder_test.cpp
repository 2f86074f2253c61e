// The tools' reader of section-7 bytes: exact round trips, clear refusals.
#include "dbtools/rule_database_decoder.h"

#include <gtest/gtest.h>

#include "urldb/abi.h"

namespace urldb::dbtools {
namespace {

// Encodes small node trees and a whole section, decodes them and encodes the result again, so
// equality is judged on bytes rather than field by field. The refusal test cuts, alters or
// over-nests such records and expects a DecodeError each time. The cursor goes in by reference at
// 0 and, after a good record, must stand exactly at its end.
NodeRecord sampleTree() {
  return {.type = URLDB_NODE_PART_PREFIX, .part = URLDB_PART_PATH, .position = -1, .length = 4,
          .positionCount = 2,
          .entries = {{.ids = {1, 2}, .hash = 0x8000000000000001ull},
                      {.hash = 7, .child = NodeRecord{.type = URLDB_NODE_EXISTS,
                                                      .part = URLDB_PART_PATH,
                                                      .entries = {{.ids = {9}}}}}},
          .elseNode = NodeRecord{.type = URLDB_NODE_PART_HAS_LENGTH, .part = URLDB_PART_HOSTNAME,
                                 .position = 2, .entries = {{.keyByte = 12}}}};
}

TEST(RuleDatabaseDecoder, ReadsBackExactlyWhatWasWritten) {
  NodeRecord oddFlags = sampleTree();
  oddFlags.hasParams = 2;  // no parameter bytes
  oddFlags.position = oddFlags.length = oddFlags.positionCount = 0;
  oddFlags.hasElse = 3;    // no else subtree
  oddFlags.elseNode.reset();
  // A flag of 5 must come back as 5: a decoder that reduced it to 1 would re-encode to different
  // bytes.
  oddFlags.entries[0].leafFlag = 5;
  for (const NodeRecord& node : {sampleTree(), oddFlags}) {
    const Bytes bytes = encodeNodeRecord(node);
    size_t cursor = 0;
    EXPECT_EQ(encodeNodeRecord(decodeNodeRecord(bytes, cursor)), bytes);
    EXPECT_EQ(cursor, bytes.size());
  }
  const RuleRecordFields records[] = {{5, 4}, {6, 3}};
  const NodeRecord roots[] = {sampleTree(), sampleTree()};
  const Bytes section = encodeRuleDatabase({.dataVersion = 418}, {}, records, roots);
  const DecodedRuleDatabase db = decodeRuleDatabase(section);
  EXPECT_EQ(db.dataVersion, 418);
  EXPECT_EQ(db.roots.size(), 2u);
  EXPECT_EQ(db.end, section.size());
  EXPECT_EQ(encodeRuleDatabase({.dataVersion = 418}, {}, db.records, db.roots), section);
}

TEST(RuleDatabaseDecoder, RefusesDamagedRecordsWithAReason) {
  const Bytes whole = encodeNodeRecord(sampleTree());
  // Stops one short of the full size, so the empty prefix and every other proper prefix must
  // throw.
  for (size_t n = 0; n < whole.size(); ++n) {
    size_t cursor = 0;
    EXPECT_THROW(decodeNodeRecord(std::span(whole).first(n), cursor), DecodeError) << n;
  }
  Bytes badType = whole;
  badType[0] = 9;
  size_t cursor = 0;
  EXPECT_THROW(decodeNodeRecord(badType, cursor), DecodeError);
  // Else subtrees nested deeper than allowed.
  NodeRecord deep{.type = URLDB_NODE_PART_COUNT_IS, .part = URLDB_PART_PATH};
  // Twenty wraps around the first node make a chain of 21, past the limit of 10 passed to the
  // decoder below.
  for (int i = 0; i < 20; ++i) {
    deep = NodeRecord{.type = URLDB_NODE_PART_COUNT_IS, .part = URLDB_PART_PATH, .elseNode = deep};
  }
  cursor = 0;
  EXPECT_THROW(decodeNodeRecord(encodeNodeRecord(deep), cursor, 10), DecodeError);
  EXPECT_THROW(decodeRuleDatabase(Bytes{'U', 'R', 'S'}), DecodeError);
  try {
    cursor = 0;
    // Eight bytes hold the six before the entry count and two of the count itself; the message
    // names the count's start, 6, not the cut.
    decodeNodeRecord(std::span(whole).first(8), cursor);
    ADD_FAILURE() << "no error";
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(), "section ends inside an entry count at byte 6");
  }
}

}  // namespace
}  // namespace urldb::dbtools
