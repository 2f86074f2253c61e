// Every file a command reads or writes, given something that is not that
// file: one line naming the file and what is wrong with it, exit 1, no
// crash, and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dbtools/container.h"
#include "dbtools/fixture_database.h"
#include "tests/cli_run.h"

namespace urldb {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::runCliApart;

// What stands in place of a file, and what the one line must say of it
// (alternatives split by '|', where the platforms word it apart).
struct BadFile {
  // Put in place of kFile and also searched for in the error line, so the command must print it
  // exactly as given.
  std::string path;
  std::string says;
};

// A command's words with kFile where the bad file goes, and the files to
// try there.
constexpr const char* kFile = "<FILE>";
// Holds a pointer to its list of bad files, so that list must outlive the slot; several slots
// share one list.
struct Slot {
  std::vector<std::string> words;
  const std::vector<BadFile>* bad;
};

// Whether `text` holds one of the '|'-separated alternatives of `says`.
bool saysOneOf(const std::string& text, const std::string& says) {
  // For "no bytes|is 0 bytes" the first pass finds the bar at 8 and tries "no bytes"; the second
  // starts at 9 and finds no bar, so the count passed to substr is huge and is cut to the rest,
  // "is 0 bytes". An empty alternative would match any text.
  for (size_t from = 0;;) {
    const size_t bar = says.find('|', from);
    if (text.find(says.substr(from, bar - from)) != std::string::npos) return true;
    if (bar == std::string::npos) return false;
    from = bar + 1;
  }
}

// Lists one level only, by name: a file made inside a subfolder or a changed content does not show
// here.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class BadFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string unique = fs::path(testing::cli_run_detail::scratchFile("x")).stem().string();
    dir = fs::temp_directory_path() / ("urldb-bad-files-" + unique);
    // Creates the test's folder and, inside it, the directory that is later passed where a file is
    // expected.
    fs::create_directories(dir / "folder");
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string put(const std::string& name, const std::string& bytes) const {
    const fs::path p = dir / name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  fs::path dir;
};

TEST_F(BadFiles, EveryFileACommandReadsOrWritesIsRefusedInOneLine) {
  const std::vector<uint8_t> bytes = dbtools::packContainer(dbtools::fixtureSectionPayloads());
  const std::string good(bytes.begin(), bytes.end());
  std::string flipped = good;
  // One bit changes and the length stays the same, so the expected complaint is about the
  // payload's CRC and not about the container's layout.
  flipped.back() ^= 0x10;  // inside the last section's payload
  const std::string missing = (dir / "missing").string();
  const std::string folder = (dir / "folder").string();
  const std::string empty = put("empty", "");
  const std::string cut = put("cut.container", good.substr(0, good.size() / 2));
  const std::string bitFlipped = put("flipped.container", flipped);
  const std::string container = put("good.container", good);
  // Serves twice: as good input to compile, and as the wrong kind of file where a container or
  // signature table is expected.
  const std::string rules = put("text.rules", "host is \"a.test\" => 1 tag 1\n");
  const std::string list = put("list.txt", "||a.test^\n");
  const std::string requests = put("requests.txt", "0 http://a.test/\n");
  // Never created by the setup, so a command that writes its output despite the bad file adds a
  // new name to the folder.
  const std::string out = (dir / "out").string();

  const std::vector<BadFile> notContainers = {
      {missing, "cannot open"},
      {folder, "is a directory"},
      {empty, "no bytes|is 0 bytes"},
      {cut, "runs past the end|bad length"},
      {bitFlipped, "bad payload CRC"},
      {rules, "bad length"},
  };
  const std::vector<BadFile> notMaps = {
      {missing, "cannot open"},
      {folder, "is a directory"},
      {empty, "empty file, not a rule map"},
      {container, "not a rule map"},
  };
  const std::vector<BadFile> notSignatureTables = {
      {missing, "does not exist"},
      {folder, "is not a regular file"},
      {empty, "not a valid signature table|did not load as a signature table"},
      {rules, "not a valid signature table|did not load as a signature table"},
  };
  const std::vector<BadFile> notModules = {
      {missing, "no such module file"},
      {folder, "not a regular file"},
      {empty, "not a loadable module"},
      {container, "not a loadable module"},
  };
  // Text read as it comes (URLs, requests, rules, lists): an empty file is
  // empty input, any bytes are lines to judge one by one.
  const std::vector<BadFile> notText = {
      {missing, "cannot open|cannot be opened"},
      {folder, "is a directory|cannot open|cannot be opened"},
  };
  // The first path has no parent folder to write in; the second is an existing directory, which an
  // output file cannot replace.
  const std::vector<BadFile> notTargets = {
      {(dir / "missing" / "out").string(), "cannot create a file in"},
      {folder, "cannot replace the file|cannot create a file in"},
  };

  // Any other input file a slot names is a good one, so the single error line has to be about the
  // file put in place of kFile.
  const std::vector<Slot> slots = {
      {{"match", "--container", kFile, "http://a.test/"}, &notContainers},
      {{"decompile", "--container", kFile, "--out", out}, &notContainers},
      {{"dump", "--container", kFile}, &notContainers},
      {{"stats", kFile}, &notContainers},
      {{"stats", "--container", kFile}, &notContainers},
      {{"info", "--container", kFile}, &notContainers},
      {{"probe", "--container", kFile, "0a"}, &notContainers},
      {{"lookup", "--container", kFile, "url", "1"}, &notContainers},
      {{"write", "--container", kFile, "--out", out}, &notContainers},
      {{"roundtrip", "--container", kFile}, &notContainers},
      {{"serve", "--squid", "--container", kFile, "--input", requests}, &notContainers},
      {{"verify", kFile}, &notContainers},
      {{"compile", "--base", kFile, "--out", out, rules}, &notContainers},
      {{"compile", "--adblock", list, "--base", kFile, "--out", out}, &notContainers},
      {{"match", "--verdict", "--explain", "--map", kFile, "http://a.test/"}, &notMaps},
      {{"serve", "--squid", "--map", kFile, "--input", requests}, &notMaps},
      {{"lookup", "--file", kFile, "sig", "1"}, &notSignatureTables},
      {{"load-signatures", kFile}, &notSignatureTables},
      {{"info", "--module", kFile}, &notModules},
      {{"match", "--module", kFile, "http://a.test/"}, &notModules},
      {{"match", "--input", kFile}, &notText},
      {{"serve", "--squid", "--input", kFile}, &notText},
      {{"compile", "--out", out, kFile}, &notText},
      {{"compile", "--adblock", kFile, "--out", out}, &notText},
      {{"compile", "--hosts", kFile, "--out", out}, &notText},
      {{"write", "--out", kFile}, &notTargets},
      {{"decompile", "--out", kFile}, &notTargets},
      {{"compile", "--out", kFile, rules}, &notTargets},
      {{"compile", "--adblock", list, "--out", kFile}, &notTargets},
      {{"compile", "--adblock", list, "--report", kFile, "--out", out}, &notTargets},
  };
  // Taken after the last put() and before the first command. It is not refreshed, so one stray
  // file also fails every later comparison; the first failure is the one to read.
  const std::set<std::string> before = namesIn(dir);
  for (const Slot& slot : slots) {
    for (const BadFile& bad : *slot.bad) {
      // A copy, so the slot keeps its placeholder for the next bad file.
      std::vector<std::string> words = slot.words;
      for (std::string& w : words) {
        if (w == kFile) w = bad.path;
      }
      std::string shown;
      for (const std::string& w : words) shown += w + " ";
      SCOPED_TRACE(shown);
      const CliRun r = runCliApart(words);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      // Counts newlines, so an error line without its final newline fails just as two lines do.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // message begins with the prefix.
      EXPECT_EQ(r.err.rfind("urldb: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(bad.path), std::string::npos) << r.err;
      EXPECT_TRUE(saysOneOf(r.err, bad.says)) << "expected " << bad.says << ": " << r.err;
      EXPECT_EQ(namesIn(dir), before) << "a file was written or left behind";
      // Checked apart because namesIn() does not look inside the folder, where a command given it
      // as a target could leave a temporary file.
      EXPECT_TRUE(fs::is_empty(dir / "folder"));
    }
  }
}

#if !defined(_WIN32)
// A module named without a folder is the file of that name here, not a
// library of that name on the loader's search path.
TEST_F(BadFiles, AModuleNamedWithoutAFolderIsTheFileHere) {
  // Built from the test folder's unique name, since the copy goes into the current directory,
  // which other runs may share.
  const std::string name = dir.filename().string() + ".so";
  // copy_file throws if the name already exists, so a file already there is not overwritten.
  fs::copy_file(URLDB_MODULE_PATH, fs::current_path() / name);
  const CliRun r = runCliApart(std::vector<std::string>{"info", "--module", name});
  // TearDown clears only the test's own folder, so the copy is removed here, before the checks.
  fs::remove(fs::current_path() / name);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The start line in the output shows that the module was loaded and started, which the exit code
  // alone does not.
  EXPECT_NE(r.out.find("start   0 (ok)"), std::string::npos) << r.out;
}
#endif

}  // namespace
}  // namespace urldb
