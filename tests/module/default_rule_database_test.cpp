// Kind 5 on the default database the module embeds.
#include <gtest/gtest.h>

#include <vector>

#include "client/rule_tree_output.h"
#include "client/rule_tree_walk.h"
#include "dbtools/default_rule_database.h"
#include "dbtools/rule_record_reader.h"
#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"

namespace {

using urldb::hosting::ModuleHost;

// Adds the node and everything below it to the two totals, which the caller sets to zero once and
// passes for each root. An entry counts even when it has no child; the else node is followed apart
// from the entries and adds no entry of its own. The node itself must not be null.
void countLoaded(const RuleNode* node, uint64_t& nodes, uint64_t& entries) {
  ++nodes;
  for (const auto& e : urldb::client::entriesOf(*node)) {
    ++entries;
    if (e.child != nullptr) countLoaded(e.child, nodes, entries);
  }
  if (node->elseNode != nullptr) countLoaded(node->elseNode, nodes, entries);
}

TEST(DefaultRuleDatabase, LoadsWritesBackByteForByteAndGivesEverythingBack) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  ASSERT_EQ(host.start(), 0u);
  // Taken after start, so it includes what the running module keeps, and the check at the end sees
  // only what loading kind 5 added.
  const uint64_t baseline = host.liveAllocations();
  ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  ASSERT_EQ(host.acquire(URLDB_KIND_RULES, &d), 0u);
  EXPECT_EQ(d.formatVersion, 2u);
  EXPECT_EQ(d.dataVersion, 418u);
  const auto& db = *static_cast<const RuleDatabase*>(d.dataPointer);
  EXPECT_EQ(db.rootCount, 36);
  EXPECT_EQ(db.keySet.count, 0u);
  EXPECT_EQ(db.recordSet.count, 567u);

  // The trees are counted twice, once as generated and once as loaded, so a node lost or
  // duplicated on the way through the section shows up. The fixed totals below also catch a change
  // in the generator, which would alter both counts alike.
  urldb::dbtools::TreeCounts generated;
  for (const auto& root : urldb::dbtools::generateDefaultRuleTrees().roots) {
    const auto c = urldb::dbtools::countTree(root);
    generated.nodes += c.nodes;
    generated.entries += c.entries;
  }
  uint64_t nodes = 0, entries = 0;
  for (int i = 0; i < db.rootCount; ++i) countLoaded(db.roots[i], nodes, entries);
  EXPECT_EQ(nodes, generated.nodes);
  EXPECT_EQ(entries, generated.entries);
  EXPECT_EQ(nodes, 26020u);
  EXPECT_EQ(entries, 27424u);

  // The generator stores entries in their level order: writing all roots
  // reproduces the section's root records exactly.
  const auto section = host.section(7);
  const auto layout = urldb::dbtools::ruleSectionLayout(section);
  ASSERT_TRUE(layout.has_value());
  ByteWriter w{};
  ASSERT_EQ(urldb::client::writeRoots(db, w), 0);
  // The bytes are copied out first, because freeing the writer gives its buffer back to the host.
  const std::vector<uint8_t> written = urldb::client::writtenBytes(w);
  urldb::client::freeWriter(w, ModuleHost::hostServiceFunction());
  EXPECT_EQ(written.size(), 752806u);
  EXPECT_TRUE(written == std::vector<uint8_t>(section.begin() + long(layout->rootsOffset), section.end()));

  EXPECT_EQ(host.release(&d), 0u);
  EXPECT_EQ(host.unload(URLDB_KIND_RULES), 0u);
  // Holds only after both release and unload: the descriptor's hold ends first, then the kind
  // gives back its tree and the section.
  EXPECT_EQ(host.liveAllocations(), baseline);
  EXPECT_EQ(host.counters().sectionsOutstanding(7), 0);
  host.stop();
}

}  // namespace
