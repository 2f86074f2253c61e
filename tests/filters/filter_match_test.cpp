// Imported filters matched through the module: each form against the URLs
// it must match and its near misses, with the verdict a caller gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_matcher.h"

namespace urldb::testing {
namespace {

// Compiles small filter lists into a ListMatcher and looks URLs up in it, expecting "block",
// "allow" or "none". Most tests pass a list and a table of URLs to expectVerdicts; the others keep
// the matcher themselves to look at its root count, its imported records or the single rule hits
// behind a verdict. Matchers are built inside the test that uses them, so no rules carry over from
// one test to another.
struct VerdictCase {
  std::string url;
  std::string verdict;
};

// The list is compiled once and all URLs run against that one matcher, so filters in the same list
// can affect each other's verdicts. A mismatch does not stop the loop, and its message shows both
// list and URL.
void expectVerdicts(const std::string& list, const std::vector<VerdictCase>& cases) {
  ListMatcher matcher(list);
  for (const VerdictCase& c : cases) EXPECT_EQ(matcher.verdict(c.url), c.verdict) << list << " on " << c.url;
}

TEST(FilterMatch, HostAndSubdomains) {
  // A filter with only a host accepts a port and a trailing dot after the name, unlike the path
  // filters further down. The near misses put the name inside a longer label, before another
  // label, or in the path.
  expectVerdicts("||example.test^\n", {
                                          {"https://example.test/", "block"},
                                          {"http://a.b.example.test/x?y#z", "block"},
                                          {"https://EXAMPLE.Test/", "block"},
                                          {"https://example.test:8080/", "block"},
                                          {"https://example.test./", "block"},
                                          {"https://xexample.test/", "none"},
                                          {"https://example.test.other/", "none"},
                                          {"https://test/", "none"},
                                          {"https://other.test/example.test/", "none"},
                                      });
}

// Each host is one step over the URL's last labels, hosts of one label
// count in one root: a host of any length, beside a shorter and a longer
// one, matches its own name and subdomains only. A URL whose last labels
// span more than 255 bytes (the range's length wraps) must not match a
// host that the wrapped bytes spell.
TEST(FilterMatch, HostsOfEveryLabelCountMatchWhole) {
  // A host of 251 bytes (labels hold at most 63).
  const std::string longest =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(59, 'd');
  // The hosts have six, three, one, three and four labels. With 256 more bytes the longest one
  // spans 251 + 256 = 507 bytes, and 507 - 256 = 251 is the filter's own length again, so a
  // comparison that trusted the wrapped length would match. The x.y.test filter starts with a
  // single bar, so w.x.y.test is no match although subdomains of the other hosts are.
  expectVerdicts("||a.b.c.d.example.test^\n||b.example.test^\n||one^\n|https://x.y.test^\n||" + longest + "^\n",
                 {
                     {"https://a.b.c.d.example.test/", "block"},
                     {"https://z.a.b.c.d.example.test/", "block"},
                     {"https://b.c.d.example.test/", "none"},
                     {"https://xa.b.c.d.example.test/", "none"},
                     {"https://b.example.test/", "block"},
                     {"https://q.b.example.test/", "block"},
                     {"https://example.test/", "none"},
                     {"https://one/", "block"},
                     {"https://x.one/", "block"},
                     {"https://one.test/", "none"},
                     {"https://x.y.test/", "block"},
                     {"https://w.x.y.test/", "none"},
                     {"https://y.test/", "none"},
                     {"https://" + longest + "/", "block"},
                     {"https://z." + longest + "/", "block"},
                     {"https://" + longest + "d/", "none"},
                     // The last four labels span 251 + 256 bytes, the first
                     // 251 of them the filter's host.
                     {"https://" + longest + std::string(256, 'd') + "/", "none"},
                 });
}

TEST(FilterMatch, ExceptionWinsOverBlock) {
  // An exception gives "allow" only where a block matches as well: lonely.test has no block, so
  // its verdict is "none". The path exception needs its closing slash, so /free/x is allowed while
  // /free stays blocked.
  expectVerdicts("||example.test^\n@@||ok.example.test^\n@@||example.test/free/\n@@||lonely.test^\n",
                 {
                     {"https://lonely.test/", "none"},
                     {"https://example.test/", "block"},
                     {"https://ok.example.test/", "allow"},
                     {"https://a.ok.example.test/x", "allow"},
                     {"https://example.test/free/x", "allow"},
                     {"https://example.test/free", "block"},
                     {"https://ok.test/", "none"},
                 });
}

TEST(FilterMatch, PathPrefixCrossesSegments) {
  // The last segment of a filter is a prefix, so /ads/ban also matches /ads/banner, but earlier
  // segments must be whole, so /adsx/ban fails. Case is ignored. A filter with a path does not
  // match when the URL has a port or a trailing dot after the host. In the second filter ^ acts as
  // the slash before "track".
  expectVerdicts("||paths.test/ads/ban\n||caret.test^track\n||slash.test/dir/\n",
                 {
                     {"https://paths.test/ads/ban", "block"},
                     {"https://paths.test/ads/banner?x=1", "block"},
                     {"https://sub.paths.test/ADS/BAN", "block"},
                     {"https://paths.test/ads/ba", "none"},
                     {"https://paths.test/ads", "none"},
                     {"https://paths.test/x/ads/ban", "none"},
                     {"https://paths.test/adsx/ban", "none"},
                     {"https://paths.test:8080/ads/ban", "none"},
                     {"https://paths.test./ads/ban", "none"},
                     {"https://caret.test/track", "block"},
                     {"https://caret.test/trackers", "block"},
                     {"https://caret.test/trac", "none"},
                     {"https://caret.test:8080/track", "none"},
                     {"https://slash.test/dir/", "block"},
                     {"https://slash.test/dir/x", "block"},
                     {"https://slash.test/dir", "none"},
                     {"https://slash.test/directory/", "none"},
                 });
}

TEST(FilterMatch, AnchorsAtStartAndEnd) {
  expectVerdicts("|https://anch.test/x\n|http://plain.test^\n||end.test/a/b|\n",
                 {
                     {"https://anch.test/x", "block"},
                     {"https://anch.test/xyz", "block"},
                     {"http://anch.test/x", "none"},
                     {"https://www.anch.test/x", "none"},
                     {"https://user@anch.test/x", "none"},
                     {"https://anch.test:8443/x", "none"},
                     {"http://plain.test/", "block"},
                     {"http://plain.test:81/", "block"},
                     {"https://plain.test/", "none"},
                     {"http://a.plain.test/", "none"},
                     {"https://end.test/a/b", "block"},
                     {"https://x.end.test/a/b", "block"},
                     {"https://end.test/a/b/", "none"},
                     {"https://end.test/a/b?", "none"},
                     {"https://end.test/a/b?x", "none"},
                     {"https://end.test/a/b#f", "none"},
                     {"https://end.test/a/bc", "none"},
                     {"https://end.test/a", "none"},
                 });
}

TEST(FilterMatch, QueryAfterTheWholePath) {
  // The path must match whole, and so must the query pieces before the last; only the last piece
  // is a prefix. With "zone=1&si", the query zone=1&size=2 matches because "size" starts with
  // "si", while zone=12&si fails on its first piece. The pieces must also open the query, so
  // x&zone=1&si fails, and a question mark after # starts no query.
  expectVerdicts("||q.test/ads/show?zone=1&si\n||root.test/a?b\n", {
                                                      {"https://q.test/ads/show?zone=1&size=2", "block"},
                                                      {"https://q.test/ADS/Show?ZONE=1&si", "block"},
                                                      {"https://x.q.test/ads/show?zone=1&si#f", "block"},
                                                      {"https://q.test/ads/show?zone=1", "none"},
                                                      {"https://q.test/ads/show?zone=12&si", "none"},
                                                      {"https://q.test/ads/show?x&zone=1&si", "none"},
                                                      {"https://q.test/ads/shows?zone=1&si", "none"},
                                                      {"https://q.test/ads/show/?zone=1&si", "none"},
                                                      {"https://q.test/x/ads/show?zone=1&si", "none"},
                                                      {"https://q.test:81/ads/show?zone=1&si", "none"},
                                                      {"https://q.test/ads/show#?zone=1&si", "none"},
                                                      {"https://root.test/a?b", "block"},
                                                      {"https://root.test/a?bc=1", "block"},
                                                      {"https://root.test/a?", "none"},
                                                      {"https://root.test/a", "none"},
                                                  });
}

TEST(FilterMatch, SeparatorAfterThePath) {
  // The separator matches the end of the URL or one byte other than a letter, a digit or one of -
  // . _ %. That is why /ads%20 passes although it encodes a space, while /ads~ is blocked.
  expectVerdicts("||sep.test/ads^\n", {
                                          {"https://sep.test/ads", "block"},
                                          {"https://sep.test/ads/", "block"},
                                          {"https://sep.test/ads?x", "block"},
                                          {"https://sep.test/ads#x", "block"},
                                          {"https://sep.test/ads:x", "block"},
                                          {"https://sep.test/ads=1", "block"},
                                          {"https://sep.test/ADS~", "block"},
                                          {"https://sep.test/ads-x", "none"},
                                          {"https://sep.test/ads.x", "none"},
                                          {"https://sep.test/ads_", "none"},
                                          {"https://sep.test/ads%20", "none"},
                                          {"https://sep.test/adsx", "none"},
                                      });
}

TEST(FilterMatch, FiltersSharingAHostShareItsNodes) {
  {
    ListMatcher shared("||a.example.test^\n||b.example.test^\n||c.example.test/x\n");
    // Every chain starts at the same label nodes: one root.
    EXPECT_EQ(shared.rootCount(), 1u);
    EXPECT_EQ(shared.verdict("https://b.example.test/"), "block");
    EXPECT_EQ(shared.verdict("https://c.example.test/x"), "block");
    EXPECT_EQ(shared.verdict("https://example.test/x"), "none");
  }
  // Different conditions below one entry meet in forks, in the same root.
  ListMatcher split("||example.test/a\n||example.test/bb\n||example.test/ccc\n"
                    "||example.test/dddd\n||example.test/eeeee\n||example.test/a/b|\n");
  // The six filters need prefixes of five different lengths and one exact path, all below the same
  // host entry.
  EXPECT_EQ(split.rootCount(), 1u);
  for (const char* url : {"https://example.test/a", "https://example.test/bbb", "https://example.test/ccc",
                          "https://example.test/dddd", "https://example.test/eeeeee", "https://example.test/a/b"})
    EXPECT_EQ(split.verdict(url), "block") << url;
  // These URLs are one byte shorter than the prefixes they resemble: "cc" lacks the last byte of
  // "ccc" and "eeee" that of "eeeee". "b" lacks one of "bb".
  for (const char* url : {"https://example.test/b", "https://example.test/cc", "https://example.test/eeee"})
    EXPECT_EQ(split.verdict(url), "none") << url;
}

TEST(FilterMatch, HitsNameEveryMatchingRule) {
  // The blocks get ids 1 and 2 and the exception 3, since exceptions are numbered after blocks.
  // All three match the URL below, so hits must report the overridden blocks too, although the
  // verdict is "allow".
  ListMatcher matcher("||example.test^\n||sub.example.test^\n@@||sub.example.test/ok\n");
  std::vector<client::RuleHit> hits = matcher.hits("https://sub.example.test/ok");
  std::vector<uint32_t> ids;
  for (const client::RuleHit& h : hits) ids.push_back(h.id);
  // Sorting keeps the test independent of the order in which matches are reported.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(matcher.verdict("https://sub.example.test/ok"), "allow");
}

TEST(FilterMatch, HostsEntriesBlockTheNameAndItsSubdomains) {
  // The format argument matters: a bare "plain.test" is skipped as unanchored in a filter list,
  // but in hosts format it is a rule. A hosts name covers subdomains just as a || filter does.
  ListMatcher matcher("0.0.0.0 ads.example.test\nplain.test\n", rules::ListFormat::hosts);
  EXPECT_EQ(matcher.verdict("https://ads.example.test/"), "block");
  EXPECT_EQ(matcher.verdict("https://x.ads.example.test/"), "block");
  EXPECT_EQ(matcher.verdict("https://plain.test/a"), "block");
  EXPECT_EQ(matcher.verdict("https://example.test/"), "none");
}

}  // namespace
}  // namespace urldb::testing

