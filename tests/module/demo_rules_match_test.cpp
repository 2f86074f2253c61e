// End to end: every demonstration rule of the embedded default database
// hits each URL it lists and misses each of its near misses (the "expect"
// lines of resources/demonstration.rules), through `urldb match` exactly as
// a person runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rules/demonstration_rules.h"
#include "test_files.h"
#include "tests/cli_run.h"

namespace urldb {
namespace {

// Line number -> rule ids, from `urldb match --json` output.
std::map<uint64_t, std::set<uint32_t>> idsByLine(const std::string& json) {
  std::map<uint64_t, std::set<uint32_t>> out;
  std::istringstream in(json);
  for (std::string line; std::getline(in, line);) {
    const uint64_t number = std::stoull(line.substr(line.find("\"line\":") + 7));
    auto& ids = out[number];
    for (size_t at = line.find("\"id\":"); at != std::string::npos; at = line.find("\"id\":", at + 1))
      ids.insert(uint32_t(std::stoul(line.substr(at + 5))));
  }
  return out;
}

TEST(DemoRulesMatch, EveryRuleHitsItsUrlsAndMissesItsNearMisses) {
  const rules::DemonstrationRules& demo = rules::demonstrationRules();
  ASSERT_FALSE(demo.tags.empty());
  std::string input;
  struct Expectation {
    uint32_t rule;
    std::string url;
    bool hit;
  };
  std::vector<Expectation> expectations;
  for (const rules::Expectation& e : demo.expectations) {
    for (uint32_t id : e.ids) expectations.push_back({id, e.url, e.hits});
  }
  for (const auto& e : expectations) input += e.url + "\n";
  testing::TempFile file("demo.urls", std::vector<uint8_t>(input.begin(), input.end()));
  const testing::CliRun run = testing::runCliApart({"match", "--json", "--threads", "3", "--input", file.path()});
  ASSERT_EQ(run.exitCode, 0) << "a demonstration URL was rejected: " << run.err;
  const std::string& bytes = run.out;
  const auto ids = idsByLine(bytes);
  ASSERT_EQ(ids.size(), expectations.size());
  for (size_t i = 0; i < expectations.size(); ++i) {
    const Expectation& e = expectations[i];
    EXPECT_EQ(ids.at(i + 1).count(e.rule), e.hit ? 1u : 0u)
        << "rule " << e.rule << (e.hit ? " should hit " : " should miss ") << e.url;
  }
  // And the tags come from the record set.
  const auto tagged = [&] {
    std::istringstream in(bytes);
    std::string first;
    std::getline(in, first);
    return first;
  }();
  const uint32_t firstId = expectations[0].rule;
  const auto tag = std::find_if(demo.tags.begin(), demo.tags.end(), [&](const rules::RuleTag& t) { return t.ruleId == firstId; });
  ASSERT_NE(tag, demo.tags.end());
  EXPECT_NE(tagged.find("\"id\":" + std::to_string(firstId) + ",\"tag\":" + std::to_string(tag->tag)), std::string::npos)
      << tagged;
}

}  // namespace
}  // namespace urldb
