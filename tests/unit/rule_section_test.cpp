// Section 7 from trees and tags: the written form, the record table in
// both tag schemes, and the faults refused by name.
#include "rules/rule_section.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbtools/entry_order.h"
#include "dbtools/rule_database_decoder.h"
#include "urldb/abi.h"
#include "urldb/tag_ranges.h"

namespace urldb::rules {
namespace {

using dbtools::EntryRecord;
using dbtools::NodeRecord;

// Ids count up from 1 in the order the hashes are given, not by value, so {5, 5} gives two entries
// with equal keys but different ids, 1 and 2. The refusal test uses exactly that to provoke the
// equal-keys error.
NodeRecord hashNode(std::vector<uint64_t> hashes) {
  NodeRecord n{.type = URLDB_NODE_IS_HASH, .part = URLDB_PART_HOSTNAME};
  uint32_t id = 1;
  for (uint64_t h : hashes) n.entries.push_back({.ids = {id++}, .hash = h});
  return n;
}

// Only RuleSectionError is caught; any other exception escapes and fails the test. The fallback
// text contains none of the expected messages, so a build that wrongly succeeds shows up as a
// failed search.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RuleSectionError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(RuleSection, WritesTheFormTheModuleWritesBack) {
  // Stored flag values the loader accepts but the writer never writes.
  NodeRecord root{.type = URLDB_NODE_PART_PREFIX, .part = URLDB_PART_PATH, .position = -1,
                  .length = 4, .positionCount = 2};
  // The record will hold twelve entries, so this stored count is wrong on purpose. The checks
  // below expect no stored count after decoding, and all twelve entries present.
  root.entryCount = 9;
  root.hasElse = 1;  // with no else node
  // An entry without a child reads back with leaf flag 1, whatever it held before, here 4.
  root.entries.push_back({.ids = {7}, .hash = 5, .keyByte = 3, .leafFlag = 4});
  NodeRecord exists{.type = URLDB_NODE_EXISTS, .part = URLDB_PART_USERNAME, .position = 5};
  exists.hasParams = 1;
  exists.entries.push_back({.ids = {}, .hash = 77, .keyByte = 9});
  root.entries.push_back({.ids = {8, 8}, .hash = 3, .child = exists});
  // These ten ids get no tag below. A tree may use untagged ids as long as the tag list is not
  // empty.
  for (uint64_t h = 10; h < 20; ++h) root.entries.push_back({.ids = {uint32_t(h)}, .hash = h});

