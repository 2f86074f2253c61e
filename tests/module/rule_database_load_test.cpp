/*
 * Loads rule sections through the module inside a test host and checks that loads, successful or
 * refused, give back what they took. Bytes built by a test are set as section 7; the order is then
 * load, acquire, use, release, unload, after which the host's counters must be back where they
 * stood right after start. Two tests repeat a load while the host fails one allocation after
 * another. The last test calls a loaded node through its function table, in an order where later
 * calls rely on the state earlier ones left.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/rule_id_list.h"
#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"
#include "tests/support/rule_records.h"

namespace {

using namespace urldb::testdata;
using urldb::hosting::ModuleHost;

// A section of a few hundred nodes over five roots and 40 records.
Bytes fixtureSection(uint64_t* nodes = nullptr) {
  TreeGenerator gen(11);
  std::vector<Bytes> roots = gen.roots(300, 5, 8);
  std::vector<Record> records;
  // Ids run 1, 26, 51 up to 976. The six records at i = 0, 7, 14, 21, 28 and 35 get 3 as their
  // second field, the other 34 get 4.
  for (uint32_t i = 0; i < 40; ++i) records.push_back({i * 25 + 1, uint8_t(i % 7 == 0 ? 3 : 4)});
  // Read after the roots are built, so that it covers the nodes of all five.
  if (nodes != nullptr) *nodes = gen.nodes;
  // The first test reads these numbers back: format version 2, data version 418, a key set of 2,
  // 40 records and 5 roots. Change them in both places.
  return section(2, 418, {5, 6}, records, roots);
}

class RuleDatabaseLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host.start(), 0u);
    // Taken after start, so whatever the host itself holds while running is not counted against
    // the module.
    baseline = host.liveAllocations();
  }
  void TearDown() override { host.stop(); }

  // Valid only once the descriptor is released and the module unloaded: a loaded database still
  // holds its allocations and one section.
  void expectNothingHeld() {
    EXPECT_EQ(host.liveAllocations(), baseline);
    EXPECT_EQ(host.counters().sectionsOutstanding(7), 0);
    EXPECT_EQ(host.counters().badSectionReturns.load(), 0u);
  }
  // Returns null when the host refuses the acquire, and then there is nothing to release. After a
  // success the caller has to release `d` before unloading, and must not use the returned pointer
  // past that.
  const RuleDatabase* acquireDatabase(ViewDescriptor& d) {
    d = ViewDescriptor{};
    d.descriptorVersion = 3;
    if (host.acquire(URLDB_KIND_RULES, &d) != 0) return nullptr;
    return static_cast<const RuleDatabase*>(d.dataPointer);
  }

  ModuleHost host{URLDB_MODULE_PATH, urldb::testing::suiteHostMode()};
  uint64_t baseline = 0;
};

TEST_F(RuleDatabaseLoad, LoadsPublishesAndGivesEverythingBack) {
  uint64_t nodes = 0;
  const Bytes bytes = fixtureSection(&nodes);
  ASSERT_GT(nodes, 200u);
  host.setSection(7, bytes);
  ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
  // The module keeps the section for as long as the database is loaded; expectNothingHeld later
  // wants this count at 0.
  EXPECT_EQ(host.counters().sectionsOutstanding(7), 1);
  ViewDescriptor d;
  const RuleDatabase* db = acquireDatabase(d);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(d.formatVersion, 2u);
  EXPECT_EQ(d.dataVersion, 418u);
  EXPECT_EQ(d.loaded, 1u);
  EXPECT_EQ(d.rawSize, 0u);
  EXPECT_EQ(db->rootCount, 5);
  EXPECT_EQ(db->keySet.count, 2u);
  EXPECT_EQ(db->recordSet.count, 40u);
  for (int i = 0; i < db->rootCount; ++i) EXPECT_EQ(db->roots[i]->ops->status(db->roots[i]), 0);
  EXPECT_EQ(host.release(&d), 0u);
  EXPECT_EQ(host.unload(URLDB_KIND_RULES), 0u);
  expectNothingHeld();
}

TEST_F(RuleDatabaseLoad, RefusedSectionsLeaveNothingHeld) {
  const Bytes root = node(4, 3, {1}, {entry({1, 2}, byteKey(3), node(1, 3, {}, {entry({7}, byteKey(0))}))});
  Bytes truncated = section(2, 1, {}, {{1, 4}}, {root, root, root, root, root});
  // Cuts two and a half roots off the end. Of the five roots two stay whole and the third breaks
  // off in its middle, so the load fails with finished roots already built that it has to release.
  truncated.resize(truncated.size() - 2 * root.size() - root.size() / 2);
  Bytes badMagic = section(2, 1, {}, {{1, 4}}, {root});
  badMagic[0] = 'X';
  for (const Bytes* b : {&truncated, &badMagic}) {
    host.setSection(7, *b);
    EXPECT_EQ(host.load(URLDB_KIND_RULES), 5000u);
    ViewDescriptor d;
    EXPECT_EQ(acquireDatabase(d), nullptr);
    expectNothingHeld();
  }
}

TEST_F(RuleDatabaseLoad, FailsCleanlyAtEveryAllocation) {
  URLDB_NEEDS_AUDITED_HOST();
  const Bytes bytes = fixtureSection();
  host.setSection(7, bytes);
  const uint64_t before = host.counters().allocationRequests.load();
  ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
  const uint64_t points = host.counters().allocationRequests.load() - before;
  ASSERT_EQ(host.unload(URLDB_KIND_RULES), 0u);
  // Guards the sweep below: with few allocations it would pass while proving little.
  ASSERT_GT(points, 500u);
  for (uint64_t n = 1; n <= points; ++n) {
    // Counted from this call: n = 1 fails the load's first request and n = points its last. A load
    // that fails needs no unload, so each turn starts again from the baseline.
    host.failAllocation(n);
    const uint32_t result = host.load(URLDB_KIND_RULES);
    // Lifted before the checks, so that an assertion that ends the test does not leave the failure
    // armed for TearDown.
    host.clearAllocationFailure();
    ASSERT_EQ(result, 5000u) << "allocation " << n << " of " << points;
    ASSERT_EQ(host.liveAllocations(), baseline) << "allocation " << n;
    ASSERT_EQ(host.counters().sectionsOutstanding(7), 0) << "allocation " << n;
  }
}

// The same on nodes large enough to keep an index of their entries: the
// index's tables are allocation points like every other.
TEST_F(RuleDatabaseLoad, FailsCleanlyAtEveryAllocationOfLargeNodes) {
  std::vector<Bytes> inner, outer;
  // Multiplying by an odd constant is one-to-one in 64 bits, so the 80 keys differ. Their flags
  // alternate between 0 and 1.
  for (uint32_t i = 0; i < 80; ++i) inner.push_back(entry({i}, hashKey(i * 0x9E3779B97F4A7C15ull, i % 2)));
  const Bytes child = node(6, 3, {0x01, 0x04, 0x01}, inner);
  for (uint32_t i = 0; i < 120; ++i) {
    // The entries at i = 0, 40 and 80 carry the 80-entry child, so the load builds four large
    // nodes: the root and three children.
    outer.push_back(entry({i, i + 1}, hashKey(~i * 0xC2B2AE3D27D4EB4Full), i % 40 == 0 ? std::optional<Bytes>(child) : std::nullopt));
  }
  const Bytes bytes = section(2, 1, {}, {{1, 4}}, {node(2, 2, {}, outer)});
  host.setSection(7, bytes);
  const uint64_t before = host.counters().allocationRequests.load();
  ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
  const uint64_t points = host.counters().allocationRequests.load() - before;
  ASSERT_EQ(host.unload(URLDB_KIND_RULES), 0u);
  for (uint64_t n = 1; n <= points; ++n) {
    host.failAllocation(n);
    const uint32_t result = host.load(URLDB_KIND_RULES);
    host.clearAllocationFailure();
    ASSERT_EQ(result, 5000u) << "allocation " << n << " of " << points;
    ASSERT_EQ(host.liveAllocations(), baseline) << "allocation " << n;
    ASSERT_EQ(host.counters().sectionsOutstanding(7), 0) << "allocation " << n;
  }
}

// Every slot of a node the module read, called through the C table.
TEST_F(RuleDatabaseLoad, EverySlotIsCallableThroughTheCTable) {
  const Bytes root = node(6, 3, {0x01, 0x04, 0x02}, {entry({10, 11}, hashKey(99, 0))},
                          node(1, 3, {}, {entry({7}, byteKey(0))}));
  const Bytes bytes = section(2, 418, {}, {{7, 4}, {10, 4}, {11, 3}}, {root});
  host.setSection(7, bytes);
  ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
  ViewDescriptor d;
  const RuleDatabase* db = acquireDatabase(d);
  ASSERT_NE(db, nullptr);
  RuleNode* n = db->roots[0];
  const RuleNodeOps* ops = n->ops;
  // A node of type 6 has this layout. The bytes 01 04 02 given to the root above are its position,
  // length and positionCount.
  auto* positioned = reinterpret_cast<PositionedHashNode*>(n);
  EXPECT_EQ(positioned->position, 1);
  EXPECT_EQ(positioned->length, 4);
  EXPECT_EQ(positioned->positionCount, 2);

  EXPECT_EQ(ops->status(n), 0);                            // 1
  UrlPartsRecord parts{};
  RuleIdList result{};
  // The hits are not checked here. The list is released through the host's service function
  // whatever it holds.
  ops->match(n, "", &parts, &result);                      // 2
  urldb::client::freeRuleIdList(result, ModuleHost::hostServiceFunction());
  ByteWriter writer{};
  EXPECT_EQ(ops->write(n, &writer), 0);                    // 3
  // Equal byte for byte because each of the two nodes has one entry, which leaves no other order
  // to write them in.
  EXPECT_EQ(Bytes(writer.data, writer.data + writer.used), root);
  ModuleHost::hostServiceFunction()(URLDB_HOST_FREE, writer.data);
  HostText text{};
  ops->dump(n, &text);                                     // 4
  // Appends to the text the dump began, which is why the expected string ends in ",1,4,2" with no
  // newline.
  ops->describeParams(n, &text);                           // 5
  ASSERT_NE(text.data, nullptr);
  EXPECT_EQ(std::string(text.data, text.size),
            "PartPrefix (Path,1,4,2) [99,0] 10,11\nPartPrefix (Path,1,4,2) N \n"
            "Exists (Path) 0 7\nExists (Path) N X\n,1,4,2");
  ModuleHost::hostServiceFunction()(URLDB_HOST_FREE, text.data);
  // The position is a signed byte, so 0xFE reads as -2. The call overwrites the node's parameters
  // and moves the cursor past the three bytes.
  const uint8_t params[] = {0xFE, 0x07, 0x03};
  uint64_t cursor = 0;
  EXPECT_EQ(ops->readParams(n, params, sizeof params, &cursor), 0);  // 6
  EXPECT_EQ(cursor, 3u);
  EXPECT_EQ(positioned->position, -2);
  EXPECT_EQ(positioned->length, 7);
  EXPECT_EQ(positioned->positionCount, 3);
  // Eight bytes of hash, then the flag byte. It differs from the loaded key 99, so the entry count
  // goes from 1 to 2.
  const uint8_t key[9] = {5, 0, 0, 0, 0, 0, 0, 0, 1};
  cursor = 0;
  EXPECT_EQ(ops->addEntry(n, key, sizeof key, &cursor, nullptr, nullptr), 0);  // 7
  EXPECT_EQ(cursor, 9u);
  EXPECT_EQ(n->entries->count, 2u);
  cursor = 100;
  // Moves the cursor by the size of a key without reading one: 100 + 9 = 109.
  ops->skipKey(n, &cursor);                                // 8
  EXPECT_EQ(cursor, 109u);
  RuleNode* elseNode = n->elseNode;
  // The node has to notice that it already owns this subtree. Releasing the old one first would
  // leave elseNode pointing at freed memory, which the clear below would release again.
  ops->setElse(n, elseNode);                               // 9: the same subtree again
  EXPECT_EQ(n->elseNode, elseNode);
  ops->clear(n);                                           // 10
  EXPECT_EQ(n->entries->count, 0u);
  EXPECT_EQ(n->elseNode, nullptr);
  ops->destroy(n, 0);                                      // 0: keeps the node's own memory
  // Readable only because destroy was told to keep the node's memory; -1 marks the node as
  // destroyed.
  EXPECT_EQ(ops->status(n), -1);
  EXPECT_EQ(host.release(&d), 0u);
  EXPECT_EQ(host.unload(URLDB_KIND_RULES), 0u);  // releases the emptied root itself
  expectNothingHeld();
}

}  // namespace
