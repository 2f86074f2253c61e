// The build's container writers (urldb_generate_default_database,
// urldb_pack_fixture_container): the output replaced whole through a
// temporary of a fresh name, another writer's files beside it left alone,
// nothing behind on failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "dbtools/container.h"

namespace urldb::dbtools {
namespace {

namespace fs = std::filesystem;

struct Tool {
  const char* name;
  const char* path;
};
const Tool kTools[] = {
    {"pack_fixture_container", URLDB_PACK_FIXTURE_CONTAINER_PATH},
    {"generate_default_database", URLDB_GENERATE_DEFAULT_DATABASE_PATH},
};

std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class ContainerTools : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("urldb-tools-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs `tool` with `out`; its exit status, standard error in `err`.
  int run(const Tool& tool, const fs::path& out, std::string& err) const {
    const fs::path errFile = dir.string() + ".err";
    const std::string command =
        std::string("'") + tool.path + "' '" + out.string() + "' 2>'" + errFile.string() + "'";
    const int status = std::system(command.c_str());
    err = fileText(errFile);
    fs::remove(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool holdsContainer(const fs::path& p) const {
    const std::string text = fileText(p);
    return readContainer(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())).ok();
  }

  fs::path dir;
};

// Files another writer keeps beside the target, under the names a fixed
// temporary would take, survive the run untouched; the target is whole.
TEST_F(ContainerTools, LeaveOtherFilesBesideTheTargetAlone) {
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.name);
    const fs::path out = dir / "db.container";
    const std::set<std::string> others = {"db.container.partial", "db.container.tmp", ".db.container.tmp"};
    for (const std::string& name : others) std::ofstream(dir / name) << "another writer's " << name;
    std::ofstream(out) << "stale";
    std::string err;
    ASSERT_EQ(run(tool, out, err), 0) << err;
    EXPECT_TRUE(holdsContainer(out));
    for (const std::string& name : others) EXPECT_EQ(fileText(dir / name), "another writer's " + name);
    std::set<std::string> expected = others;
    expected.insert("db.container");
    EXPECT_EQ(namesIn(dir), expected) << "a temporary file was left behind";
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
}

// Where the target cannot be written: exit 1, one line naming it, and
// nothing left in the folder.
TEST_F(ContainerTools, FailNamingTheTargetAndLeaveNothing) {
  fs::create_directories(dir / "taken" / "inside");
  const fs::path targets[] = {dir / "missing" / "db.container", dir / "taken"};
  for (const Tool& tool : kTools) {
    for (const fs::path& out : targets) {
      SCOPED_TRACE(std::string(tool.name) + " " + out.string());
      std::string err;
      EXPECT_EQ(run(tool, out, err), 1);
      EXPECT_EQ(err.rfind(std::string(tool.name) + ": " + out.string() + ": ", 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_EQ(namesIn(dir), std::set<std::string>{"taken"});
      EXPECT_EQ(namesIn(dir / "taken"), std::set<std::string>{"inside"});
    }
  }
}

// Two builds writing one file at once: both succeed, the file is whole.
TEST_F(ContainerTools, WritersIntoOneFolderDoNotClash) {
  const Tool& tool = kTools[0];
  const fs::path out = dir / "db.container";
  const fs::path failures = dir.string() + ".failures";
  std::string command;
  for (int i = 0; i < 8; ++i) {
    command += std::string("('") + tool.path + "' '" + out.string() + "' || echo " + std::to_string(i) +
               " >>'" + failures.string() + "') & ";
  }
  command += "wait";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_FALSE(fs::exists(failures)) << "writers that failed: " << fileText(failures);
  fs::remove(failures);
  EXPECT_TRUE(holdsContainer(out));
  EXPECT_EQ(namesIn(dir), std::set<std::string>{"db.container"});
}

}  // namespace
}  // namespace urldb::dbtools