  const dbtools::Bytes bytes = buildRuleSection({root}, std::vector<RuleTag>{{7, 4}, {8, 3}},
                                                {.formatVersion = 1, .dataVersion = 418});
  const dbtools::DecodedRuleDatabase db = dbtools::decodeRuleDatabase(bytes);
  EXPECT_EQ(db.formatVersion, 1);
  EXPECT_EQ(db.dataVersion, 418);
  EXPECT_EQ(db.end, bytes.size());
  ASSERT_EQ(db.roots.size(), 1u);
  const NodeRecord& r = db.roots[0];
  EXPECT_EQ(r.hasParams, 1);
  EXPECT_EQ(r.entries.size(), 12u);
  EXPECT_FALSE(r.entryCount);
  EXPECT_EQ(r.hasElse, 0);
  EXPECT_TRUE(dbtools::entryOrderIsSettled(r));
  // Writing may reorder the entries, so the one with the child is found by its child and not by
  // its index.
  for (const EntryRecord& e : r.entries) {
    EXPECT_EQ(e.leafFlag, e.child ? 0 : 1);
    if (!e.child) continue;
    EXPECT_EQ(e.child->hasParams, 0);
    EXPECT_EQ(e.child->entries.at(0).keyByte, 1);  // an Exists key is a flag
    EXPECT_EQ(e.ids, (std::vector<uint32_t>{8, 8}));
  }
  // Written again, the decoded form gives the same bytes.
  EXPECT_EQ(buildRuleSection(db.roots, std::vector<RuleTag>{{8, 3}, {7, 4}},
                             {.formatVersion = 1, .dataVersion = 418}),
            bytes);
}

TEST(RuleSection, KeysSortedOnceAndRecordsByRuleId) {
  // Rule 10 is listed twice with the same tag, which is allowed and merges: four tags give three
  // records. Two different tags for one id would be refused.
  const std::vector<RuleTag> tags = {{30, 4}, {10, 3}, {20, 4}, {10, 3}};
  const dbtools::Bytes bytes = buildRuleSection({hashNode({1})}, tags, {.keys = {9, 2, 9, 5}});
  const auto db = dbtools::decodeRuleDatabase(bytes);
  EXPECT_EQ(db.keys, (std::vector<uint64_t>{2, 5, 9}));
  ASSERT_EQ(db.records.size(), 3u);
  EXPECT_EQ(db.records[0].ruleId, 10u);
  EXPECT_EQ(db.records[0].tag, 3);
  EXPECT_EQ(db.records[2].ruleId, 30u);
}

TEST(RuleSection, TagsAreExactWhileTheyFitAndRangesAfter) {
  std::vector<RuleTag> rules;
  // 65,535 distinct ids is the largest list shown to keep one record per id.
  for (uint32_t id = 1; id <= 65535; ++id) rules.push_back({id * 2, uint8_t(id % 2)});
  TagRecords exact = tagRecords(rules);
  EXPECT_FALSE(exact.ranges);
  EXPECT_EQ(exact.records.size(), 65535u);

  // One more id: ranges, one per run of consecutive ids sharing a tag.
  rules.clear();
  // The three runs are 100 to 1099, 1100 to 60099, and 60100 onwards. Each record carries the
  // first id of its run, which gives the starts 100, 1100 and 60100 checked below.
  for (uint32_t id = 0; id < 65536; ++id) rules.push_back({100 + id, uint8_t(id < 1000 ? 4 : id < 60000 ? 3 : 4)});
  rules.push_back({100, 4});  // listed again, same tag
  const TagRecords ranged = tagRecords(rules);
  EXPECT_TRUE(ranged.ranges);
  ASSERT_EQ(ranged.records.size(), 3u);
  EXPECT_EQ(ranged.records[0].ruleId, 100u);
  EXPECT_EQ(ranged.records[1].ruleId, 1100u);
  EXPECT_EQ(ranged.records[1].tag, 3);
  EXPECT_EQ(ranged.records[2].ruleId, 60100u);

  // The builder adds the marker key itself when it switches to ranges, so a caller passing that
  // key is refused in the next test.
  const auto db = dbtools::decodeRuleDatabase(buildRuleSection({hashNode({1})}, rules, {.keys = {1}}));
  EXPECT_EQ(db.keys, (std::vector<uint64_t>{1, URLDB_TAG_RANGES_KEY}));
  EXPECT_EQ(db.records.size(), 3u);
}

TEST(RuleSection, RefusesWhatCannotBeWrittenOrWouldNotLoad) {
  std::vector<RuleTag> alternating;
  // Neighbouring ids never share a tag, so each is a run of its own: ranges would still need
  // 140,000 records and save nothing.
  for (uint32_t id = 0; id < 140000; ++id) alternating.push_back({id, uint8_t(id % 2)});
  const std::vector<RuleTag> one = {{1, 4}};
  NodeRecord twice = hashNode({5, 5});
  struct Case {
    // Must throw when called. It can run a second time, to print the error when the check fails,
    // so it must not use up what it captures.
    std::function<void()> build;
    std::string message;
  };
  const Case cases[] = {
      {[&] { tagRecords(std::vector<RuleTag>{{5, 1}, {6, 1}, {5, 2}}); }, "rule 5 has two tags, 1 and 2"},
      {[&] { tagRecords(alternating); }, "group"},
      {[&] { buildRuleSection({hashNode({1})}, std::vector<RuleTag>{}); }, "without a single tagged rule"},
      {[&] { buildRuleSection({}, one, {.keys = {URLDB_TAG_RANGES_KEY}}); }, "tag-range marker"},
      {[&] { buildRuleSection(std::vector<NodeRecord>(256, hashNode({1})), one); }, "256 rule trees"},
      {[&] { buildRuleSection({twice}, one); }, "equal keys"},
      {[&] { buildRuleSection({NodeRecord{.type = 9}}, one); }, "type 9"},
      {[&] { buildRuleSection({}, one, {.formatVersion = 3}); }, "format version 3"},
  };
  for (const Case& c : cases) EXPECT_NE(errorOf(c.build).find(c.message), std::string::npos) << errorOf(c.build);

  // Nesting: 256 levels load, 257 do not.
  auto chain = [](int levels) {
    // Builds from the innermost node outwards. The loop starts at 1 because this node is already
    // one level, so chain(256) is exactly 256 nodes deep.
    NodeRecord n = hashNode({1});
    for (int i = 1; i < levels; ++i) {
      NodeRecord up = hashNode({1});
      up.entries[0].child = std::move(n);
      n = std::move(up);
    }
    return n;
  };
  EXPECT_NO_THROW(buildRuleSection({chain(256)}, one));
  EXPECT_NE(errorOf([&] { buildRuleSection({chain(257)}, one); }).find("deeper than 256"), std::string::npos);
}

TEST(RuleSection, NoTreesNoRulesIsAnEmptyDatabase) {
  // An empty tag list is accepted here because there is no tree; with a tree the same list is
  // refused.
  const auto db = dbtools::decodeRuleDatabase(buildRuleSection({}, std::vector<RuleTag>{}));
  EXPECT_EQ(db.records.size(), 0u);
  EXPECT_EQ(db.roots.size(), 0u);
}

}  // namespace
}  // namespace urldb::rules
