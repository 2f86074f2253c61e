// urldb load-signatures and urldb lookup: what they print for a signature
// file, and the one-line refusals of bad arguments and unusable files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli_run.h"
#include "tests/table_sections.h"

namespace urldb::testing {
namespace {

namespace fs = std::filesystem;

class TableCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests in one process share this directory name, which works because TearDown removes the
    // directory before the next SetUp.
    dir = fs::temp_directory_path() / ("urldb_table_commands_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    SignatureSection s;
    s.formatVersion = 3;
    s.dataVersion = 2377;
    s.stamp = 20114;
    s.entries = {{5, 0}, {5, 4}, {9, 8}};
    // 11 bytes: the items at offsets 0 and 4 are whole, while the one at 8 has 3 of its 4 bytes
    // and so counts as outside the payload.
    s.payload = {1, 0, 0, 0, 2, 0, 0, 0, 6, 0, 0};
    write("signatures.bin", s.bytes());
    write("empty.bin", {});
    const Bytes whole = s.bytes();
    // The whole file is 34 + 4 + 24 + 11 = 73 bytes. Cut at 45, it keeps the count of 3 but only 7
    // of the 24 table bytes.
    write("truncated.bin", Bytes(whole.begin(), whole.begin() + 45));
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& name, const Bytes& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::string path(const std::string& name) { return (dir / name).string(); }

  fs::path dir;
};

TEST_F(TableCommands, LoadSignaturesShowsThePublishedRecord) {
  const CliRun run = runCli("load-signatures " + path("signatures.bin"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const char* shown : {"formatVersion 3 dataVersion 2377", "headerVersion   3",
                            "stamp           20114", "entryCount      3", "entrySize       8",
                            "payloadSize     11"}) {
    EXPECT_NE(run.output.find(shown), std::string::npos) << shown << "\n" << run.output;
  }
}

TEST_F(TableCommands, LookupSigFromAFile) {
  struct Case {
    const char* key;
    int exitCode;
    const char* output;
  };
  // Keys are read in decimal or hexadecimal and printed in decimal, so 0x9 comes back as 9. An
  // entry whose item does not fit still counts as found and exits 0; a key with no entry exits 1.
  const Case cases[] = {
      {"5", 0, "key 5: 2 entries\n  offset 0  item 1\n  offset 4  item 2\n"},
      {"0x9", 0, "key 9: 1 entry\n  offset 8  (outside the payload)\n"},
      {"7", 1, "key 7: not found\n"},
  };
  for (const Case& c : cases) {
    const CliRun run = runCli(std::string("lookup sig ") + c.key + " --file " + path("signatures.bin"));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.key;
    EXPECT_EQ(run.output, c.output) << c.key;
  }
}

// urldb info shows the fields of the three table records under their loads.
TEST_F(TableCommands, InfoShowsTheTableRecords) {
  const CliRun run = runCli("info");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const size_t sig = run.output.find("kind 0 parsed     0 ok");
  const size_t block = run.output.find("kind 3 parsed     0 ok");
  const size_t url = run.output.find("kind 4 parsed     0 ok");
  ASSERT_NE(sig, std::string::npos) << run.output;
  ASSERT_NE(block, std::string::npos) << run.output;
  ASSERT_NE(url, std::string::npos) << run.output;
  // Each field line lies between its load's line and the next load's.
  auto within = [&](size_t from, const char* next, const std::string& text) {
    // The newlines and six spaces make this match a whole field line. A missing text gives npos,
    // which is not less than any position, so the comparison below fails for it too.
    const size_t at = run.output.find("\n      " + text + "\n", from);
    EXPECT_LT(at, run.output.find(next, from)) << text << "\n" << run.output;
  };
  within(sig, "kind 0 raw", "headerVersion   3");
  within(sig, "kind 0 raw", "entrySize       8");
  within(block, "kind 3 raw", "block 3         offset 106 length 8 pointer +106");
  within(url, "kind 4 raw", "byteOrder       1234 (little-endian)");
  within(url, "kind 4 raw", "dataBegin       +42");
}

// Each refusal is one line on standard error naming what was wrong.
TEST_F(TableCommands, RefusalsNameWhatWasWrong) {
  // No file of this name is written; the refusal has to come from the length of the argument.
  const std::string longPath = path(std::string(300, 'a'));
  struct Case {
    std::string arguments;
    int exitCode;
    std::string named;
  };
  // Exit code 2 marks arguments that are refused as such, 1 a file that was named properly but
  // cannot be used. 4294967296 is 2^32, one past the largest 32-bit key, and -1 must not wrap
  // round to a valid key. 0x has no digits and 12abc has text after them.
  const Case cases[] = {
      {"load-signatures " + path("absent.bin"), 1, "absent.bin' does not exist"},
      {"load-signatures " + dir.string(), 1, "is not a regular file"},
      {"load-signatures " + path("empty.bin"), 1, "empty.bin' is not a valid signature table"},
      {"load-signatures " + path("truncated.bin"), 1, "truncated.bin' is not a valid signature table"},
      {"load-signatures " + longPath, 2, "longer than the module accepts"},
      {"load-signatures", 2, "expected a FILE"},
      {"load-signatures --module", 2, "--module needs a path"},
      {"lookup sig 4294967296", 2, "KEY '4294967296' is not a number from 0 to 4294967295"},
      {"lookup sig -1", 2, "KEY '-1' is not a number"},
      {"lookup url 0x", 2, "KEY '0x' is not a number from 0 to 0xffffffffffffffff"},
      {"lookup url 12abc", 2, "KEY '12abc' is not a number"},
      {"lookup url 1 --file x", 2, "--file applies to 'sig' only"},
      {"lookup sig 1 --file " + longPath, 2, "longer than the module accepts"},
      {"lookup sig 1 --file " + path("empty.bin"), 1, "did not load as a signature table"},
      {"lookup tree 1", 2, "expected 'sig KEY' or 'url KEY'"},
      {"lookup sig", 2, "expected 'sig KEY' or 'url KEY'"},
      {"lookup sig 1 --file", 2, "--file needs a file"},
  };
  for (const Case& c : cases) {
    const CliRun run = runCli(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
    EXPECT_NE(run.output.find(c.named), std::string::npos) << c.arguments << ": " << run.output;
    // The first newline being the last character means one line and no more. Empty output would
    // also pass, as npos equals size() - 1 for size 0, so the search for the named text above is
    // what rules it out.
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << c.arguments << ": " << run.output;
  }
}

}  // namespace
}  // namespace urldb::testing
