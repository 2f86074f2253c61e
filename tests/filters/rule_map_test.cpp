// The rule map's text form: written, read back, and refused when damaged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "rules/rule_map.h"

namespace urldb::rules {
namespace {

TEST(RuleMap, RoundTripsAwkwardSourcesAndTexts) {
  std::vector<RuleMapEntry> entries = {
      {7, "dir:with:colons/list.txt", 12, "||example.test^"},
      {2, "tab\tname", 1, std::string("back\\slash\ttab\x01\x7F", 17)},
      {3, "plain", 4000000000u, ""},
  };
  std::string text = formatRuleMap(entries);
  EXPECT_EQ(text.substr(0, 17), "urldb rule map 1\n");
  std::string error;
  std::optional<RuleMap> map = parseRuleMap(text, error);
  ASSERT_TRUE(map) << error;
  ASSERT_EQ(map->entries().size(), 3u);
  EXPECT_EQ(*map->find(7), entries[0]);
  EXPECT_EQ(*map->find(2), entries[1]);
  EXPECT_EQ(*map->find(3), entries[2]);
  EXPECT_EQ(map->find(4), nullptr);
}

TEST(RuleMap, DamagedMapsNameTheirLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "empty file, not a rule map"},
      {"not a map\n", "line 1: not a rule map (expected \"urldb rule map 1\")"},
      {"urldb rule map 1\n1\tx:1\n", "line 2: expected id, source:line and text separated by tabs"},
      {"urldb rule map 1\nx\ta:1\tt\n", "line 2: bad rule id"},
      {"urldb rule map 1\n1\ta\tt\n", "line 2: bad source:line"},
      {"urldb rule map 1\n1\ta:1\tt\\q\n", "line 2: bad escape"},
      {"urldb rule map 1\n2\ta:1\tt\n2\ta:2\tt\n", "line 3: rule ids out of order"},
      {std::string("urldb rule map 1\n1\ta:1\t\xFF\0\n", 25), ""},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<RuleMap> map = parseRuleMap(c.text, error);
    if (c.error.empty()) {
      EXPECT_TRUE(map) << error;
    } else {
      EXPECT_FALSE(map);
      EXPECT_EQ(error, c.error);
    }
  }
}

// A folder of its own under the temporary directory, removed afterwards;
// named for the process too, since another run of the suite (another
// build on the machine) may be in the same test at the same time, and its
// SetUp would empty this one's folder under its writers.
class RuleMapFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("urldb_rule_map_test_" + std::to_string(::getpid()) + "_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::vector<std::string> namesInDir() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir;
};

TEST_F(RuleMapFile, IsReplacedWholeAndMissingFilesAreNamed) {
  const std::string path = (dir / "lists.map").string();
  std::string error;
  ASSERT_TRUE(writeRuleMapFile(path, std::vector<RuleMapEntry>{{1, "l", 1, "a"}}, error)) << error;
  ASSERT_TRUE(writeRuleMapFile(path, std::vector<RuleMapEntry>{{2, "l", 2, "b"}}, error)) << error;
  std::optional<RuleMap> map = readRuleMapFile(path, error);
  ASSERT_TRUE(map) << error;
  ASSERT_EQ(map->entries().size(), 1u);
  EXPECT_EQ(map->entries()[0].text, "b");
  EXPECT_EQ(namesInDir(), std::vector<std::string>{"lists.map"});  // no temporary file left
  std::filesystem::remove(path);
  EXPECT_FALSE(readRuleMapFile(path, error));
  EXPECT_EQ(error, "cannot open '" + path + "'");
  EXPECT_FALSE(writeRuleMapFile((dir / "missing" / "x.map").string(), std::vector<RuleMapEntry>{}, error));
  EXPECT_NE(error.find("x.map"), std::string::npos) << error;
  EXPECT_TRUE(namesInDir().empty());
}

// A file left where an earlier writer kept its temporary is someone else's:
// it stays as it was.
TEST_F(RuleMapFile, LeavesAFileOfTheOldTemporaryNameAlone) {
  const std::string path = (dir / "lists.map").string();
  { std::ofstream(path + ".tmp", std::ios::binary) << "stale"; }
  std::string error;
  ASSERT_TRUE(writeRuleMapFile(path, std::vector<RuleMapEntry>{{1, "l", 1, "a"}}, error)) << error;
  std::ifstream stale(path + ".tmp", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stale), {}), "stale");
  EXPECT_EQ(namesInDir(), (std::vector<std::string>{"lists.map", "lists.map.tmp"}));
}

// Two compiles writing maps into one folder at once: every write succeeds,
// each map is whole, and no temporary is left.
TEST_F(RuleMapFile, WritersIntoOneFolderDoNotMeet) {
  constexpr int kWrites = 200;
  std::vector<RuleMapEntry> entries;
  for (uint32_t id = 1; id <= 500; ++id) entries.push_back({id, "list.txt", id, "||host" + std::to_string(id) + ".test^"});
  const std::string expected = formatRuleMap(entries);
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& path) {
    std::string error;
    for (int i = 0; i < kWrites; ++i)
      if (!writeRuleMapFile(path, entries, error)) ++failures;
  };
  const std::string shared = (dir / "shared.map").string();
  std::thread a(writer, shared), b(writer, shared), c(writer, (dir / "other.map").string());
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures.load(), 0);
  for (const char* name : {"shared.map", "other.map"}) {
    std::ifstream in(dir / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected) << name;
  }
  EXPECT_EQ(namesInDir(), (std::vector<std::string>{"other.map", "shared.map"}));
}

}  // namespace
}  // namespace urldb::rules
