// Tags of a million rules: a section built with tag ranges, loaded by the
// module, and the SDK's match driver giving every hit its tag; beside it the
// exact scheme, and the module's own write of a built section.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/match_driver.h"
#include "client/rule_tree_output.h"
#include "client/tag_table.h"
#include "dbtools/rule_record_reader.h"
#include "hashing/crc64.h"
#include "rules/compiler.h"
#include "rules/rule_section.h"
#include "started_module.h"
#include "urldb/tag_ranges.h"

namespace urldb {
namespace {

using dbtools::NodeRecord;
using rules::RuleTag;

class TagRanges : public testing::StartedModule {
 protected:
  void loadSection(std::vector<uint8_t> bytes) {
    section = std::move(bytes);
    host.setSection(7, section);
    ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
    descriptor = ViewDescriptor{};
    descriptor.descriptorVersion = 3;
    ASSERT_EQ(host.acquire(URLDB_KIND_RULES, &descriptor), 0u);
  }
  void TearDown() override {
    host.release(&descriptor);
    host.unload(URLDB_KIND_RULES);
    StartedModule::TearDown();
  }
  const RuleDatabase& db() const { return *static_cast<const RuleDatabase*>(descriptor.dataPointer); }
  std::vector<client::RuleHit> matchAll(const char* url) {
    client::DecomposedUrl d;
    EXPECT_TRUE(client::decomposeUrl(url, d));
    std::vector<client::RuleHit> hits, tabled;
    client::matchUrl(db(), d, hosting::ModuleHost::hostServiceFunction(), hits);
    // The driver that reads tags from a TagTable gives the same hits.
    client::matchUrl(db(), client::TagTable(db()), d, hosting::ModuleHost::hostServiceFunction(), tabled);
    EXPECT_TRUE(hits == tabled) << url;
    return hits;
  }

