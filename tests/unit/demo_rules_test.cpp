// Demonstration keys come from sample URLs as the SDK decomposes them.
#include "dbtools/demo_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>

#include "hashing/crc64.h"
#include "urldb/abi.h"

namespace urldb::dbtools {
namespace {

// Checks how a sample URL becomes the hash or key byte of a tree node. nodeOf wraps one key in a
// node with a single entry, demoNodeRecord computes the record, and the expected hash comes from
// text spelled out by hand through hashOf. That hash does not fold case, so expected text must be
// written exactly as the key is hashed. The remaining tests cover samples that must be refused and
// the rules that the complete demonstration set keeps.
uint64_t hashOf(const char* text) { return crc64(text, std::strlen(text), false); }

// The position count and the rule id are fixed at 1, since the tests using this look at the
// computed key alone.
DemoNode nodeOf(uint8_t type, uint8_t part, int8_t position, uint8_t length, DemoKey key) {
  return {.type = type, .part = part, .position = position, .length = length,
          .positionCount = 1, .entries = {{.key = std::move(key), .ids = {1}}}};
}

TEST(DemoRules, KeysAreWhatEachConditionComputesForTheSample) {
  constexpr uint8_t H = URLDB_PART_HOSTNAME, P = URLDB_PART_PATH, Q = URLDB_PART_PARAMETERS;
  struct Case {
    DemoNode node;
    uint64_t hash;
    uint8_t keyByte;
  };
  // Position -1 counts from the end: two labels of "a.shop.example" give "shop.example", while
  // position 1 with two path pieces of "x/y/z" gives "x/y". For prefix, suffix and substring the
  // length counts characters, as 5 for "admin". Conditions without a hash leave it 0 and answer in
  // the key byte: 3 path pieces, 7 letters in "example", 0 or 1 for a missing or present username.
  const Case cases[] = {
      {nodeOf(URLDB_NODE_IS_HASH, H, 0, 0, keyOf("http://WWW.Example/x")), hashOf("www.example"), 0},
      {nodeOf(URLDB_NODE_IS_HASH, Q, 0, 0, keyOf("http://a.test/?b=1&c")), hashOf("b=1&c"), 0},
      {nodeOf(URLDB_NODE_HAS_HASH_ON_POSITION, H, -1, 2, keyOf("http://a.shop.example/")),
       hashOf("shop.example"), 0},
      {nodeOf(URLDB_NODE_HAS_HASH_ON_POSITION, P, 1, 2, keyOf("http://a.test/x/y/z")), hashOf("x/y"), 0},
      {nodeOf(URLDB_NODE_PART_PREFIX, P, 1, 5, keyOf("http://a.test/admin/y")), hashOf("admin"), 0},
      {nodeOf(URLDB_NODE_PART_SUFFIX, P, -1, 4, keyOf("http://a.test/a/file.html")), hashOf("html"), 0},
      {nodeOf(URLDB_NODE_PART_SUBSTRING, Q, 1, 3, substring("id=")), hashOf("id="), 0},
      {nodeOf(URLDB_NODE_PART_COUNT_IS, P, 0, 0, keyOf("http://a.test/a/b/c")), 0, 3},
      {nodeOf(URLDB_NODE_PART_HAS_LENGTH, H, -1, 0, keyOf("http://a.shop.example/")), 0, 7},
      {nodeOf(URLDB_NODE_EXISTS, URLDB_PART_USERNAME, 0, 0, keyOf("http://a.test/")), 0, 0},
      {nodeOf(URLDB_NODE_EXISTS, URLDB_PART_USERNAME, 0, 0, keyOf("http://me@a.test/")), 0, 1},
  };
  for (const Case& c : cases) {
    const NodeRecord n = demoNodeRecord(c.node);
    ASSERT_EQ(n.entries.size(), 1u);
    EXPECT_EQ(n.entries[0].hash, c.hash) << c.node.entries[0].key.sampleUrl;
    EXPECT_EQ(n.entries[0].lowercased, 0);
    EXPECT_EQ(n.entries[0].keyByte, c.keyByte) << c.node.entries[0].key.sampleUrl;
  }
}

TEST(DemoRules, SamplesThatGiveNoKeyAreRefusedByName) {
  // In order: no URL at all, a URL without a fragment, 9 characters wanted from the 5 of "short",
  // three labels wanted from the two of "a.test", and a substring node given a sample URL instead
  // of a text.
  const DemoNode bad[] = {
      nodeOf(URLDB_NODE_IS_HASH, URLDB_PART_HOSTNAME, 0, 0, keyOf("not a url")),
      nodeOf(URLDB_NODE_IS_HASH, URLDB_PART_FRAGMENT, 0, 0, keyOf("http://a.test/")),
      nodeOf(URLDB_NODE_PART_PREFIX, URLDB_PART_PATH, 1, 9, keyOf("http://a.test/short")),
      nodeOf(URLDB_NODE_HAS_HASH_ON_POSITION, URLDB_PART_HOSTNAME, -1, 3, keyOf("http://a.test/")),
      nodeOf(URLDB_NODE_PART_SUBSTRING, URLDB_PART_PATH, 1, 3, keyOf("http://a.test/abc")),
  };
  for (const DemoNode& node : bad) {
    try {
      // Only the exception matters, so the result is dropped. A sample that is accepted records a
      // failure without ending the loop, and the rest are still tried.
      demoNodeRecord(node);
      ADD_FAILURE() << "accepted " << node.entries[0].key.sampleUrl;
    } catch (const std::invalid_argument& e) {
      // The message must quote the sample, so that someone editing the rules can find the one at
      // fault.
      EXPECT_NE(std::string(e.what()).find(node.entries[0].key.sampleUrl), std::string::npos)
          << e.what();
    }
  }
  // A text key where the condition computes no hash.
  EXPECT_THROW(demoNodeRecord(nodeOf(URLDB_NODE_PART_COUNT_IS, URLDB_PART_PATH, 0, 0, substring("x"))),
               std::invalid_argument);
}

TEST(DemoRules, EveryRuleHasDistinctIdsAboveTheBulkAndSomethingToTest) {
  const DemoRuleSet set = demoRuleSet();
  std::set<uint32_t> ids;
  for (const DemoRule& r : set.rules) {
    // insert reports false in second when the id was already there, which is how a duplicate
    // shows.
    EXPECT_TRUE(ids.insert(r.ruleId).second) << r.ruleId;
    EXPECT_GE(r.ruleId, 90000u);
    EXPECT_TRUE(r.tag == 3 || r.tag == 4) << r.ruleId;
    EXPECT_FALSE(r.hits.empty());
    EXPECT_FALSE(r.misses.empty());
  }
  EXPECT_FALSE(set.roots.empty());
}

}  // namespace
}  // namespace urldb::dbtools
