// The trace behind `urldb match --explain` follows the module's matching:
// over trees of every condition type and over the embedded default
// database it yields exactly the ids the module yields, in its order, each
// with the conditions that led to it.
#include <gtest/gtest.h>

#include "bench/url_mix.h"
#include "client/match_driver.h"
#include "rules/compiler.h"
#include "rules/demonstration_rules.h"
#include "rules/match_trace.h"
#include "rules/rule_section.h"
#include "started_module.h"
#include "tests/cli_run.h"
#include "tests/support/match_workload.h"

namespace urldb {
namespace {

// The fixture runs a module with one acquired rule database, which matchUrl and traceMatch both
// read, so their results can be compared directly. A test calls open() once with its section, then
// either expectSameIds() for a list of URLs or traceMatch() itself to look at the condition texts.
// TearDown gives everything back in reverse order. The MatchExplain test does without the fixture
// and checks the text and JSON that the command line tool prints.
class MatchTrace : public ::testing::Test {
 protected:
  // An empty span lends no section, which leaves the module with its embedded default database.
  // The section is set before the load that reads it, and the descriptor's version before the
  // acquire that fills in dataPointer.
  void open(std::span<const uint8_t> section) {
    if (!section.empty()) host.setSection(7, section);
    ASSERT_EQ(host.start(), 0u);
    descriptor.descriptorVersion = 3;
    ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
    ASSERT_EQ(host.acquire(URLDB_KIND_RULES, &descriptor), 0u);
  }
  void TearDown() override {
    host.release(&descriptor);
    host.unload(URLDB_KIND_RULES);
    host.stop();
  }
  // Every URL: the trace's ids are the module's. Returns the hits seen.
  size_t expectSameIds(const std::vector<std::string>& urls) {
    const RuleDatabase& db = *static_cast<const RuleDatabase*>(descriptor.dataPointer);
    size_t seen = 0;
    for (const std::string& url : urls) {
      client::DecomposedUrl d;
      // URLs that do not decompose are passed over and add nothing to the returned count, so
      // callers check that count to be sure something was compared.
      if (!client::decomposeUrl(url, d)) continue;
      std::vector<client::RuleHit> hits;
      client::matchUrl(db, d, hosting::ModuleHost::hostServiceFunction(), hits);
      std::vector<uint32_t> module, traced;
      for (const auto& h : hits) module.push_back(h.id);
      for (const auto& t : rules::traceMatch(db, d)) {
        traced.push_back(t.id);
        EXPECT_FALSE(t.conditions.empty()) << url;
      }
      // Comparing the vectors checks order and repeats as well as the set of ids.
      EXPECT_EQ(traced, module) << url;
      seen += module.size();
    }
    return seen;
  }

  hosting::ModuleHost host{URLDB_MODULE_PATH};
  ViewDescriptor descriptor{};
};

TEST_F(MatchTrace, FollowsEveryConditionType) {
  const testdata::MatchWorkload w = testdata::makeMatchWorkload();
  open(w.section);
  // More hits than URLs means that some URLs hit several times, so the order of ids is tested too.
  EXPECT_GT(expectSameIds(w.urls), w.urls.size());
}

TEST_F(MatchTrace, FollowsTheDefaultDatabase) {
  open({});
  std::vector<std::string> urls = bench::urlMix(3000);
  // The URLs that the demonstration rules list as expectations join the mix, so rules the mix may
  // miss are exercised as well.
  for (const auto& e : rules::demonstrationRules().expectations) urls.push_back(e.url);
  EXPECT_GT(expectSameIds(urls), 100u);
}

// A window of one byte is named by its text like a longer one (its
// condition says "1 byte", not "1 bytes").
TEST_F(MatchTrace, NamesTheTextOfWindowsOfEveryLength) {
  rules::RuleCompiler compiler;
  rules::CompiledRules compiled;
  ASSERT_TRUE(compiler.compileText("t.rules",
                                   "path segment 1 starts with \"a\" => 1 tag 4\n"
                                   "path segment 2 ends with \"z\" => 2 tag 4\n"
                                   "query parameter 1 contains \"q\" => 3 tag 4\n"
                                   "fragment is present and path segment 1 starts with \"ab\" => 4 tag 4\n",
                                   compiled))
      << compiler.diagnostics().format();
  // Only the roots are moved out; the records and the header are still read from the same object.
  const dbtools::Bytes section = rules::buildRuleSection(std::move(compiled.roots), compiled.records, compiled.header);
  open(section);
  const RuleDatabase& db = *static_cast<const RuleDatabase*>(descriptor.dataPointer);
  client::DecomposedUrl d;
  // This URL meets all four rules: abc starts with both "a" and "ab", xyz ends with "z", the
  // parameter pq contains "q" although it has no value, and the fragment is f.
  ASSERT_TRUE(client::decomposeUrl("http://h.test/abc/xyz?pq#f", d));
  std::vector<std::string> shown;
  for (const rules::TracedHit& t : rules::traceMatch(db, d)) {
    std::string chain;
    // Conditions are joined in the order the trace lists them, so rule 4 must show its fragment
    // test before its path test.
    for (const std::string& c : t.conditions) chain += (chain.empty() ? "" : " > ") + c;
    shown.push_back(std::to_string(t.id) + ": " + chain);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "1: path segment 1 starts with \"a\"",
                       "2: path segment 2 ends with \"z\"",
                       "3: query parameter 1 contains \"q\"",
                       "4: fragment is present > path segment 1 starts with \"ab\"",
                   }));
}

TEST(MatchExplain, NamesTheConditionsOfEveryHit) {
  // No rule file is named, so the ids come from the default database. The third URL hits nothing,
  // and the exit code must still be 0.
  const testing::CliRun r = testing::runCliApart(
      {"match", "--explain", "http://gate.example/x", "http://search.invalid/find?q=x&xdebug=2", "http://none.test/"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each hit is explained on a line of its own that starts with a tab, below the URL's line. In
  // the first chain, segment x is shorter than 5 bytes, so the trace goes through the else branch,
  // and that condition is named by its length instead of its text.
  EXPECT_EQ(r.out,
            "http://gate.example/x\thit 90007 tag 4\n"
            "\thit 90007 tag 4: host is \"gate.example\" > else of path segment 1 starts with 5 bytes > "
            "host is \"gate.example\"\n"
            "http://search.invalid/find?q=x&xdebug=2\thit 90005 tag 3\n"
            "\thit 90005 tag 3: host is \"search.invalid\" > query parameter 2 contains \"debug=\"\n"
            "http://none.test/\tno match\n");
  const testing::CliRun json = testing::runCliApart({"match", "--explain", "--json", "https://cart.shop.example/"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // The last two labels of cart.shop.example are shop.example, which is what "2 labels at -1"
  // selects. The closing brackets in the searched text also pin explain as the last member of the
  // object.
  EXPECT_NE(json.out.find(",\"explain\":[{\"id\":90002,\"conditions\":[\"host 2 labels at -1 is \\\"shop.example\\\"\"]}]}"),
            std::string::npos)
      << json.out;
}

}  // namespace
}  // namespace urldb