  std::vector<uint8_t> section;
  ViewDescriptor descriptor{};
};

// An IsHash root on the hostname with one entry per host name.
NodeRecord hostRoot(const std::vector<std::pair<const char*, std::vector<uint32_t>>>& hosts) {
  NodeRecord n{.type = URLDB_NODE_IS_HASH, .part = URLDB_PART_HOSTNAME};
  for (const auto& [name, ids] : hosts) n.entries.push_back({.ids = ids, .hash = crc64(name, std::strlen(name), false)});
  return n;
}

TEST_F(TagRanges, AMillionRulesEachGetTheirTag) {
  // Ids 10 to 1,000,009; tags by block: 10..299,999 tag 4, then tag 3,
  // then from 700,000 tag 1. One entry carries every id, in a scrambled
  // order; a second carries one id below the first range.
  constexpr uint32_t kFirst = 10, kCount = 1000000;
  auto tagFor = [](uint32_t id) -> uint8_t { return id < 300000 ? 4 : id < 700000 ? 3 : 1; };
  std::vector<uint32_t> ids;
  std::vector<RuleTag> tags;
  for (uint32_t i = 0; i < kCount; ++i) {
    const uint32_t id = kFirst + uint32_t((uint64_t(i) * 7919) % kCount);
    ids.push_back(id);
    tags.push_back({id, tagFor(id)});
  }
  const auto built = rules::buildRuleSection({hostRoot({{"many.test", ids}, {"few.test", {3}}})}, tags);
  const rules::TagRecords records = rules::tagRecords(tags);
  ASSERT_TRUE(records.ranges);
  ASSERT_EQ(records.records.size(), 3u);
  loadSection(built);
  EXPECT_EQ(db().recordSet.count, 3u);
  EXPECT_TRUE(client::hasTagRanges(db()));

  const std::vector<client::RuleHit> hits = matchAll("http://many.test/");
  ASSERT_EQ(hits.size(), kCount);
  for (size_t i = 0; i < hits.size(); ++i) {
    ASSERT_EQ(hits[i].id, ids[i]);
    ASSERT_EQ(hits[i].tag, tagFor(ids[i])) << "rule " << ids[i];
  }
  // Below the first range an id has no tag; above the last it keeps the
  // last range's.
  EXPECT_EQ(matchAll("http://few.test/"), (std::vector<client::RuleHit>{{3, -1}}));
  EXPECT_EQ(client::tagOf(db(), 0xFFFFFFFFu), 1);
  EXPECT_EQ(client::tagOf(db(), kFirst - 1), std::nullopt);
  const client::TagTable table(db());
  EXPECT_TRUE(table.ranges());
  const bool ranges = client::hasTagRanges(db());
  for (uint32_t id : {0u, kFirst - 1, kFirst, 299999u, 300000u, 699999u, 700000u, 0xFFFFFFFFu}) {
    const std::optional<uint8_t> expected = client::tagOf(db(), id, ranges);
    EXPECT_EQ(table.tagOf(id), expected ? int16_t(*expected) : int16_t(-1)) << id;
  }
}

TEST_F(TagRanges, RulesFilesPastTheRecordTableGetRanges) {
  // 70,000 host rules in the rule language, tags in blocks of 10,000: more
  // ids than records, so the compiler writes seven ranges.
  std::string source;
  for (uint32_t i = 0; i < 70000; ++i) {
    source += "host is \"h" + std::to_string(i) + ".test\" => " + std::to_string(100 + i) + " tag " +
              std::to_string(1 + i / 10000) + "\n";
  }
  rules::RuleCompiler compiler;
  rules::CompiledRules compiled;
  ASSERT_TRUE(compiler.compileText("many.rules", source, compiled)) << compiler.diagnostics().format();
  ASSERT_TRUE(compiled.records.ranges);
  EXPECT_EQ(compiled.records.records.size(), 7u);
  loadSection(rules::buildRuleSection(std::move(compiled.roots), compiled.records, compiled.header));
  for (uint32_t i : {0u, 9999u, 10000u, 45678u, 69999u}) {
    const std::string url = "http://h" + std::to_string(i) + ".test/";
    EXPECT_EQ(matchAll(url.c_str()), (std::vector<client::RuleHit>{{100 + i, int16_t(1 + i / 10000)}})) << url;
  }
}

TEST_F(TagRanges, WithoutTheMarkerRecordsAreExact) {
  const std::vector<RuleTag> tags = {{5, 4}, {9, 3}};
  loadSection(rules::buildRuleSection({hostRoot({{"a.test", {5, 6, 9}}})}, tags));
  EXPECT_FALSE(client::hasTagRanges(db()));
  EXPECT_EQ(matchAll("http://a.test/"), (std::vector<client::RuleHit>{{5, 4}, {6, -1}, {9, 3}}));
}

TEST_F(TagRanges, ATagTableAnswersAsTheRecordSet) {
  // Exact records with small ids (read into a table by id) and with an id
  // past that table's reach (searched), each beside ids without a record.
  struct Case {
    const char* name;
    std::vector<RuleTag> tags;
    std::vector<uint32_t> probes;
  };
  const Case cases[] = {
      {"small ids", {{5, 4}, {9, 3}}, {0, 4, 5, 6, 9, 10, 0xFFFFFFFFu}},
      {"large id", {{5, 4}, {9, 3}, {3000000, 1}}, {0, 5, 6, 9, 2999999, 3000000, 3000001, 0xFFFFFFFFu}},
  };
  for (const Case& c : cases) {
    if (&c != cases) {  // TearDown releases the last one
      host.release(&descriptor);
      host.unload(URLDB_KIND_RULES);
    }
    loadSection(rules::buildRuleSection({hostRoot({{"a.test", {5}}})}, c.tags));
    const client::TagTable table(db());
    EXPECT_FALSE(table.ranges()) << c.name;
    const bool ranges = client::hasTagRanges(db());
    for (uint32_t id : c.probes) {
      const std::optional<uint8_t> expected = client::tagOf(db(), id, ranges);
      EXPECT_EQ(table.tagOf(id), expected ? int16_t(*expected) : int16_t(-1)) << c.name << " id " << id;
    }
  }
}

TEST_F(TagRanges, TheModuleWritesABuiltSectionBackByteForByte) {
  NodeRecord root = hostRoot({{"a.test", {1}}, {"b.test", {2}}, {"c.test", {3}}, {"d.test", {}}, {"e.test", {1, 1}}});
  NodeRecord prefix{.type = URLDB_NODE_PART_PREFIX, .part = URLDB_PART_PATH, .position = 1,
                    .length = 3, .positionCount = 2};
  for (uint64_t h = 0; h < 9; ++h) prefix.entries.push_back({.ids = {uint32_t(h)}, .hash = h * 0x9E3779B97F4A7C15ull});
  root.entries[3].child = prefix;
  root.elseNode = NodeRecord{.type = URLDB_NODE_PART_COUNT_IS, .part = URLDB_PART_PATH,
                             .entries = {{.ids = {2}, .keyByte = 3}, {.ids = {}, .keyByte = 1}}};
  loadSection(rules::buildRuleSection({root, root}, std::vector<RuleTag>{{1, 4}}, {.dataVersion = 7}));
  ByteWriter writer{};
  ASSERT_EQ(client::writeRoots(db(), writer), 0);
  const std::vector<uint8_t> written = client::writtenBytes(writer);
  client::freeWriter(writer, hosting::ModuleHost::hostServiceFunction());
  const auto layout = dbtools::ruleSectionLayout(section);
  ASSERT_TRUE(layout);
  EXPECT_EQ(written, std::vector<uint8_t>(section.begin() + long(layout->rootsOffset), section.end()));
}

}  // namespace
}  // namespace urldb

namespace urldb {
namespace {

TEST_F(TagRanges, ATagTableAnswersAsTheRangesBelowAndPastItsFlatReach) {
  // Tags in two blocks of ids (more ids than a section has records, so
  // ranges), the last id below or past the ids a flat table reaches (2^21):
  // read into the table, or searched.
  for (const uint32_t first : {100u, 2090000u}) {
    if (first != 100u) {  // TearDown releases the last one
      host.release(&descriptor);
      host.unload(URLDB_KIND_RULES);
    }
    std::vector<uint32_t> ids;
    std::vector<RuleTag> tags;
    for (uint32_t id = first; id < first + 70000; ++id) {
      ids.push_back(id);
      tags.push_back({id, uint8_t(id < first + 35000 ? 4 : 1)});
    }
    const rules::TagRecords records = rules::tagRecords(tags);
    ASSERT_TRUE(records.ranges);
    loadSection(rules::buildRuleSection({hostRoot({{"a.test", ids}})}, tags));
    const client::TagTable table(db());
    EXPECT_TRUE(table.ranges());
    const bool ranges = client::hasTagRanges(db());
    for (uint32_t id : {0u, first - 1, first, first + 34999, first + 35000, first + 69999, first + 70000,
                        2097151u, 2097152u, 0xFFFFFFFFu}) {
      const std::optional<uint8_t> expected = client::tagOf(db(), id, ranges);
      EXPECT_EQ(table.tagOf(id), expected ? int16_t(*expected) : int16_t(-1)) << "first " << first << " id " << id;
    }
  }
}

}  // namespace
}  // namespace urldb
