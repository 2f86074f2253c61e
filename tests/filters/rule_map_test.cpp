// The rule map's text form: written, read back, and refused when damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

TEST(RuleMap, FileIsReplacedWholeAndMissingFilesAreNamed) {
  const std::string path = (std::filesystem::temp_directory_path() / "urldb_rule_map_test.map").string();
  std::string error;
  ASSERT_TRUE(writeRuleMapFile(path, std::vector<RuleMapEntry>{{1, "l", 1, "a"}}, error)) << error;
  ASSERT_TRUE(writeRuleMapFile(path, std::vector<RuleMapEntry>{{2, "l", 2, "b"}}, error)) << error;
  std::optional<RuleMap> map = readRuleMapFile(path, error);
  ASSERT_TRUE(map) << error;
  ASSERT_EQ(map->entries().size(), 1u);
  EXPECT_EQ(map->entries()[0].text, "b");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  std::filesystem::remove(path);
  EXPECT_FALSE(readRuleMapFile(path, error));
  EXPECT_EQ(error, "cannot open '" + path + "'");
  EXPECT_FALSE(writeRuleMapFile("/nonexistent-dir/x.map", std::vector<RuleMapEntry>{}, error));
}

}  // namespace
}  // namespace urldb::rules
