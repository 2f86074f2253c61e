#include "ruletree/rule_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dbtools/default_database.h"
#include "host/host_services.h"
#include "ruletree/ordered_set.h"
#include "tests/support/rule_records.h"
#include "tests/unit/heap_host.h"

namespace {

using namespace urldb::testdata;

class RuleDatabaseParser : public ::testing::Test {
 protected:
  // Parses into a fresh host-allocated database; the test destroys it.
  // With failing n, the parser's own allocation request n fails.
  int32_t parse(const Bytes& b, RuleDatabase** out = nullptr, uint64_t failing = 0) {
    auto* db = static_cast<RuleDatabase*>(urldb::host::allocateZeroed(sizeof(RuleDatabase)));
    if (failing != 0) host.failAllocation(failing);
    const int32_t r = urldb::parseRuleDatabase(db, b.empty() ? nullptr : b.data(), b.size());
    host.clearFailure();
    if (out != nullptr) {
      *out = db;
    } else {
      urldb::destroyRuleDatabase(db);
    }
    return r;
  }
  void TearDown() override { EXPECT_EQ(host.liveAllocations(), 0u); }
  urldb::unit::HeapHost host;
};

Bytes magic() { return {'U', 'R', 'S', 'Y', 'S', 'R', 'L', 'D', 'B'}; }
Bytes cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(n)); }

const Bytes kRoot = node(1, 3, {}, {entry({7}, byteKey(0))});

TEST_F(RuleDatabaseParser, GivesEachFailureItsCode) {
  const Bytes good = section(2, 418, {11, 12}, {{7, 4}, {8, 3}}, {kRoot, kRoot});
  Bytes otherMagic = good;
  otherMagic[8] = 'C';
  Bytes version0 = good, version3 = good;
  version0[9] = 0;
  version3[9] = 3;
  Bytes badRoot = good;
  badRoot[good.size() - kRoot.size()] = 9;  // second root: type 9
  struct Case {
    std::string name;
    Bytes bytes;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"no bytes", {}, -1},
      {"8 bytes", cut(magic(), 8), -2},
      {"other magic", cut(otherMagic, 9), -3},
      {"magic only", magic(), -4},
      {"one version byte", cut(good, 10), -4},
      {"version 0", version0, -5},
      {"version 3", version3, -5},
      {"no dataVersion", cut(good, 12), -7},
      {"no keyCount", cut(good, 14), -8},
      {"no recordCount", cut(good, 16), -9},
      {"inside key table", cut(good, 17 + 8 + 7), -10},
      {"no ruleId", cut(good, 33 + 5 + 3), -13},
      {"no tag", cut(good, 33 + 5 + 4), -14},
      {"no rootCount", cut(good, 33 + 10), -16},
      {"truncated root", cut(good, good.size() - 1), -18},
      {"bad root type", badRoot, -18},
      {"good", good, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.bytes), c.code) << c.name;
  EXPECT_EQ(parse(cut(magic(), 0)), -1);  // an empty buffer is no bytes
}

TEST_F(RuleDatabaseParser, FailsWhenMemoryRunsOutWithItsCode) {
  // Allocation order: two keys, two records, the root array, then the node
  // (one block with its entries set and its one entry with the entry's
  // ids), and nothing more: with request 7 failing the parse succeeds.
  const Bytes good = section(1, 5, {11, 12}, {{7, 4}, {8, 3}}, {kRoot});
  struct Case {
    uint64_t failing;
    int32_t code;
  };
  for (Case c : {Case{1, -11}, Case{2, -11}, Case{3, -15}, Case{4, -15}, Case{5, -17}, Case{6, -18},
                 Case{7, 0}}) {
    EXPECT_EQ(parse(good, nullptr, c.failing), c.code) << "failing request " << c.failing;
  }
}

// The host promises a block of the size asked for and no more alignment
// than its pointers need: the whole default database loads, and unloads to
// nothing, on blocks that sit 8 bytes past a 16-byte boundary.
TEST_F(RuleDatabaseParser, LoadsOnBlocksAlignedAtEightOnly) {
  const Bytes section = urldb::dbtools::generateDefaultSection(7);
  host.placeBlocksAtEight(true);
  RuleDatabase* db = nullptr;
  ASSERT_EQ(parse(section, &db), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(db) % 16, 8u);
  EXPECT_GT(db->rootCount, 0u);
  urldb::destroyRuleDatabase(db);
}

