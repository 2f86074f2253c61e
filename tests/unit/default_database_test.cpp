// The generated default database: the same bytes on every run, every
// section readable by the container reader, and every figure measured from
// the bytes equal to its target.
#include "dbtools/default_database.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "dbtools/container.h"
#include "dbtools/default_rule_database.h"
#include "dbtools/rule_database_decoder.h"
#include "dbtools/entry_order.h"
#include "dbtools/section_stats.h"
#include "hashing/crc32.h"
#include "rules/demonstration_rules.h"

namespace urldb::dbtools {
namespace {

// Builds the whole container on first use and shares those bytes, read-only, between the tests
// that inspect it; the others call the generator of one section or of the rule trees. The checks
// go from coarse to fine: equal bytes from two runs, a checksum for each section but the seventh,
// the figures measureSection finds in each payload, then section 7 decoded and encoded back, and
// last the rule trees held against the demonstration rules. No test changes the shared vector, so
// each can run alone or in another order.
const std::vector<uint8_t>& container() {
  static const std::vector<uint8_t> bytes = generateDefaultContainer();
  return bytes;
}

// The shared container is one run and the direct call the other, both in one process, so state
// that the generator carried over from one call to the next would show here as a difference.
TEST(DefaultDatabase, TwoRunsGiveTheSameBytes) {
  EXPECT_EQ(generateDefaultContainer(), container());
}

// The generator uses no library distribution and no platform-dependent
// arithmetic, so these checksums hold on every machine. Section 7 is left
// out: it changes whenever someone edits the demonstration rules.
TEST(DefaultDatabase, SectionsHaveTheirKnownChecksums) {
  const ContainerReadResult read = readContainer(container());
  // Stops the test here, because the payloads looked up below mean nothing after a failed read.
  ASSERT_TRUE(read.ok()) << read.error;
  // Section id to the CRC-32 of that section's payload alone. A difference names the section whose
  // generated bytes moved, and the other sections are still checked.
  const std::map<uint32_t, uint32_t> expected = {
      {1, 0x6366A9B3u}, {2, 0xDBBA8198u}, {3, 0x315F59A9u}, {4, 0x4C0A1145u},
      {5, 0x3E8C9F7Au}, {6, 0x128B5FCBu}, {8, 0x48543545u}};
  for (const auto& [id, crc] : expected) {
    const auto payload = read.payload(id);
    EXPECT_EQ(crc32(payload.data(), payload.size()), crc) << "section " << id;
  }
}

TEST(DefaultDatabase, EveryFigureMeetsItsTarget) {
  const ContainerReadResult read = readContainer(container());
  ASSERT_TRUE(read.ok()) << read.error;
  // The loop below asks for ids 1 to 8, so the count is settled first.
  ASSERT_EQ(read.sections.size(), 8u);
  // Keyed by section and name together, because names such as "size" and "dataVersion" occur in
  // several sections. A name given twice within one section would keep only its last value.
  std::map<std::pair<uint32_t, std::string>, std::string> measured;
  for (uint32_t id = 1; id <= 8; ++id) {
    for (const SectionFigure& f : measureSection(id, read.payload(id))) {
      measured[{f.sectionId, f.name}] = f.value;
    }
  }
  // Values are text because the measured figures are text: numbers, yes or no, and lists are all
  // compared as exact strings.
  struct Target {
    uint32_t section;
    const char* name;
    std::string value;
  };
  using std::to_string;
  namespace db = default_db;
  // The targets of a section depend on each other, so changing one can mean changing others.
  // Section 3: 42 + 2394216 gives the size 2394258, and 2394216 / 199518 records is 12 bytes each.
  // Section 4: 145914 digests of 4 bytes are 583656, and 16 more bytes make 583672. Section 6: the
  // eight group sizes add up to the digest count 86024. Section 7: tags 3 and 4 share the 567
  // records as 48 + 519, and 13717 entries with a child plus 13707 leaves are the 27424 entries.
  const Target targets[] = {
      {1, "size", to_string(db::kSignatureSectionSize)},
      {1, "magic", "yes"},
      {1, "headerVersion", "3"},
      {1, "formatVersion", "4"},
      {1, "dataVersion", "2377"},
      {1, "stamp", "20114"},
      {1, "entryCount", "38197"},
      {1, "distinctKeys", "28449"},
      {1, "maxEntriesPerKey", "28"},
      {1, "sortedByKeyThenOffset", "yes"},
      {1, "distinctItems", "6968"},
      {1, "offsetsInsidePayload", "yes"},
      {1, "itemNumbersGrow", "yes"},
      {1, "payloadSize", "901095"},
      {2, "size", "114"},
      {2, "magic", "yes"},
      {2, "byteOrder", "little"},
      {2, "word11", "0"},
      {2, "word13", "1"},
      {2, "formatVersion", "1"},
      {2, "dataVersion", "2539"},
      {2, "block0", "0,0"},
      {2, "block1", "0,0"},
      {2, "block2", "0,0"},
      {2, "block3", "106,8"},
      {2, "block4", "114,0"},
      {3, "size", "2394258"},
      {3, "magic", "yes"},
      {3, "byteOrder", "little"},
      {3, "formatVersion", "1"},
      {3, "dataVersion", "5067"},
      {3, "dataOffset", "42"},
      {3, "dataSize", "2394216"},
      {3, "records", "199518"},
      {3, "keysStrictlyAscending", "yes"},
      {3, "numbersDistinct", "yes"},
      {3, "minNumber", "31004"},
      {3, "maxNumber", "2247900"},
      {4, "size", "583672"},
      {4, "format", "2"},
      {4, "dataVersion", "8426"},
      {4, "hashCount", "10"},
      {4, "filterBytes", "273588"},
      {4, "digestSize", "4"},
      {4, "digestCount", "145914"},
      {4, "lengthFitsDigests", "yes"},
      {4, "firstDigest", "03 1A 38 15"},
      {5, "size", "1903552"},
      {5, "format", "2"},
      {5, "dataVersion", "8426"},
      {5, "hashCount", "10"},
      {5, "filterBytes", "892282"},
      {5, "digestSize", "4"},
      {5, "digestCount", "475884"},
      {5, "lengthFitsDigests", "yes"},
      {6, "size", "344157"},
      {6, "format", "2"},
      {6, "dataVersion", "8426"},
      {6, "reserved", to_string(0x3A03126F)},
      {6, "digestSize", "4"},
      {6, "groupCount", "8"},
      {6, "sliceSize", "15642"},
      {6, "groupSizes", "10752,10753,10753,10753,10753,10753,10753,10754"},
      {6, "groupHashCounts", "11,11,11,11,11,11,11,11"},
      {6, "groupTags", "4,14,33,53,69,80,89,96"},
      {6, "digestCount", "86024"},
      {6, "lengthFitsDigests", "yes"},
      {6, "firstDigest", "00 95 A2 1F"},
      {7, "size", "755659"},
      {7, "formatVersion", "2"},
      {7, "dataVersion", "418"},
      {7, "keyCount", "0"},
      {7, "recordCount", "567"},
      {7, "distinctRecordIds", "567"},
      {7, "recordsTag3", "48"},
      {7, "recordsTag4", "519"},
      {7, "recordTableEnd", "2852"},
      {7, "rootCount", "36"},
      {7, "nodes", "26020"},
      {7, "entries", "27424"},
      {7, "entriesWithChild", "13717"},
      {7, "leafEntries", "13707"},
      {7, "maxDepth", "12"},
      {7, "maxIdsPerEntry", "2"},
      {7, "distinctIdsUsed", "567"},
      {7, "idsUsedEqualRecordIds", "yes"},
      {7, "hashKeysLowercasedZero", "yes"},
      {7, "existsOnPathWithOneKeyZeroEntry", "yes"},
      {7, "entriesInWrittenOrder", "yes"},
      {7, "nodesExists", "on Path"},
      {7, "nodesIsHash", "on Username,Hostname,Path,Parameters,Fragment"},
      {7, "nodesPartCountIs", "on Hostname,Path,Parameters"},
      {7, "nodesPartHasLength", "on Hostname,Path,Parameters"},
      {7, "nodesHasHashOnPosition", "on Hostname,Path"},
      {7, "nodesPartPrefix", "on Hostname,Path,Parameters"},
      {7, "nodesPartSuffix", "on Hostname,Path"},
      {7, "nodesPartSubstring", "on Hostname,Path,Parameters"},
      {7, "rootsEnd", "755659"},
      {8, "size", "24"},
      {8, "beginsDRS_", "yes"},
  };
  for (const Target& t : targets) {
    const auto it = measured.find({t.section, t.name});
    // A figure that was not measured ends the test, since the lines below dereference the
    // iterator.
    ASSERT_NE(it, measured.end()) << "section " << t.section << " " << t.name;
    // Both prefixes are needed: plain "nodes" also starts that way but has an exact number as its
    // target, so it must take the other branch.
    if (std::string(t.name).rfind("nodes", 0) == 0 && t.value.rfind("on ", 0) == 0) {
      // "<count> on <parts>": every condition is used, on the parts given.
      const std::string& v = it->second;
      // Cuts after the first space, so a measured "12 on Path" is compared as "on Path". The count
      // itself is left free here and only has to be above zero.
      EXPECT_EQ(v.substr(v.find(' ') + 1), t.value) << t.name;
      // stoul reads the leading digits and stops at the space, so the same string serves without
      // being split.
      EXPECT_GT(std::stoul(v), 0u) << t.name;
    } else {
      EXPECT_EQ(it->second, t.value) << "section " << t.section << " " << t.name;
    }
  }
  // Covers the figures that have no target too: the loop above looks up listed names only and
  // would pass over an "error" figure.
  for (const auto& [key, value] : measured) EXPECT_NE(key.second, "error") << value;
}

TEST(DefaultDatabase, RuleSectionDecodesAndEncodesBackToItsBytes) {
  const std::vector<uint8_t> section = generateDefaultSection(7);
  const DecodedRuleDatabase db = decodeRuleDatabase(section);
  // Only the two versions are taken over into the header. Keys, records and roots are passed
  // separately, and comparing the whole section covers everything else the encoder writes.
  RuleDatabaseHeader header{.formatVersion = db.formatVersion, .dataVersion = db.dataVersion};
  EXPECT_EQ(encodeRuleDatabase(header, db.keys, db.records, db.roots), section);
  // The roots region is what writing the loaded roots must reproduce.
  EXPECT_EQ(section.size() - db.rootsBegin, 752806u);
}

TEST(DefaultDatabase, HoldsTheDemonstrationRulesFirst) {
  const rules::DemonstrationRules& demo = rules::demonstrationRules();
  const DefaultRuleDatabase trees = generateDefaultRuleTrees();
  // The last loop indexes the generated roots by the position of each demonstration root, so there
  // must be at least as many. Further roots may follow them.
  ASSERT_GE(trees.roots.size(), demo.roots.size());
  std::map<uint32_t, uint8_t> tags;
  for (const RuleRecordFields& r : trees.records) tags[r.ruleId] = r.tag;
  std::map<uint32_t, std::set<bool>> tested;  // rule -> hits and misses listed
  // A set of bools ends with size 2 only when the rule is named by at least one expected hit and
  // at least one expected miss; repeats of the same kind add nothing.
  for (const rules::Expectation& e : demo.expectations) {
    for (uint32_t id : e.ids) tested[id].insert(e.hits);
  }
  for (const rules::RuleTag& rule : demo.tags) {
    // Checked before the tag is read, because operator[] on the map would quietly add a missing id
    // with tag 0.
    ASSERT_TRUE(tags.count(rule.ruleId)) << rule.ruleId;
    EXPECT_EQ(tags[rule.ruleId], rule.tag) << rule.ruleId;
    // Every rule lies above the bulk, is tagged 3 or 4 and lists URLs it
    // must hit and near misses.
    EXPECT_GE(rule.ruleId, 90000u);
    EXPECT_TRUE(rule.tag == 3 || rule.tag == 4) << rule.ruleId;
    EXPECT_EQ(tested[rule.ruleId].size(), 2u) << rule.ruleId;
  }
  for (size_t i = 0; i < demo.roots.size(); ++i) {
    // Works on a copy, since settling reorders in place and the demonstration rules are shared and
    // const. The generated trees hold their entries in settled order, so the unsettled originals
    // could differ in bytes while meaning the same.
    NodeRecord settled = demo.roots[i];
    settleEntryOrder(settled);
    EXPECT_EQ(encodeNodeRecord(trees.roots[i]), encodeNodeRecord(settled)) << "root " << i;
  }
}

}  // namespace
}  // namespace urldb::dbtools