namespace urldb::testing {
namespace {

// Past 65,535 rules the section describes tags by ranges of ids, which the
// importer's numbering (grouped by tag) keeps to a few records.
TEST(FilterMatch, MoreRulesThanExactRecordsHoldKeepTheirTags) {
  // The 40,000 blocks take ids 1 to 40000 and the 30,000 exceptions 40001 to 70000, which puts the
  // total past 65,535 with just one change of tag between the two groups.
  std::string list;
  for (int i = 0; i < 40000; ++i) list += "||h" + std::to_string(i) + ".test^\n";
  for (int i = 0; i < 30000; ++i) list += "@@||ok.h" + std::to_string(i) + ".test/free/\n";
  ListMatcher matcher(list);
  ASSERT_EQ(matcher.imported().records.size(), 70000u);
  EXPECT_EQ(matcher.verdict("https://h39999.test/"), "block");
  EXPECT_EQ(matcher.verdict("https://ok.h29999.test/free/x"), "allow");
  // The exception covers /free/ only. On another path the URL falls back to the block on
  // h29999.test, of which ok.h29999.test is a subdomain.
  EXPECT_EQ(matcher.verdict("https://ok.h29999.test/other"), "block");
  EXPECT_EQ(matcher.verdict("https://h40000.test/"), "none");
  const std::vector<client::RuleHit> hits = matcher.hits("https://ok.h7.test/free/");
  ASSERT_EQ(hits.size(), 2u);
  // The id alone decides the expected tag: 1 up to 40000, 6 above. The two hits are the block on
  // h7.test and the exception below its subdomain, so both sides of the border are checked.
  for (const client::RuleHit& hit : hits) EXPECT_EQ(hit.tag, hit.id <= 40000 ? 1 : 6) << hit.id;
}

}  // namespace
}  // namespace urldb::testing

