// urldb compile --adblock/--hosts and urldb match --verdict/--explain as a
// person runs them: the summary, the report, the map, and the verdicts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/cli_run.h"

namespace urldb::testing {
namespace {

// Gives each test a scratch directory of its own, removed afterwards with whatever the command
// wrote into it.
class CompileCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("urldb_compile_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // command reads it. Binary mode keeps the bytes exactly as given, which the malformed list
    // relies on.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A file that cannot be opened reads as an empty string, so a missing report or map shows up as
  // a failed comparison.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir_;
};

TEST_F(CompileCommand, CompilesReportsAndMapsEveryLine) {
  const std::string list = file("list.txt",
                                "! comment\n||ads.example.test^\n@@||ok.ads.example.test^\nexample.test##.ad\n"
                                "||x.test^$third-party\n||example.test/track|\n");
  const std::string hosts = file("hosts", "0.0.0.0 tracker.test\n127.0.0.1 localhost\n");
  const std::string out = path("lists.urldb");
  CliRun run = runCliApart({"compile", "--adblock", list, "--hosts", hosts, "--out", out, "--report",
                            path("report.txt")});
  // Stops the test here on failure, since everything below reads files this run must have written.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "4 filters compiled, 3 skipped: cosmetic 1, options 1, reserved 1\n");
  // Each report line holds the source and its line number, the reason, and the skipped text,
  // separated by tabs. The list's skips come before those of the hosts file.
  EXPECT_EQ(read(path("report.txt")),
            list + ":4\tcosmetic: cosmetic filter\texample.test##.ad\n" + list +
                ":5\toptions: option third-party\t||x.test^$third-party\n" + hosts +
                ":2\treserved: name of the machine itself\t127.0.0.1 localhost\n");
  EXPECT_EQ(read(out + ".map"), "urldb rule map 1\n1\t" + list + ":2\t||ads.example.test^\n2\t" + hosts +
                                    ":1\t0.0.0.0 tracker.test\n3\t" + list + ":6\t||example.test/track|\n4\t" +
                                    list + ":3\t@@||ok.ads.example.test^\n");

  // The first URL shows that a rule covers subdomains. The second matches both a blocking rule and
  // the exception, and the exception wins. The closing | in ||example.test/track| ties the match
  // to the end of the URL, so /track is blocked while /track/ gets none.
  run = runCliApart({"match", "--container", out, "--verdict", "https://a.ads.example.test/x",
                     "https://ok.ads.example.test/", "https://tracker.test/", "https://example.test/track",
                     "https://example.test/track/", "https://elsewhere.test/"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "https://a.ads.example.test/x\tblock\nhttps://ok.ads.example.test/\tallow\n"
            "https://tracker.test/\tblock\nhttps://example.test/track\tblock\n"
            "https://example.test/track/\tnone\nhttps://elsewhere.test/\tnone\n");

  // Both hits are listed although only the exception decides the verdict: id 1 with tag 1 for
  // block, id 4 with tag 2 for allow. Their sources and rule texts come from the map beside the
  // container.
  run = runCliApart({"match", "--container", out, "--verdict", "--explain", "https://ok.ads.example.test/"});
  EXPECT_EQ(run.out, "https://ok.ads.example.test/\tallow\n\thit 1 tag 1 block " + list +
                         ":2 ||ads.example.test^\n\thit 4 tag 2 allow " + list + ":3 @@||ok.ads.example.test^\n");
  run = runCliApart({"match", "--container", out, "--verdict", "--explain", "--json", "https://ads.example.test/"});
  EXPECT_EQ(run.out, "{\"argument\":1,\"input\":\"https://ads.example.test/\",\"url\":\"https://ads.example.test/\","
                     "\"verdict\":\"block\",\"hits\":[{\"id\":1,\"tag\":1,\"counts\":true,\"source\":\"" +
                         list + ":2\",\"rule\":\"||ads.example.test^\"}]}\n");

  // Without the map the ids alone.
  std::filesystem::remove(out + ".map");
  run = runCliApart({"match", "--container", out, "--verdict", "--explain", "https://ads.example.test/"});
  EXPECT_EQ(run.out, "https://ads.example.test/\tblock\n\thit 1 tag 1 block\n");
}

TEST_F(CompileCommand, NamesWhatIsWrongAndWritesNothing) {
  const std::string out = path("out.urldb");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string error;
  };
  const std::string list = file("list.txt", "||a.test^\n");
  const std::string notContainer = file("base", "not a container");
  // Exit code 2 stands for a command line that makes no sense, such as a missing --out or --map
  // without --verdict; 1 stands for a file that cannot be read, used or written. An error that
  // ends after "compile: " pins only the prefix and leaves the rest of the message open.
  const std::vector<Case> cases = {
      {{"compile", "--out", out}, 2, "urldb: compile: nothing to compile"},
      {{"compile", "--adblock", list}, 2, "urldb: compile: --out FILE is required"},
      {{"compile", "--adblock", path("missing.txt"), "--out", out}, 1,
       "urldb: compile: cannot read '" + path("missing.txt") + "'"},
      {{"compile", "--adblock", list, "--base", notContainer, "--out", out}, 1, "urldb: compile: "},
      {{"compile", "--adblock", list, "--out", path("no/such/dir/x")}, 1, "urldb: compile: "},
      {{"compile", "--adblock", dir_.string(), "--out", out}, 1, "urldb: compile: cannot read '" + dir_.string() + "'"},
      {{"compile", "--adblock", list, "--out", out, "--report", path("no/such/dir/r")}, 1, "urldb: compile: "},
      {{"match", "--verdict", "--explain", "--map", path("missing.map"), "http://a.test/"}, 1,
       "urldb: match: cannot open '" + path("missing.map") + "'"},
      {{"match", "--explain", "--map", path("missing.map"), "http://a.test/"}, 2,
       "urldb: match: --map applies to --verdict --explain only"},
  };
  for (const Case& c : cases) {
    CliRun run = runCliApart(c.args);
    // The second argument is printed to tell the cases apart when one fails.
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[1] << " " << run.err;
    EXPECT_EQ(run.err.substr(0, c.error.size()), c.error) << run.err;
    // Exactly one line end: a failure is told in a single line, with no usage text or second
    // message after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // This also covers the case whose list is good and whose report alone cannot be written: even
  // then no container or map may remain.
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(out + ".map"));

  // A failed compile over an earlier one leaves the earlier container and
  // map as they were; a new one never keeps an old map.
  ASSERT_EQ(runCliApart({"compile", "--adblock", list, "--out", out}).exitCode, 0);
  const std::string before = read(out), mapBefore = read(out + ".map");
  // Same output path as the successful run, but an input that does not exist.
  EXPECT_EQ(runCliApart({"compile", "--adblock", path("missing.txt"), "--out", out}).exitCode, 1);
  EXPECT_EQ(read(out), before);
  EXPECT_EQ(read(out + ".map"), mapBefore);
}

TEST_F(CompileCommand, MalformedListsCompileWhatTheyHoldAndSayWhatTheySkipped) {
  std::string bytes = "||good.test^\n";
  // Value 10 among these bytes is a line feed, so they form two lines: 0 to 9, and 11 to 255. With
  // the overlong line and the one starting with 0xFF 0xFE added below, that makes the 4 skipped
  // lines expected here.
  for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
  bytes += "\n" + std::string(100000, '|') + "\n\xFF\xFE||x\n";
  const std::string list = file("binary.txt", bytes);
  const std::string out = path("out.urldb");
  CliRun run = runCliApart({"compile", "--adblock", list, "--out", out, "--report", path("r")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The 22 characters end just after the skipped count, at the "s" of "skipped", so the split by
  // reason is left unchecked.
  EXPECT_EQ(run.out.substr(0, 22), "1 filter compiled, 4 s") << run.out;
  const std::string report = read(path("r"));
  EXPECT_NE(report.find("malformed: control byte"), std::string::npos) << report;
  EXPECT_NE(report.find("malformed: line longer than 8192 bytes"), std::string::npos) << report;
  // The report stays one line per skipped line, its bytes printable.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 4);
  // The list holds no valid UTF-8, so no byte above ASCII (0xff, an 8-bit
  // C1 control such as 0x9b) may reach the report raw.
  for (char c : report)
    EXPECT_TRUE(c == '\n' || c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F))
        << int(c);
  // The one good rule must still work after all the malformed lines around it.
  run = runCliApart({"match", "--container", out, "--verdict", "https://good.test/"});
  EXPECT_EQ(run.out, "https://good.test/\tblock\n");
}

}  // namespace
}  // namespace urldb::testing
