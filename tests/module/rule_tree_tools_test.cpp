// Writing and dumping loaded rule trees through the module, the SDK
// helpers over them, and the dump, write and roundtrip commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "client/rule_tree_output.h"
#include "dbtools/container.h"
#include "dbtools/fixture_database.h"
#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"
#include "tests/cli_run.h"
#include "tests/module/test_files.h"
#include "tests/support/host_text_checks.h"
#include "tests/support/rule_records.h"

namespace {

using namespace urldb::testdata;
using urldb::hosting::ModuleHost;
using urldb::testing::TempFile;

// Three roots whose nodes store 12 and 10 entries in ascending key order:
// the reader's insertions reshape those sets, so the first write lists
// them in another order.
struct Fixture {
  // The full section, the offset at which its trees begin, and the bytes of the trees alone. The
  // first rootsOffset bytes can be joined with other trees to make a new section.
  Bytes section;
  size_t rootsOffset = 0;
  Bytes roots;
};
const Fixture& fixture() {
  // Built once and shared by the tests, so it must stay unchanged.
  static const Fixture f = [] {
    std::vector<Bytes> inner, outer;
    // Byte keys 0, 3, 6 up to 33, in ascending order.
    for (uint8_t k = 0; k < 12; ++k) inner.push_back(entry({k}, byteKey(uint8_t(k * 3))));
    // Shifting by 60 leaves the low four bits of h at the top of the key. 1 to 10 fit in four
    // bits, so the keys stay distinct and ascending. The entry with h = 4 holds the 12-entry node
    // as its child.
    for (uint64_t h = 1; h <= 10; ++h)
      outer.push_back(entry({uint32_t(h)}, hashKey(h << 60, uint8_t(h & 1)),
                            h == 4 ? std::optional<Bytes>(node(3, 3, {}, inner)) : std::nullopt));
    // Five nodes in all: the first root, its child, its else node and the two other roots. Their
    // entries are 10 + 12 + 1 + 1 + 1 = 25, the totals the roundtrip command has to report.
    const std::vector<Bytes> roots = {
        node(2, 2, {}, outer, node(4, 3, {0xFF}, {entry({7}, byteKey(2))})),
        node(1, 3, {}, {entry({3}, byteKey(0))}),
        node(6, 3, {1, 4, 2}, {entry({5, 6}, hashKey(99))}),
    };
    Fixture out;
    out.section = section(2, 418, {}, {{1, 4}, {3, 4}, {7, 3}}, roots);
    for (const Bytes& r : roots) append(out.roots, r);
    // Holds because section() puts the trees last; anything written after them would make this
    // offset wrong.
    out.rootsOffset = out.section.size() - out.roots.size();
    return out;
  }();
  return f;
}

// Keeps the fixture section loaded and acquired for the whole test. A test that reloads must
// acquire into `d` again, because db() reads the database through it and TearDown releases it.
class RuleTreeTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host.start(), 0u);
    host.setSection(7, fixture().section);
    ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
    d.descriptorVersion = 3;
    ASSERT_EQ(host.acquire(URLDB_KIND_RULES, &d), 0u);
    // Taken with the database loaded and acquired, so the tests compare against the loaded state
    // and not against an empty host.
    loadedAllocations = host.liveAllocations();
  }
  void TearDown() override {
    // The descriptor goes back before the module is unloaded, and the module is unloaded before
    // the host stops.
    host.release(&d);
    host.unload(URLDB_KIND_RULES);
    host.stop();
  }
  const RuleDatabase& db() const { return *static_cast<const RuleDatabase*>(d.dataPointer); }
  // Writes all the roots and returns the bytes. They are taken out of the writer before it is
  // freed, since its buffer belongs to the host.
  Bytes writeAll() {
    ByteWriter w{};
    EXPECT_EQ(urldb::client::writeRoots(db(), w), 0);
    Bytes out = urldb::client::writtenBytes(w);
    urldb::client::freeWriter(w, ModuleHost::hostServiceFunction());
    return out;
  }

  ModuleHost host{URLDB_MODULE_PATH, urldb::testing::suiteHostMode()};
  ViewDescriptor d{};
  uint64_t loadedAllocations = 0;
};

TEST_F(RuleTreeTools, RewritesReorderedEntriesAndSettlesWithinThreeRounds) {
  const Bytes first = writeAll();
  // Same size but different bytes: entries changed places and none was lost or added.
  EXPECT_EQ(first.size(), fixture().roots.size());
  EXPECT_NE(first, fixture().roots);
  Bytes input = first;
  int rounds = 1;
  std::vector<Bytes> sections;
  // At most five sections are added, so with room for eight the vector never moves its elements,
  // and the one handed to the host stays where it is until the test ends.
  sections.reserve(8);
  for (; rounds <= 5; ++rounds) {
    // The unchanged front of the fixture section followed by the trees of the previous write.
    Bytes next(fixture().section.begin(), fixture().section.begin() + long(fixture().rootsOffset));
    append(next, input);
    sections.push_back(next);
    // The old database must be given back before the section is replaced. The acquire further down
    // then fills `d` for the new one, which writeAll reads.
    host.release(&d);
    host.unload(URLDB_KIND_RULES);
    host.setSection(7, sections.back());
    ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
    ASSERT_EQ(host.acquire(URLDB_KIND_RULES, &d), 0u);
    const Bytes output = writeAll();
    EXPECT_EQ(output.size(), input.size());
    if (output == input) break;
    input = output;
  }
  // The write before the loop counts as well. A loop that stops at rounds = 2 has made three
  // writes; one that never settles leaves rounds at 6 and fails here.
  EXPECT_LE(rounds + 1, 3) << "writes until one reproduced its input";
}

