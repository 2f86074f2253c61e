// The module carries the generated default database: every parsed kind
// loads from its embedded sections with the listed versions, and `urldb
// stats` reports the figures measured from those bytes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dbtools/container.h"
#include "dbtools/default_database.h"
#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"
#include "tests/cli_run.h"
#include "test_files.h"

namespace urldb {
namespace {

using testing::readFileBytes;
using testing::TempFile;

// Compares the embedded bytes with a container generated during the test, so a module built from
// an outdated or different database fails here. The host is not started, because the container can
// be read without the module running.
TEST(DefaultDatabaseInModule, IsTheGeneratedContainer) {
  hosting::ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  ASSERT_TRUE(host.hasContainer());
  const auto image = host.containerBytes();
  EXPECT_TRUE(std::ranges::equal(image, dbtools::generateDefaultContainer()));
}

// Takes each parsed kind through load, acquire, release and unload before the next one, so a
// kind's versions are checked with no other kind loaded. The descriptor's own version is set
// before acquire, which then fills in the rest.
TEST(DefaultDatabaseInModule, EveryParsedKindLoadsWithItsVersions) {
  struct Case {
    int32_t kind;
    uint32_t formatVersion;
    uint32_t dataVersion;
  };
  const Case cases[] = {{0, 4, 2377}, {1, 1, 8426}, {2, 1, 8426},
                        {3, 1, 2539}, {4, 1, 5067}, {5, 2, 418}};
  hosting::ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  ASSERT_EQ(host.start(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(host.load(c.kind), 0u);
    ViewDescriptor d{};
    d.descriptorVersion = 3;
    ASSERT_EQ(host.acquire(c.kind, &d), 0u);
    EXPECT_EQ(d.formatVersion, c.formatVersion);
    EXPECT_EQ(d.dataVersion, c.dataVersion);
    EXPECT_EQ(d.loaded, 1u);
    // Only kind 5 publishes a RuleDatabase, so the cast of the data pointer is valid inside this
    // branch alone.
    if (c.kind == 5) {
      const auto& db = *static_cast<const RuleDatabase*>(d.dataPointer);
      EXPECT_EQ(db.rootCount, 36u);
      EXPECT_EQ(db.recordCount, 567u);
      EXPECT_EQ(db.recordSet.count, 567u);
      EXPECT_EQ(db.keySet.count, 0u);
      // A root slot left null would go unnoticed by the counts above, and code that walks the
      // roots dereferences them directly.
      for (uint32_t i = 0; i < db.rootCount; ++i) EXPECT_NE(db.roots[i], nullptr) << i;
    }
    EXPECT_EQ(host.release(&d), 0u);
    EXPECT_EQ(host.unload(c.kind), 0u);
  }
  EXPECT_EQ(host.stop(), 0u);
  // Stopping also gives back the registry, the one allocation that remains while the module runs
  // with everything unloaded, so the count must reach zero rather than one.
  EXPECT_EQ(host.liveAllocations(), 0u);
}

// The generator stores every node's entries in the order the module writes
// them back, so writing the loaded roots reproduces the section's root
// records byte for byte.
TEST(DefaultDatabaseInModule, WritingTheLoadedRootsReproducesTheSection) {
  hosting::ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  ASSERT_EQ(host.start(), 0u);
  ASSERT_EQ(host.load(5), 0u);
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  ASSERT_EQ(host.acquire(5, &d), 0u);
  const auto& db = *static_cast<const RuleDatabase*>(d.dataPointer);
  ByteWriter writer{};
  // All roots go into one writer in index order, because the section stores their records one
  // after another in that order.
  for (uint32_t i = 0; i < db.rootCount; ++i) {
    const RuleNode* root = db.roots[i];
    ASSERT_EQ(root->ops->write(root, &writer), 0) << "root " << i;
  }
  const auto section = host.section(7);
  // The root records start behind 17 bytes, five bytes per record and one more byte. With 567
  // records that is 17 + 2835 + 1 = 2853, leaving 752806 bytes of a section of 755659.
  const size_t rootsBegin = 17 + 5 * size_t(db.recordCount) + 1;
  // The sizes must agree before the comparison below, which takes its length from the section and
  // would read past the written bytes if they were fewer.
  ASSERT_EQ(writer.used, section.size() - rootsBegin);
  EXPECT_TRUE(std::equal(section.begin() + long(rootsBegin), section.end(),
                         static_cast<const uint8_t*>(writer.data)));
  // The writer's buffer is host memory, so it goes back through the host's service function and
  // not through free or delete.
  hosting::ModuleHost::hostServiceFunction()(URLDB_HOST_FREE, writer.data);
  EXPECT_EQ(host.release(&d), 0u);
  EXPECT_EQ(host.unload(5), 0u);
  EXPECT_EQ(host.stop(), 0u);
}

using testing::CliRun;

// Passes the arguments as one string that is split at spaces; the "a b" case further down depends
// on this to arrive as two arguments.
CliRun runStats(const std::string& arguments) { return testing::runCliApart("stats " + arguments); }

TEST(StatsCommand, ReportsTheEmbeddedDatabase) {
  const CliRun r = runStats(std::string("--module ") + URLDB_MODULE_PATH);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each line begins with the section id it describes. The newline at the end of the expected text
  // keeps a longer number with the same leading digits from matching.
  for (const char* line : {"1 entryCount 38197\n", "3 records 199518\n", "4 firstDigest 03 1A 38 15\n",
                           "6 firstDigest 00 95 A2 1F\n", "7 nodes 26020\n", "7 rootsEnd 755659\n",
                           "8 beginsDRS_ yes\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
}

// A container compiled over a base whose sections are empty: those are
// absent, not unreadable, and each shows its size line alone.
TEST(StatsCommand, ShowsEmptySectionsByTheirSizeAlone) {
  auto payloads = std::array<std::vector<uint8_t>, 8>{};
  TempFile allEmpty("stats-all-empty.container", dbtools::packContainer(payloads));
  // Payloads are indexed from zero and section ids from one, so index 6 is section 7.
  payloads[6] = dbtools::generateDefaultSection(7);
  TempFile rulesOnly("stats-rules-only.container", dbtools::packContainer(payloads));
  for (const TempFile* file : {&allEmpty, &rulesOnly}) {
    const CliRun r = runStats(file->path());
    EXPECT_EQ(r.exitCode, 0) << file->path();
    EXPECT_EQ(r.err, "") << file->path();
    std::string empties;
    for (const char* id : {"1", "2", "3", "4", "5", "6", "8"}) empties += std::string(id) + " size 0\n";
    std::string others;  // every line but those of section 7
    // Walks the output line by line and keeps the lines that do not belong to section 7. A last
    // line without a newline ends at the end of the text, and stepping one past it ends the loop.
    for (size_t at = 0, end; at < r.out.size(); at = end + 1) {
      end = r.out.find('\n', at);
      if (end == std::string::npos) end = r.out.size();
      if (r.out.compare(at, 2, "7 ") != 0) others += r.out.substr(at, end - at + 1);
    }
    EXPECT_EQ(others, empties) << file->path();
  }
  EXPECT_NE(runStats(allEmpty.path()).out.find("7 size 0\n"), std::string::npos);
  EXPECT_NE(runStats(rulesOnly.path()).out.find("7 nodes 26020\n"), std::string::npos);
}

TEST(StatsCommand, RefusesWhatItCannotRead) {
  auto payloads = std::array<std::vector<uint8_t>, 8>{};
  for (uint32_t i = 0; i < 8; ++i) payloads[i] = dbtools::generateDefaultSection(i + 1);
  // The shortening happens before packing, so the container's checksums match the shortened
  // payload and the error can come only from reading section 7 itself.
  payloads[6].resize(payloads[6].size() - 1);  // the last root record loses its last byte
  TempFile truncatedRoots("stats-truncated.container", dbtools::packContainer(payloads));
  std::vector<uint8_t> damaged = readFileBytes(truncatedRoots.path());
  // Payloads begin at byte 220, so byte 300 lies in section 1. Its checksum no longer matches, and
  // the file is refused as a container, with its path in the message, before the shortened section
  // 7 is reached.
  damaged[300] ^= 0xFF;
  TempFile badCrc("stats-damaged.container", damaged);

  struct Case {
    std::string arguments;
    int exitCode;
    std::string error;
  };
  // Exit code 1 stands for data that cannot be opened or read, 2 for a wrong command line.
  const Case cases[] = {
      {truncatedRoots.path(), 1, "urldb: stats: section 7: section ends inside"},
      {badCrc.path(), 1, "urldb: stats: " + badCrc.path() + ": "},
      {"/nonexistent/urldb.container", 1, "urldb: stats: cannot open '/nonexistent/urldb.container'"},
      {"a b", 2, "urldb: stats: unexpected argument 'b'"},
      {"--bogus", 2, "urldb: stats: unknown option '--bogus' (usage: urldb stats "},
  };
  for (const Case& c : cases) {
    const CliRun r = runStats(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments;
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << c.arguments << ": " << r.err;
    // Exactly one newline means one message, with no further errors after the first.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace urldb
