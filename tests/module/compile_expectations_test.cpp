// urldb compile checks the expect lines of its rules against the section it
// has just built, matched through the module: every line that fails is an
// error at its place, and nothing is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "test_files.h"
#include "tests/cli_run.h"

namespace urldb {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::runCliApart;

// Rules every case below shares: ids 1 to 4 and where each hits.
constexpr const char* kRules =
    "host is \"a.test\" => 1 tag 4\n"                        // line 1
    "host 2 labels at -1 is \"a.test\" => 2 tag 4\n"         // line 2: a.test and below
    "path segment 1 starts with \"x\" => 3 tag 4, 4 tag 4\n"  // line 3
    "path segment -1 ends with \"y\" => 4 tag 4\n";           // line 4: 4 twice on /xy

// Tests write rule files into the fixture's temporary folder, run the command line on them, then
// look at the exit code, standard error and the output file. GoogleTest builds a new fixture for
// each test, so files left by one are not seen by the next.
class CompileExpectations : public ::testing::Test {
 protected:
  testing::TempFolder folder{"expect"};
  // Initialized by a call on folder, so folder has to stay declared above it: members are
  // initialized in declaration order.
  const fs::path& dir = folder.dir();
  std::string path(const std::string& name) const { return folder.path(name); }
  void write(const std::string& name, const std::string& text) const { folder.write(name, text); }
  // Every "@" in `text` stands for the path of `name`.
  std::string placed(std::string text, const std::string& name) const {
    // The search resumes behind the inserted path, so an "@" inside the path itself is not
    // replaced again and the loop ends.
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
      text.replace(at, 1, path(name)), at += path(name).size();
    return text;
  }
};

TEST_F(CompileExpectations, EachLineIsMatchedAndEveryFailureNamedAtItsPlace) {
  struct Case {
    const char* name;
    std::string lines;   // appended to kRules, from line 5 on
    std::string errors;  // standard error, exactly ("" when the compile succeeds)
  };
  const Case cases[] = {
      {"hit", "expect \"http://a.test/\" hits 1\n", ""},
      {"canonical form", "expect \"HTTP://B.A.Test:80/\" hits 2\n", ""},
      {"miss", "expect \"http://b.test/\" misses 1, 2\n", ""},
      {"several ids", "expect \"http://a.test/x\" hits 1, 2, 3, 4\n", ""},
      {"id reached twice", "expect \"http://b.test/xy\" hits 4\n", ""},
      {"hit fails, something else hit", "expect \"http://b.a.test/\" hits 1\n",
       "@:5:32: error: expected \"http://b.a.test/\" to hit 1; it hit 2\n"
       "  expect \"http://b.a.test/\" hits 1\n"
       "                                 ^\n"},
      {"hit fails, nothing hit", "expect \"http://b.test/\" hits 1\n",
       "@:5:30: error: expected \"http://b.test/\" to hit 1; it hit nothing\n"
       "  expect \"http://b.test/\" hits 1\n"
       "                               ^\n"},
      {"some of several ids miss", "expect \"http://a.test/y\" hits 1, 3, 2, 9\n",
       "@:5:34: error: expected \"http://a.test/y\" to hit 1, 3, 2, 9; it hit 1, 2, 4, but not 3, 9\n"
       "  expect \"http://a.test/y\" hits 1, 3, 2, 9\n"
       "                                   ^\n"},
      {"hits shown as match prints them", "expect \"http://b.test/xy\" hits 5, 5\n",
       "@:5:32: error: expected \"http://b.test/xy\" to hit 5, 5; it hit 3, 4, 4\n"
       "  expect \"http://b.test/xy\" hits 5, 5\n"
       "                                 ^\n"},
      {"miss fails", "expect \"http://b.test/xy\" misses 1, 4, 3\n",
       "@:5:37: error: expected \"http://b.test/xy\" to miss 1, 4, 3; it hit 4, 3\n"
       "  expect \"http://b.test/xy\" misses 1, 4, 3\n"
       "                                      ^\n"},
      {"URL that does not decompose", "expect \"www.example\" hits 1\nexpect \"http://a.test/\" hits 9\n",
       "@:5:8: error: the URL \"www.example\" cannot be matched: missing scheme\n"
       "  expect \"www.example\" hits 1\n"
       "         ^\n"},
      {"URL escaped in the message", "expect \"http://b.test/\\x01\" hits 1\n",
       "@:5:34: error: expected \"http://b.test/\\x01\" to hit 1; it hit nothing\n"
       "  expect \"http://b.test/\\x01\" hits 1\n"
       "                                   ^\n"},
      {"several failures in one file",
       "expect \"http://b.test/\" hits 1\n"
       "expect \"http://a.test/\" hits 1\n"
       "expect \"http://a.test/\" misses 2\n"
       "expect \"http://b.test/x\" hits 3, 9\n",
       "@:5:30: error: expected \"http://b.test/\" to hit 1; it hit nothing\n"
       "  expect \"http://b.test/\" hits 1\n"
       "                               ^\n"
       "@:7:32: error: expected \"http://a.test/\" to miss 2; it hit 2\n"
       "  expect \"http://a.test/\" misses 2\n"
       "                                 ^\n"
       "@:8:34: error: expected \"http://b.test/x\" to hit 3, 9; it hit 3, 4, but not 9\n"
       "  expect \"http://b.test/x\" hits 3, 9\n"
       "                                   ^\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("t.rules", std::string(kRules) + c.lines);
    // All cases share one output name, so the container of an earlier successful case must go
    // first; otherwise the existence checks below would say nothing about this run.
    fs::remove(path("t.container"));
    const CliRun r = runCliApart({"compile", "--out", path("t.container"), path("t.rules")});
    if (c.errors.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(fs::exists(path("t.container")));
      continue;
    }
    // Each expected error carries exactly one caret line, so counting carets gives the number the
    // closing summary must state. A caret in a case's URL or message would break this count.
    const size_t count = size_t(std::count(c.errors.begin(), c.errors.end(), '^'));
    EXPECT_EQ(r.exitCode, 1);
    // The summary follows the errors on standard error and uses the singular for exactly one, so
    // both parts are joined before comparing.
    EXPECT_EQ(r.err, placed(c.errors, "t.rules") + "urldb: compile: " + std::to_string(count) +
                         (count == 1 ? " error" : " errors") + ", nothing written\n");
    EXPECT_FALSE(fs::exists(path("t.container")));
  }
}

TEST_F(CompileExpectations, FailuresInAnIncludedFileNameThatFileAndTheTargetStaysAsItWas) {
  write("shared.rules", "\n\nexpect \"http://a.test/\" misses 1\n");
  write("t.rules", std::string(kRules) + "include \"shared.rules\"\n");
  // An output file already in place shows whether a failed compile truncates, replaces or deletes
  // its target.
  write("t.container", "untouched");
  const CliRun r = runCliApart({"compile", "--out", path("t.container"), path("t.rules")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, placed("@:3:32: error: expected \"http://a.test/\" to miss 1; it hit 1\n"
                          "  expect \"http://a.test/\" misses 1\n"
                          "                                 ^\n"
                          "urldb: compile: 1 error, nothing written\n",
                          "shared.rules"));
  EXPECT_EQ(testing::readFileBytes(path("t.container")), std::vector<uint8_t>({'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'}));
  // The three entries are shared.rules, t.rules and t.container, so a temporary output file left
  // beside the target would be noticed here.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

TEST_F(CompileExpectations, AtMostFiftyFailuresAreShown) {
  std::string lines = kRules;
  for (int i = 0; i < 53; ++i) lines += "expect \"http://b.test/\" hits 1\n";
  write("t.rules", lines);
  const CliRun r = runCliApart({"compile", "--out", path("t.container"), path("t.rules")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(size_t(std::count(r.err.begin(), r.err.end(), '^')), 50u) << r.err;
  EXPECT_NE(r.err.find(path("t.rules") + ":54:30: error: expected \"http://b.test/\" to hit 1; it hit nothing\n"),
            std::string::npos);
  EXPECT_EQ(r.err.find(path("t.rules") + ":55:30:"), std::string::npos);
  EXPECT_NE(r.err.find("\n3 more errors not shown\nurldb: compile: 53 errors, nothing written\n"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(path("t.container")));
}

// Rules without expect lines never start the module for the check: with
// --base they compile even when --module names no module, while one expect
// line makes the missing module an error of the run.
TEST_F(CompileExpectations, TheModuleIsLoadedOnlyForExpectLines) {
  // Nothing creates this path, so any attempt to load the module from it fails.
  const std::string noModule = path("absent-module");
  write("plain.rules", kRules);
  const CliRun plain = runCliApart({"compile", "--base", URLDB_CONTAINER_FILE, "--module", noModule, "--out",
                                    path("plain.container"), path("plain.rules")});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;

  write("t.rules", std::string(kRules) + "expect \"http://a.test/\" hits 1\n");
  const CliRun checked = runCliApart({"compile", "--base", URLDB_CONTAINER_FILE, "--module", noModule, "--out",
                                      path("t.container"), path("t.rules")});
  EXPECT_EQ(checked.exitCode, 1);
  // Searching backwards from position 0 can match only at the start, so this requires the message
  // to come first, with no file and line in front: the failure belongs to the whole run, not to
  // one expect line.
  EXPECT_EQ(checked.err.rfind("error: the expect lines cannot be checked: ", 0), 0u) << checked.err;
  EXPECT_NE(checked.err.find("absent-module"), std::string::npos) << checked.err;
  EXPECT_NE(checked.err.find("\nurldb: compile: 1 error, nothing written\n"), std::string::npos) << checked.err;
  EXPECT_FALSE(fs::exists(path("t.container")));
}

}  // namespace
}  // namespace urldb
