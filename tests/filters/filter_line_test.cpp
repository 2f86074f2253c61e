// Which filter-list and hosts lines the importers compile, and the reason
// for every line they skip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/filter_line.h"
#include "rules/hosts_line.h"
#include "rules/list_import.h"

namespace urldb::rules {
namespace {

// Feeds single lines and whole lists to the importers and compares the results with literal
// expectations. The first tests call the line parsers directly and reduce the parsed kind to a
// short word, or to the skip category when a line is refused. The last two go through
// ListImporter: addList for the input, then finish, which returns the compiled records, a map from
// ids to source lines, and the skipped lines. Importers and parsed values are local, so the tests
// share no state.
struct LineCase {
  std::string line;
  std::string outcome;  // "filter", "comment", "blank" or the skip category
};

// A skipped line leaves the switch through break and is named by its category, so one string can
// stand for either result. The reason is read on that path alone.
std::string outcomeOf(const FilterLine& parsed) {
  switch (parsed.kind) {
    case LineKind::blank: return "blank";
    case LineKind::comment: return "comment";
    case LineKind::filter: return "filter";
    case LineKind::skipped: break;
  }
  return std::string(categoryName(parsed.reason.category));
}

TEST(FilterLine, EachLineCompilesOrNamesItsReason) {
  const std::vector<LineCase> cases = {
      {"||example.test^", "filter"},
      {"@@||example.test^", "filter"},
      {"||Example.TEST^", "filter"},
      {"||example.test/ads/banner", "filter"},
      {"||example.test^ads/", "filter"},
      {"||example.test/ads*", "filter"},
      {"||example.test^*", "filter"},
      {"||example.test/a/b|", "filter"},
      {"||example.test/ads^", "filter"},
      {"|https://example.test/x", "filter"},
      {"|http://example.test^", "filter"},
      {"||example.test/Ads$match-case", "options"},
      {"  ||example.test^  \r", "filter"},
      {"||1.2.3.4^", "filter"},
      {"", "blank"},
      {"   ", "blank"},
      {"! comment", "comment"},
      {"[Adblock Plus 2.0]", "comment"},
      {"# a comment", "comment"},
      {"##.banner", "cosmetic"},
      {"example.test##.banner", "cosmetic"},
      {"example.test#@#.banner", "cosmetic"},
      {"example.test##+js(noeval)", "cosmetic"},
      {"example.test#?#div:has(a)", "cosmetic"},
      {"example.test$$script", "cosmetic"},
      {"||example.test^$third-party", "options"},
      {"||example.test^$script,match-case", "options"},
      {"||example.test^$important", "options"},
      {"||example.test^$", "options"},
      {"@@||example.test^$document", "options"},
      {"/banner\\d+/", "regex"},
      {"/ads/$script", "regex"},
      {"||example.test/*/ads", "wildcard"},
      {"||ex*ample.test^", "wildcard"},
      {"||example.test/a*|", "wildcard"},
      {"/ads/banner", "unanchored"},
      {"ads.js", "unanchored"},
      {"*", "unanchored"},
      {"example.test", "unanchored"},
      {"||", "unanchored"},
      {"||example.test", "host-end"},
      {"||example.test|", "host-end"},
      {"||example.test:8080/", "host-end"},
      {"||example.test^8080", "host-end"},
      {"||example..test^", "host"},
      {"||.example.test^", "host"},
      {"||exämple.test^", "host"},
      {"||example.123^", "host"},
      {"||1.2.3.04^", "host"},
      {"||example.test/a^b", "separator"},
      {"||example.test^|", "separator"},
      {"||example.test/a^|", "separator"},
      {"||example.test/a?b=1", "filter"},
      {"||example.test/a?b=1&c", "filter"},
      {"||example.test^a?b", "filter"},
      {"||example.test/a?", "path"},
      {"||example.test/a?b|", "path"},
      {"||example.test/a?b'c", "path"},
      {"||example.test/a?b^", "separator"},
      {"||example.test/a#b", "path"},
      {"||example.test/a b", "path"},
      {"||example.test/a|b", "path"},
      {"|ftp://example.test/", "anchor"},
      {"|javascript:", "anchor"},
      {std::string("||exa\0mple.test^", 16), "malformed"},
      {"||example.test/\x01", "malformed"},
      {"||example.test/" + std::string(9000, 'a'), "malformed"},
  };
  for (const LineCase& c : cases) EXPECT_EQ(outcomeOf(parseFilterLine(c.line)), c.outcome) << c.line;
}

TEST(FilterLine, KeepsWhatTheFilterSays) {
  // The first ^ stands between host and path and becomes the path's leading slash; the last one
  // becomes separatorEnd and leaves no byte in the path. The host is lowered to sub.example.test,
  // while the path keeps its case.
  FilterLine parsed = parseFilterLine("@@||Sub.Example.TEST^Ads/Banner^");
  ASSERT_EQ(parsed.kind, LineKind::filter);
  EXPECT_TRUE(parsed.pattern.exception);
  EXPECT_EQ(parsed.pattern.anchor, HostAnchor::domain);
  EXPECT_EQ(parsed.pattern.host, "sub.example.test");
  EXPECT_EQ(parsed.pattern.path, "/Ads/Banner");
  EXPECT_TRUE(parsed.pattern.separatorEnd);
  EXPECT_FALSE(parsed.pattern.endAnchor);

  // The scheme is recognised in capitals too. It ends up in the anchor value and the closing bar
  // in endAnchor, so the path is just /a.
  parsed = parseFilterLine("|HTTPS://example.test/a|");
  ASSERT_EQ(parsed.kind, LineKind::filter);
  EXPECT_EQ(parsed.pattern.anchor, HostAnchor::startHttps);
  EXPECT_EQ(parsed.pattern.path, "/a");
  EXPECT_TRUE(parsed.pattern.endAnchor);
}

TEST(HostsLine, NamesAfterAnAddressOrAlone) {
  struct Case {
    std::string line;
    std::vector<std::string> hosts;  // "" for a name skipped
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"0.0.0.0 ads.example.test", {"ads.example.test"}, "filter"},
      {"127.0.0.1\tads.example.test  track.example.test # both", {"ads.example.test", "track.example.test"}, "filter"},
      {"::1 ads.example.test", {"ads.example.test"}, "filter"},
      {"ads.example.test", {"ads.example.test"}, "filter"},
      {"0.0.0.0 Ads.Example.Test", {""}, "filter"},
      {"127.0.0.1 localhost", {""}, "filter"},
      {"0.0.0.0 0.0.0.0", {""}, "filter"},
      {"0.0.0.0 bad..name", {""}, "filter"},
      {"# comment", {}, "comment"},
      {"", {}, "blank"},
      {"0.0.0.0", {}, "malformed"},
      {"two names", {}, "malformed"},
      {std::string("0.0.0.0 a\0b.test", 16), {}, "malformed"},
  };
  for (const Case& c : cases) {
    HostsLine parsed = parseHostsLine(c.line);
    std::string outcome = parsed.kind == LineKind::filter    ? "filter"
                          : parsed.kind == LineKind::comment ? "comment"
                          : parsed.kind == LineKind::blank   ? "blank"
                                                             : std::string(categoryName(parsed.reason.category));
    EXPECT_EQ(outcome, c.outcome) << c.line;
    std::vector<std::string> hosts;
    for (const HostsEntry& e : parsed.entries) hosts.push_back(e.host);
    EXPECT_EQ(hosts, c.hosts) << c.line;
  }
}

// Of the ten input lines, the title counts nowhere, four compile and five are skipped: two for
// options, then one each for the cosmetic rule, the regex and localhost.
TEST(ListImport, SummaryCountsCategoriesMostFirstAndIdsGroupByTag) {
  ListImporter importer;
  importer.addList(ListFormat::adblock, "a.txt",
                   "! title\n@@||ok.example.test^\n||example.test^\n##.ad\n||x.test^$script\n"
                   "||y.test^$image\n||example.test/a|\n/regex/\n");
  // Ids are given across both lists together: this hosts entry gets id 2, ahead of the
  // end-anchored block that came earlier in a.txt but belongs to a later tag group.
  importer.addList(ListFormat::hosts, "hosts", "0.0.0.0 h.example.test\n127.0.0.1 localhost\n");
  ImportedLists out = importer.finish();
  EXPECT_EQ(out.summary(), "4 filters compiled, 5 skipped: options 2, cosmetic 1, regex 1, reserved 1");
  ASSERT_EQ(out.records.size(), 4u);
  // Plain blocks (tag 1), then the guarded block (tag 0x25), then the exception.
  EXPECT_EQ(out.map[0].text, "||example.test^");
  EXPECT_EQ(out.map[1].text, "0.0.0.0 h.example.test");
  EXPECT_EQ(out.map[2].text, "||example.test/a|");
  EXPECT_EQ(out.map[3].text, "@@||ok.example.test^");
  EXPECT_EQ(out.map[3].source, "a.txt");
  EXPECT_EQ(out.map[3].line, 2u);
  // Records and map run in parallel with ids from 1, so the entry for id n is at index n - 1 in
  // both.
  for (size_t i = 0; i < out.records.size(); ++i) {
    EXPECT_EQ(out.records[i].ruleId, i + 1);
    EXPECT_EQ(out.map[i].id, i + 1);
  }
  EXPECT_EQ(out.records[0].tag, 1);
  EXPECT_EQ(out.records[2].tag, 0x25);
  EXPECT_EQ(out.records[3].tag, 2);
  EXPECT_EQ(out.skipped[0].line, 4u);
  EXPECT_EQ(out.skipped[0].text, "##.ad");
}

TEST(ListImport, BinaryAndHugeInputGiveSkippedLinesNotRules) {
  std::string list = "||good.test^\n";
  // These 256 bytes include 10, the line feed, so they make at least two lines: bytes 0 to 9, and
  // the rest from 11 on. The good filters before and after them must still compile.
  for (int i = 0; i < 256; ++i) list.push_back(char(i));
  list += "\n" + std::string(1 << 20, 'x') + "\n||also.test^\n";
  ListImporter importer;
  importer.addList(ListFormat::adblock, "bin", list);
  ImportedLists out = importer.finish();
  EXPECT_EQ(out.records.size(), 2u);
  ASSERT_GE(out.skipped.size(), 2u);
  for (const SkippedLine& s : out.skipped) {
    // The long run of x would otherwise be unanchored, like "ads.js" in the table above, so the
    // malformed check has to come first.
    EXPECT_EQ(s.reason.category, SkipCategory::malformed) << s.line;
    EXPECT_LE(s.text.size(), 200u);
  }
}

}  // namespace
}  // namespace urldb::rules