namespace urldb::testing {
namespace {

// Filters of one host that each need a condition of their own below it
// (1,270 of them) hang below that host's entry in a balanced tree of forks:
// one root, every filter compiled and matched, none matched too much.
TEST(FilterMatch, ManyConditionsBelowOneHostAllCompileInOneRoot) {
  // Position sets how many "/s" segments come before the run of a's, from none to four. Odd
  // lengths stay open as prefixes and even lengths get an end anchor. The lengths stop at 254
  // because a longer path segment is refused by the importer.
  std::string list;
  for (int position = 1; position <= 5; ++position)
    for (int length = 1; length <= 254; ++length) {
      std::string path;
      for (int p = 1; p < position; ++p) path += "/s";
      list += "||h.test" + path + "/" + std::string(size_t(length), 'a') + (length % 2 ? "\n" : "|\n");
    }
  ListMatcher matcher(list);
  EXPECT_EQ(matcher.rootCount(), 1u);
  EXPECT_EQ(matcher.imported().records.size(), 5u * 254u);
  EXPECT_TRUE(matcher.imported().skipped.empty());
  EXPECT_EQ(matcher.hits("https://h.test/a").size(), 1u);
  // Prefixes of odd length, the exact even length 8.
  EXPECT_EQ(matcher.hits("https://h.test/s/s/aaaaaaaa").size(), 5u);
  // On the URL with eight a's, the prefixes of length 1, 3, 5 and 7 match along with the exact
  // path of length 8, which makes five. The added b breaks the exact match and leaves the four
  // prefixes; the prefix of length 9 would need a ninth a.
  EXPECT_EQ(matcher.hits("https://h.test/s/s/aaaaaaaab").size(), 4u);
  EXPECT_EQ(matcher.verdict("https://h.test/b"), "none");
  // Five "s" segments are one more than any filter in the list has, so the fifth stands where the
  // deepest filters expect their run of a's.
  EXPECT_EQ(matcher.verdict("https://h.test/s/s/s/s/s/a"), "none");
}

}  // namespace
}  // namespace urldb::testing