TEST_F(RuleTreeTools, DumpsThroughTheSdk) {
  HostText text{};
  ASSERT_TRUE(urldb::client::dumpRoots(db(), text, 2));
  EXPECT_EQ(urldb::client::textOf(text),
            "PartPrefix (Path,1,4,2) [99,0] 5,6\nPartPrefix (Path,1,4,2) N X\n");
  urldb::client::freeText(text, ModuleHost::hostServiceFunction());
  // The roots are numbered 0 to 2. This refused dump and the refused write below must allocate
  // nothing: neither is freed, and the allocation count is checked right after.
  EXPECT_FALSE(urldb::client::dumpRoots(db(), text, 3)) << "no root 3";
  ByteWriter w{};
  EXPECT_EQ(urldb::client::writeRoots(db(), w, 3), -1);
  EXPECT_EQ(host.liveAllocations(), loadedAllocations);
}

TEST_F(RuleTreeTools, SurvivesAllocationFailureAtEveryPointOfWriteAndDump) {
  URLDB_NEEDS_AUDITED_HOST();
  // The complete outputs are made first, as the reference the interrupted ones are compared with.
  const Bytes full = writeAll();
  HostText whole{};
  ASSERT_TRUE(urldb::client::dumpRoots(db(), whole));
  const std::string fullText = urldb::client::textOf(whole);
  urldb::client::freeText(whole, ModuleHost::hostServiceFunction());
  for (uint64_t step : {uint64_t(0), uint64_t(1)}) {  // doubling, and one byte at a time
    // Has no upper bound: once k exceeds the number of allocations a write makes, nothing fails,
    // the write returns 0 and the loop ends.
    for (uint64_t k = 1;; ++k) {
      ByteWriter w{};
      w.growthStep = step;
      host.failAllocation(k);
      const int32_t r = urldb::client::writeRoots(db(), w);
      // Lifted before the output is examined and freed, so that only the write itself sees the
      // failure.
      host.clearAllocationFailure();
      const Bytes got = urldb::client::writtenBytes(w);
      urldb::client::freeWriter(w, ModuleHost::hostServiceFunction());
      ASSERT_EQ(host.liveAllocations(), loadedAllocations);
      if (r == 0) {
        EXPECT_EQ(got, full);
        break;
      }
      EXPECT_EQ(r, -1);
      // What a failed write leaves must be a beginning of the full output, never bytes out of
      // order.
      EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin())) << "allocation " << k;
    }
  }
  for (uint64_t k = 1;; ++k) {
    HostText t{};
    host.failAllocation(k);
    const bool complete = urldb::client::dumpRoots(db(), t);
    host.clearAllocationFailure();
    EXPECT_TRUE(urldb::testing::keepsTextPromises(t, fullText)) << "allocation " << k;
    // The returned flag and the state recorded in the text have to tell the same story.
    EXPECT_EQ(complete, urldb::client::textComplete(t)) << "allocation " << k;
    const std::string got = urldb::client::textOf(t);
    urldb::client::freeText(t, ModuleHost::hostServiceFunction());
    ASSERT_EQ(host.liveAllocations(), loadedAllocations);
    if (complete) {
      EXPECT_EQ(got, fullText);
      break;
    }
  }
}

using urldb::testing::CliRun;
using urldb::testing::runCli;

