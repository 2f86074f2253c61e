// urldb probe: answers for digests of the embedded database, and bad
// digests refused with one line naming the argument.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hashing/hex_encode.h"
#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"
#include "tests/cli_run.h"

namespace {

using urldb::testing::CliRun;
using urldb::testing::runCli;

// Each refusal must exit with 2 and print a single line, wherever the bad digest stands: in the
// third case a well-formed digest comes before the empty one.
TEST(ProbeCommand, RefusesBadDigestsWithOneLine) {
  struct Case {
    const char* arguments;
    const char* named;
  };
  const Case cases[] = {
      {"probe 031a38zz", "'031a38zz' is not a hexadecimal digest"},
      {"probe 031a381", "'031a381' is not a hexadecimal digest"},
      {"probe 031a3815 ''", "'' is not a hexadecimal digest"},
      {"probe", "no digest given"},
      {"probe --module", "--module needs a path"},
  };
  for (const Case& c : cases) {
    const CliRun run = runCli(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << c.arguments;
    EXPECT_NE(run.output.find(c.named), std::string::npos) << c.arguments << ": " << run.output;
    // The first newline has to be the last character, so the output is one line and ends there.
    // Empty output would pass this comparison, since npos equals 0 - 1, but the search above
    // already fails on it.
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << c.arguments << ": " << run.output;
  }
}

// The first digest of section 4 and the first of section 6 (group 0), as
// the embedded database holds them: both are reported present.
TEST(ProbeCommand, ReportsDigestsOfTheEmbeddedDatabase) {
  std::string first4, first6;
  unsigned tag0 = 0;
  {
    urldb::hosting::ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
    const auto s4 = host.section(4), s6 = host.section(6);
    ASSERT_GE(s4.size(), 16u + s4[8]);
    ASSERT_GE(s6.size(), 61u + s6[7]);
    // Below 32 bytes the text fits: 31 bytes give 62 hex digits plus the terminator, 63 of the 64
    // chars.
    ASSERT_TRUE(s4[8] < 32 && s6[7] < 32);
    char text[64];
    urldb::hexEncode(s4.data() + 16, s4[8], text);
    first4 = text;
    urldb::hexEncode(s6.data() + 61, s6[7], text);
    first6 = text;
    tag0 = s6[53];
  }
  const CliRun run = runCli("probe " + first4 + " " + first6);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(first4 + "  first filter: present"), std::string::npos) << run.output;
  // The two spaces after the digest tie the match to its answer line. Only that line is cut out
  // and searched, so a groups text printed for the other digest cannot satisfy the check.
  const size_t line = run.output.find(first6 + "  ");
  ASSERT_NE(line, std::string::npos) << run.output;
  const std::string answer = run.output.substr(line, run.output.find('\n', line) - line);
  EXPECT_NE(answer.find("groups: 0 (tag " + std::to_string(tag0) + ")"), std::string::npos) << answer;
}

}  // namespace
