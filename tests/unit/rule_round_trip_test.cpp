// Decompiling and compiling again gives the same section, byte for byte,
// for trees with every node type and parameter, raw keys of any
// lowercased byte, else branches, entry-less nodes, empty and repeated id
// lists, any part byte, a key table and both tag schemes.
#include <gtest/gtest.h>

#include <algorithm>

#include "dbtools/rule_database_decoder.h"
#include "rules/compiler.h"
#include "rules/decompiler.h"
#include "rules/rule_section.h"
#include "urldb/abi.h"
#include "urldb/tag_ranges.h"

namespace urldb::rules {
namespace {

using dbtools::EntryRecord;
using dbtools::NodeRecord;

NodeRecord node(uint8_t type, uint8_t part, int8_t position = 0, uint8_t length = 0, uint8_t count = 0) {
  return NodeRecord{.type = type, .part = part, .position = position, .length = length, .positionCount = count};
}
EntryRecord hashed(uint64_t hash, std::vector<uint32_t> ids, uint8_t lowercased = 0) {
  return EntryRecord{.ids = std::move(ids), .hash = hash, .lowercased = lowercased};
}
EntryRecord byte(uint8_t key, std::vector<uint32_t> ids) { return EntryRecord{.ids = std::move(ids), .keyByte = key}; }

// Every type on some part, with children and else branches at depth.
std::vector<NodeRecord> everyKindOfTree() {
  NodeRecord exists = node(URLDB_NODE_EXISTS, URLDB_PART_USERNAME);
  exists.entries = {byte(0, {1}), byte(1, {})};  // both flags: only 0 is ever consulted
  NodeRecord count = node(URLDB_NODE_PART_COUNT_IS, URLDB_PART_PATH);
  count.entries = {byte(0, {2}), byte(3, {3, 3}), byte(255, {})};
  NodeRecord length = node(URLDB_NODE_PART_HAS_LENGTH, URLDB_PART_HOSTNAME, -1);
  length.entries = {byte(7, {4})};
  NodeRecord run = node(URLDB_NODE_HAS_HASH_ON_POSITION, URLDB_PART_HOSTNAME, -1, 2, 3);
  run.entries = {hashed(~0ull, {5}), hashed(1, {6}, 1), hashed(1, {7}, 7)};
  NodeRecord prefix = node(URLDB_NODE_PART_PREFIX, URLDB_PART_PATH, 127, 255, 255);
  prefix.entries = {hashed(42, {8})};
  NodeRecord suffix = node(URLDB_NODE_PART_SUFFIX, 9, -128, 0, 0);  // a part byte above 5
  suffix.entries = {hashed(43, {})};
  NodeRecord substring = node(URLDB_NODE_PART_SUBSTRING, URLDB_PART_PARAMETERS, 0, 6, 1);
  substring.entries = {hashed(44, {9, 10, 9})};
  NodeRecord whole = node(URLDB_NODE_IS_HASH, 0);  // part 0
  whole.entries = {hashed(45, {11})};
  NodeRecord emptyNode = node(URLDB_NODE_PART_HAS_LENGTH, URLDB_PART_PATH, 2);  // no entries

  // Chain them: children, else branches, an entry-less node with an else.
  emptyNode.elseNode = whole;
  substring.entries[0].child = emptyNode;
  suffix.elseNode = substring;
  prefix.entries[0].child = suffix;
  run.entries[1].child = prefix;
  length.elseNode = run;
  count.entries[1].child = length;
  exists.entries[0].child = count;

  NodeRecord hosts = node(URLDB_NODE_IS_HASH, URLDB_PART_HOSTNAME);
  for (uint64_t h = 0; h < 40; ++h) hosts.entries.push_back(hashed(h * 0x9E3779B97F4A7C15ull, {uint32_t(100 + h)}));
  hosts.entries[5].child = exists;
  hosts.elseNode = node(URLDB_NODE_EXISTS, URLDB_PART_FRAGMENT);
  hosts.elseNode->entries = {byte(1, {12})};

  // Two roots of one test, and an entry-less root.
  NodeRecord again = node(URLDB_NODE_IS_HASH, URLDB_PART_HOSTNAME);
  again.entries = {hashed(3, {13})};
  NodeRecord bare = node(URLDB_NODE_PART_SUFFIX, URLDB_PART_PATH, -1, 4, 1);
  return {hosts, again, bare, again};
}

// As the module holds a loaded section: keys sorted once, the first record
// of each id.
std::string decompiled(const dbtools::Bytes& section) {
  const dbtools::DecodedRuleDatabase db = dbtools::decodeRuleDatabase(section);
  DecompileInput in{db.formatVersion, db.dataVersion, db.keys, {}, db.roots, "a fixture"};
  std::sort(in.keys.begin(), in.keys.end());
  in.keys.erase(std::unique(in.keys.begin(), in.keys.end()), in.keys.end());
  for (const auto& r : db.records) {
    if (std::none_of(in.records.begin(), in.records.end(), [&](const auto& o) { return o.ruleId == r.ruleId; }))
      in.records.push_back(r);
  }
  std::sort(in.records.begin(), in.records.end(), [](const auto& a, const auto& b) { return a.ruleId < b.ruleId; });
  return decompile(in);
}

dbtools::Bytes compiled(const std::string& text) {
  RuleCompiler compiler;
  CompiledRules rules;
  EXPECT_TRUE(compiler.compileText("fixture.rules", text, rules)) << compiler.diagnostics().format() << text;
  return buildRuleSection(std::move(rules.roots), rules.records, rules.header);
}

TEST(RuleRoundTrip, EveryKindOfTreeComesBackByteForByte) {
  std::vector<RuleTag> tags;
  for (uint32_t id = 1; id <= 13; ++id) tags.push_back({id, uint8_t(id % 3)});
  for (uint32_t id = 100; id < 140; id += 2) tags.push_back({id, 4});  // the odd ones untagged
  tags.push_back({5000, 9});                                          // a record no tree uses
  const dbtools::Bytes section =
      buildRuleSection(everyKindOfTree(), tags, {.formatVersion = 1, .dataVersion = 65535, .keys = {7, 0, ~0ull}});
  const std::string text = decompiled(section);
  EXPECT_NE(text.find("rule 101 untagged\n"), std::string::npos);
  EXPECT_NE(text.find("rule 5000 tag 9\n"), std::string::npos);
  EXPECT_NE(text.find("key 0xffffffffffffffff\n"), std::string::npos);
  EXPECT_NE(text.find("lowercased 7"), std::string::npos);
  EXPECT_NE(text.find("part 9 component -128 over 0 places ends with 0 bytes hash"), std::string::npos) << text;
  EXPECT_NE(text.find("empty path segment 2 has length 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("tree {\n"), std::string::npos);
  EXPECT_EQ(compiled(text), section) << text;
}

TEST(RuleRoundTrip, TagRangesComeBackByteForByte) {
  // 70,000 ids in runs of tags: more than the records hold, so ranges.
  NodeRecord root = node(URLDB_NODE_IS_HASH, URLDB_PART_HOSTNAME);
  std::vector<RuleTag> tags;
  for (uint32_t i = 0; i < 70000; ++i) {
    const uint32_t id = 10 + i * 2;
    tags.push_back({id, uint8_t(i / 1000 % 3)});
    if (i % 7 == 0) root.entries.push_back(hashed(i, {id}));
  }
  const dbtools::Bytes section = buildRuleSection({root}, tags);
  const dbtools::DecodedRuleDatabase db = dbtools::decodeRuleDatabase(section);
  ASSERT_EQ(db.keys, std::vector<uint64_t>{URLDB_TAG_RANGES_KEY});
  EXPECT_EQ(db.records.size(), 70u);
  EXPECT_EQ(compiled(decompiled(section)), section);
}

TEST(RuleRoundTrip, SectionsInAnotherFormComeBackInTheWrittenForm) {
  // Stored flags the loader reads but the writer never writes, entries out
  // of their settled order, repeated keys and records: the decompiled
  // rules compile to the written form, which is a fixed point.
  NodeRecord root = node(URLDB_NODE_PART_PREFIX, URLDB_PART_PATH, 1, 3, 1);
  for (uint64_t h = 0; h < 12; ++h) root.entries.push_back(hashed(h, {uint32_t(h)}));
  root.entries[0].leafFlag = 9;
  NodeRecord child = node(URLDB_NODE_EXISTS, URLDB_PART_PATH);
  child.hasParams = 1;
  child.entries = {byte(5, {1})};
  root.entries[3].child = child;
  const std::vector<dbtools::RuleRecordFields> records = {{3, 1}, {1, 2}, {3, 9}};
  const std::vector<uint64_t> keys = {9, 9, 2};
  const dbtools::Bytes odd = dbtools::encodeRuleDatabase({}, keys, records, {&root, 1});
  const dbtools::Bytes written = compiled(decompiled(odd));
  EXPECT_NE(written, odd);
  const dbtools::DecodedRuleDatabase db = dbtools::decodeRuleDatabase(written);
  EXPECT_EQ(db.keys, (std::vector<uint64_t>{2, 9}));
  // The first record of each id, sorted; the trees' other ids untagged.
  ASSERT_EQ(db.records.size(), 2u);
  EXPECT_EQ(db.records[0].ruleId, 1u);
  EXPECT_EQ(db.records[0].tag, 2);
  EXPECT_EQ(db.records[1].ruleId, 3u);
  EXPECT_EQ(db.records[1].tag, 1);
  EXPECT_EQ(compiled(decompiled(written)), written);
}

}  // namespace
}  // namespace urldb::rules