TEST_F(RuleTreeTools, CommandsDumpWriteAndRoundTrip) {
  auto payloads = urldb::dbtools::fixtureSectionPayloads();
  // The payloads are indexed from 0, so index 6 is section 7.
  payloads[6] = fixture().section;
  const TempFile container("rule-tools.container", urldb::dbtools::packContainer(payloads));
  // Starts with a space because it is appended directly to the other arguments.
  const std::string with = " --container " + container.path();

  HostText text{};
  urldb::client::dumpRoots(db(), text);
  // The same database dumped in this process, so the command's output has to match it byte for
  // byte.
  const std::string expected = urldb::client::textOf(text);
  urldb::client::freeText(text, ModuleHost::hostServiceFunction());
  const CliRun dump = runCli("dump" + with);
  EXPECT_EQ(dump.exitCode, 0);
  EXPECT_EQ(dump.output, expected);

  const TempFile out("rule-tools.records", {});
  const CliRun write = runCli("write --out " + out.path() + with);
  EXPECT_EQ(write.exitCode, 0) << write.output;
  // writeAll gives the first, reordered write, so the command has to list the entries in that
  // order too, not in the fixture's.
  EXPECT_EQ(urldb::testing::readFileBytes(out.path()), writeAll());
  EXPECT_EQ(runCli("write --root 1 --out " + out.path() + with).exitCode, 0);
  // The second write replaces the file instead of adding to it. Root 1 has one entry, so its bytes
  // equal the ones it was built from.
  EXPECT_EQ(urldb::testing::readFileBytes(out.path()), node(1, 3, {}, {entry({3}, byteKey(0))}));

  const CliRun round = runCli("roundtrip" + with);
  EXPECT_EQ(round.exitCode, 0) << round.output;
  EXPECT_NE(round.output.find("3 roots, 5 nodes, 25 entries"), std::string::npos) << round.output;
  // The two are the 10-entry root and its 12-entry child; the other three nodes have one entry
  // each.
  EXPECT_NE(round.output.find("2 nodes list their entries in another order"), std::string::npos) << round.output;
  EXPECT_NE(round.output.find("rounds        3\n"), std::string::npos) << round.output;

  const CliRun dot = runCli("dump --dot --depth 1 --root 0" + with);
  EXPECT_EQ(dot.exitCode, 0);
  // Searching backwards from position 0 can match at the very start only, so this tests how the
  // output begins.
  EXPECT_EQ(dot.output.rfind("digraph rules {\n", 0), 0u) << dot.output;
  EXPECT_NE(dot.output.find("label=\"IsHash (Hostname)\""), std::string::npos);
  // The root has a child and an else node below it; at depth 1 these are cut off and a "..."
  // stands in.
  EXPECT_NE(dot.output.find("label=\"...\""), std::string::npos);
  EXPECT_NE(dot.output.find("style=dashed"), std::string::npos);

  struct Refusal {
    std::string args;
    int exitCode;
    std::string says;
  };
  // A usage error ends with the command's usage line.
  const std::string dumpUsage = " (usage: urldb dump [--root N] [--dot] [--depth D] [--container FILE] [--module PATH])\n";
  const std::string writeUsage = " (usage: urldb write --out FILE [--root N] [--container FILE] [--module PATH])\n";
  // Exit code 2 means that the arguments themselves are wrong. Code 1 means that they were
  // understood but the work could not be done, as with a root that does not exist or a directory
  // that is missing. Most of the usage errors are given without a container, since they are
  // refused before one is needed.
  const Refusal refusals[] = {
      {"dump --root 3" + with, 1, "urldb: dump: there is no root 3 (the database has 3)\n"},
      {"dump --root x", 2, "urldb: dump: --root takes a root number 0 to 254, not 'x'" + dumpUsage},
      {"dump --dot --depth 0", 2, "urldb: dump: --depth takes a number of levels from 1, not '0'" + dumpUsage},
      {"dump --depth 2", 2, "urldb: dump: --depth applies to --dot only" + dumpUsage},
      {"write", 2, "urldb: write: --out FILE is required" + writeUsage},
      {"write --out /nonexistent-dir/x" + with, 1,
       "urldb: write: /nonexistent-dir/x: cannot create a file in /nonexistent-dir: No such file or directory\n"},
      {"roundtrip --bogus", 2,
       "urldb: roundtrip: unknown option '--bogus' (usage: urldb roundtrip [--container FILE] [--module PATH])\n"},
  };
  for (const Refusal& r : refusals) {
    const CliRun run = runCli(r.args);
    EXPECT_EQ(run.exitCode, r.exitCode) << r.args;
    EXPECT_EQ(run.output, r.says) << r.args;
  }
}

#if !defined(_WIN32)
// A write that fails part way (here at the file size limit, with SIGXFSZ
// ignored) leaves the file it was to replace as it was, and nothing beside it.
TEST(WriteCommand, AFailedWriteLeavesTheFileAsItWas) {
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time apart, and a directory left by an earlier run with
  // the same id is removed first.
  const fs::path dir = fs::temp_directory_path() / ("urldb-write-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path out = dir / "trees.bin";
  { std::ofstream(out, std::ios::binary) << "the trees written before"; }
  // An ignored signal stays ignored in the program the shell starts, so exceeding the limit comes
  // back as an error from the write instead of ending the process. The trees have to be larger
  // than the one block allowed. The error stream is merged so that the message can be compared.
  const std::string command = "trap '' XFSZ; ulimit -f 1; " + std::string(URLDB_CLI_PATH) + " write --out " +
                              out.string() + " 2>&1";
  const urldb::testing::CliRun run = urldb::testing::runShellLine(command);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "urldb: write: " + out.string() + ": cannot write the file: File too large\n");
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the trees written before");
  // One entry means that just the old file is there, with no temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}
#endif

}  // namespace
