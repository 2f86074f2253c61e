// The urldb command's container views: info and verify.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "dbtools/container.h"
#include "dbtools/fixture_database.h"
#include "tests/cli_run.h"
#include "test_files.h"

namespace urldb {
namespace {

using testing::readFileBytes;
using testing::TempFile;

using testing::CliRun;

// Runs the urldb command with a line of arguments and checks its exit code, standard output and
// standard error. The info tests look for expected pieces of the listing, first for the container
// embedded in the module and then for one packed into a temporary file. The verify test writes a
// good, a corrupted and a truncated container and runs a table of invocations over them, a few of
// which are usage errors.
CliRun runCli(const std::string& arguments) { return testing::runCliApart(arguments); }

// Counts newlines, so a message without a final newline would count as 0 lines.
int lineCount(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

TEST(CliInfo, ListsTheEmbeddedContainerAndEveryLoad) {
  const CliRun r = runCli(std::string("info --module ") + URLDB_MODULE_PATH);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("(embedded), "), std::string::npos) << r.out;
  for (int id = 1; id <= 8; ++id) {
    EXPECT_NE(r.out.find("  section " + std::to_string(id) + "  size"), std::string::npos) << id;
  }
  EXPECT_EQ(r.out.find("BAD"), std::string::npos);
  // Kind 6 raw points straight at the start of section 8, and its rawSize is that section's 24
  // bytes.
  EXPECT_NE(r.out.find("kind 6 raw        0 ok          formatVersion 0  dataVersion 0  loaded 1  "
                       "rawSize 24  dataPointer section 8 +0"),
            std::string::npos)
      << r.out;
  // Kinds that do not load are listed with status 5000, and the command still exits 0.
  EXPECT_NE(r.out.find("kind 1 raw     5000 not loaded"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kind 8 parsed  5000 not loaded"), std::string::npos) << r.out;
}

TEST(CliInfo, ServesTheSectionsOfAContainerFile) {
  auto payloads = dbtools::fixtureSectionPayloads();
  // Index 7 is section 8. Its new size of 30 differs from the embedded 24, so the rawSize below
  // shows that the file was read and not the module's own container.
  payloads[7].resize(30, '!');
  TempFile file("info.container", dbtools::packContainer(payloads));
  const CliRun r = runCli("info --container " + file.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("container " + file.path() + ", "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rawSize 30  dataPointer section 8 +0"), std::string::npos) << r.out;
}

TEST(CliVerify, PrintsTheVerdict) {
  const auto good = readFileBytes(URLDB_CONTAINER_FILE);
  auto badCrc = good;
  // Flips one bit and keeps the length, so the checksum is what fails; the truncated copy fails on
  // its length instead.
  badCrc[220 + 3] ^= 1;  // inside the payload of section 1
  auto cut = good;
  cut.resize(100);
  // These objects must outlive the loop, since the cases hold only their paths.
  TempFile goodFile("good.container", good);
  TempFile badCrcFile("badcrc.container", badCrc);
  TempFile cutFile("cut.container", cut);
  struct Case {
    std::string arguments;
    int exitCode;
    std::string needle;  // in standard output when good, in the error line otherwise
  };
  // Exit code 1 stands for a container that is damaged or cannot be opened, 2 for wrong usage.
  const Case cases[] = {
      {"verify " + goodFile.path(), 0, goodFile.path() + ": good container, "},
      {"verify --container " + goodFile.path(), 0, "  section 8  size"},
      {std::string("verify --module ") + URLDB_MODULE_PATH, 0, "(embedded): good container"},
      {"verify " + badCrcFile.path(), 1, badCrcFile.path() + ": bad payload CRC of section 1"},
      {"verify " + cutFile.path(), 1, cutFile.path() + ": bad length: the container is 100 bytes"},
      {"verify " + goodFile.path() + ".missing", 1, ": cannot open the container file"},
      {"verify", 2, "verify: give a container file"},
      {"verify a b", 2, "verify: give one container file"},
      {"verify --bogus x", 2, "unknown option '--bogus'"},
      {"info --container", 2, "--container needs a file"},
      {"info --container " + cutFile.path(), 1, "damaged database container: bad length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun r = runCli(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (c.exitCode == 0) {
      EXPECT_NE(r.out.find(c.needle), std::string::npos) << r.out;
      EXPECT_TRUE(r.err.empty()) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
      EXPECT_EQ(lineCount(r.err), 1) << r.err;
      // rfind with position 0 matches only at the start of the text.
      EXPECT_EQ(r.err.rfind("urldb: ", 0), 0u) << r.err;
    }
  }
}

}  // namespace
}  // namespace urldb