TEST_F(RuleDatabaseParser, FillsHeaderSetsAndRoots) {
  const Bytes b = section(2, 418, {30, 10, 30, 20}, {{9, 4}, {3, 3}, {9, 1}, {5, 4}},
                          {kRoot, node(2, 2, {}, {})});
  RuleDatabase* db = nullptr;
  Bytes trailing = b;
  trailing.insert(trailing.end(), {1, 2, 3, 4});
  ASSERT_EQ(parse(trailing, &db), 0);
  EXPECT_EQ(db->formatVersion, 2);
  EXPECT_EQ(db->dataVersion, 418);
  EXPECT_EQ(db->keyCount, 4);
  EXPECT_EQ(db->recordCount, 4);
  EXPECT_EQ(db->keySet.count, 3u);     // distinct keys
  EXPECT_EQ(db->recordSet.count, 3u);  // distinct ruleIds
  RuleRecord probe{};
  probe.ruleId = 9;
  auto* nine = reinterpret_cast<const RuleRecord*>(
      urldb::ordered_set::find(&db->recordSet, &probe.header, urldb::compareRuleRecords));
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(nine->tag, 4);  // the first record of an id stays
  ASSERT_EQ(db->rootCount, 2);
  EXPECT_EQ(db->roots[0]->type, URLDB_NODE_EXISTS);
  EXPECT_EQ(db->roots[1]->type, URLDB_NODE_IS_HASH);
  urldb::destroyRuleDatabase(db);
}

TEST_F(RuleDatabaseParser, StopsEarlyWithoutRecordsOrRoots) {
  RuleDatabase* db = nullptr;
  // recordCount 0: success at once, even with a rootCount and roots after.
  ASSERT_EQ(parse(section(2, 1, {5}, {}, {kRoot}), &db), 0);
  EXPECT_EQ(db->keySet.count, 1u);
  EXPECT_EQ(db->roots, nullptr);
  EXPECT_EQ(db->rootCount, 0);
  urldb::destroyRuleDatabase(db);
  ASSERT_EQ(parse(section(2, 1, {}, {{1, 4}}, {}), &db), 0);
  EXPECT_EQ(db->roots, nullptr);
  EXPECT_EQ(db->rootCount, 0);
  urldb::destroyRuleDatabase(db);
}

TEST_F(RuleDatabaseParser, TruncatedThirdOfFiveRootsKeepsTheFirstTwoForRelease) {
  const Bytes root = node(4, 3, {1}, {entry({1, 2}, byteKey(3), kRoot)});
  Bytes b = section(2, 1, {}, {{1, 4}}, {root, root, root, root, root});
  const size_t thirdStart = b.size() - 3 * root.size();
  b.resize(thirdStart + root.size() / 2);  // the section ends inside the third
  RuleDatabase* db = nullptr;
  ASSERT_EQ(parse(b, &db), -18);
  ASSERT_EQ(db->rootCount, 5);
  EXPECT_NE(db->roots[0], nullptr);
  EXPECT_NE(db->roots[1], nullptr);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(db->roots[i], nullptr) << i;
  urldb::destroyRuleDatabase(db);  // TearDown: nothing left
}

TEST_F(RuleDatabaseParser, MutatedSectionsGiveACodeAndHoldNothing) {
  TreeGenerator gen(21);
  std::vector<Record> records;
  for (uint32_t i = 0; i < 20; ++i) records.push_back({i, uint8_t(i % 5)});
  const Bytes good = section(2, 7, {1, 2, 3}, records, gen.roots(120, 4, 6));
  ASSERT_EQ(parse(good), 0);
  std::mt19937_64 random(99);
  const std::vector<int32_t> codes = {0, -1, -2, -3, -4, -5, -7, -8, -9, -10, -11, -13, -14, -15, -16, -17, -18};
  for (int round = 0; round < 3000; ++round) {
    Bytes b = good;
    const int flips = 1 + int(random() % 4);
    for (int i = 0; i < flips; ++i) b[9 + random() % (b.size() - 9)] ^= uint8_t(1u << (random() % 8));
    if (random() % 3 == 0) b.resize(random() % b.size());
    const int32_t r = parse(b);
    ASSERT_NE(std::find(codes.begin(), codes.end(), r), codes.end()) << "result " << r;
    ASSERT_EQ(host.liveAllocations(), 0u) << "round " << round;
  }
}

}  // namespace
