// urldb compile and urldb decompile end to end: the default database
// decompiled and compiled back byte for byte, the demonstration rules file
// compiled and matched, and faulty sources refused with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "dbtools/container.h"
#include "dbtools/rule_record_reader.h"
#include "rules/demonstration_rules.h"
#include "test_files.h"
#include "tests/cli_run.h"

namespace urldb {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::runCliApart;

// Runs the command line apart from the test and judges it by exit code, captured output and the
// files it leaves. Each test gets its own temporary folder, and the paths it writes go through
// path(), so one command's output file can be the next one's input. The round trip compares whole
// containers, then single trees cut from section 7. The demonstration test feeds a compiled
// container to match, and the last test checks messages, exit codes and what stays on disk.
class RuleCompileCommand : public ::testing::Test {
 protected:
  testing::TempFolder folder{"compile"};
  // Bound to a value inside folder, so folder must stay declared first: members are initialized in
  // declaration order.
  const fs::path& dir = folder.dir();
  std::string path(const std::string& name) const { return folder.path(name); }
  void write(const std::string& name, const std::string& text) const { folder.write(name, text); }
  // Returns a copy, because the buffers read here end with the call. A container that can't be
  // read is reported with EXPECT, as ASSERT can't be used in a function that returns a value, and
  // gives an empty vector.
  static std::vector<uint8_t> section7(const std::string& containerFile) {
    const std::vector<uint8_t> bytes = testing::readFileBytes(containerFile);
    const dbtools::ContainerReadResult read = dbtools::readContainer(bytes);
    EXPECT_TRUE(read.ok()) << containerFile << ": " << read.error;
    if (!read.ok()) return {};
    const auto p = read.payload(7);
    return {p.begin(), p.end()};
  }
};

TEST_F(RuleCompileCommand, DecompiledDefaultDatabaseCompilesBackByteForByte) {
  const CliRun decompiled = runCliApart({"decompile", "--out", path("default.rules")});
  ASSERT_EQ(decompiled.exitCode, 0) << decompiled.err;
  const CliRun compiled = runCliApart({"compile", "--out", path("again.container"), path("default.rules")});
  ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
  // Pins the size of the default database; these numbers change with its rules.
  EXPECT_NE(compiled.out.find("36 trees, 567 tagged rules, section 7 of 755659 bytes"), std::string::npos) << compiled.out;
  // Every section: section 7 from the rules, the others from the module.
  EXPECT_EQ(testing::readFileBytes(path("again.container")), testing::readFileBytes(URLDB_CONTAINER_FILE));

  // Single trees, first, middle and last: the tree's record alone.
  const std::vector<uint8_t> original = section7(URLDB_CONTAINER_FILE);
  const auto layout = dbtools::ruleSectionLayout(original);
  ASSERT_TRUE(layout);
  std::vector<std::vector<uint8_t>> records;
  // Tree records lie back to back from rootsOffset. Each decode moves cursor past one record, so
  // the bytes from its old to its new position are that tree's record.
  size_t cursor = layout->rootsOffset;
  for (uint32_t i = 0; i < layout->rootCount; ++i) {
    const size_t from = cursor;
    ASSERT_TRUE(dbtools::decodeNodeRecord(original, cursor));
    records.emplace_back(original.begin() + long(from), original.begin() + long(cursor));
  }
  // With 36 trees the indexes run from 0 to 35.
  for (int root : {0, 6, 35}) {
    const std::string rules = path("root" + std::to_string(root) + ".rules");
    ASSERT_EQ(runCliApart({"decompile", "--root", std::to_string(root), "--out", rules}).exitCode, 0);
    const CliRun one = runCliApart({"compile", "--out", path("one.container"), rules});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const std::vector<uint8_t> section = section7(path("one.container"));
    const auto oneLayout = dbtools::ruleSectionLayout(section);
    ASSERT_TRUE(oneLayout);
    EXPECT_EQ(oneLayout->rootCount, 1);
    // Compares everything from rootsOffset to the section's end, so bytes left over after the
    // single tree would fail too.
    EXPECT_EQ(std::vector<uint8_t>(section.begin() + long(oneLayout->rootsOffset), section.end()), records[size_t(root)])
        << "root " << root;
  }
}

TEST_F(RuleCompileCommand, DemonstrationRulesFileCompiledAndMatched) {
  const CliRun compiled = runCliApart({"compile", "--out", path("demo.container"),
                                       std::string(URLDB_SOURCE_DIR) + "/resources/demonstration.rules"});
  ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
  std::string input;
  const auto& expectations = rules::demonstrationRules().expectations;
  // One URL per line, so that output line n can be checked against expectation n.
  for (const rules::Expectation& e : expectations) input += e.url + "\n";
  write("urls", input);
  const CliRun matched = runCliApart({"match", "--container", path("demo.container"), "--json", "--input", path("urls")});
  ASSERT_EQ(matched.exitCode, 0) << matched.err;
  std::istringstream lines(matched.out);
  size_t n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    // Stops before a surplus output line would index past the expectations; the count after the
    // loop catches missing lines.
    ASSERT_LT(n, expectations.size());
    for (uint32_t id : expectations[n].ids) {
      // The closing comma keeps id 1 from being found in "id":12.
      const bool found = line.find("\"id\":" + std::to_string(id) + ",") != std::string::npos;
      // With hits false, none of the listed ids may appear.
      EXPECT_EQ(found, expectations[n].hits) << expectations[n].where.str() << ": " << line;
    }
  }
  EXPECT_EQ(n, expectations.size());
}

TEST_F(RuleCompileCommand, FaultySourcesAreNamedAndNothingIsWritten) {
  write("good.rules", "host is \"a.test\" => 1 tag 4\n");
  write("bad.rules", "include \"good.rules\"\nhost is \"b.test\" => 2\nhost is => 3 tag 4\n");
  // An existing output file shows whether a failed compile truncates or replaces it.
  write("out.container", "untouched");
  const CliRun r = runCliApart({"compile", "--out", path("out.container"), path("bad.rules")});
  EXPECT_EQ(r.exitCode, 1);
  // Columns count from 1: "host is " fills 1 to 8, so "=>" stands at 9. The caret line has ten
  // spaces, two of indent and eight of text.
  EXPECT_NE(r.err.find(path("bad.rules") + ":3:9: error: expected a quoted text or 'hash KEY', found '=>'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  host is => 3 tag 4\n          ^\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(path("bad.rules") + ":2:21: error: rule 2 has no tag"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("urldb: compile: 2 errors, nothing written"), std::string::npos) << r.err;
  std::ifstream kept(path("out.container"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "untouched");
  // Just the three files written above: a leftover temporary file would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);

  // A command line without a source or without --out exits with 2; sources or bases that can't be
  // used exit with 1.
  EXPECT_EQ(runCliApart({"compile", "--out", path("x")}).exitCode, 2);
  EXPECT_EQ(runCliApart({"compile", path("good.rules")}).exitCode, 2);
  const CliRun missing = runCliApart({"compile", "--out", path("x"), path("absent.rules")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("absent.rules"), std::string::npos) << missing.err;
  // A rules file is no container, so it serves as a damaged base while the source itself is good.
  const CliRun base = runCliApart({"compile", "--out", path("x"), "--base", path("good.rules"), path("good.rules")});
  EXPECT_EQ(base.exitCode, 1);
  EXPECT_NE(base.err.find("damaged database container"), std::string::npos) << base.err;
  // Covers the three runs above that named x as their output.
  EXPECT_FALSE(fs::exists(path("x")));
}

}  // namespace
}  // namespace urldb
