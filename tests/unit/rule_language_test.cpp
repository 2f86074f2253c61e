// The rule language: the keys conditions compile to, the trees lines build,
// and a table of malformed sources with their messages and places.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "hashing/crc64.h"
#include "client/url_decomposer.h"
#include "rules/compiler.h"
#include "rules/condition_keys.h"
#include "urldb/abi.h"

namespace urldb::rules {
namespace {

// Compiles short rule sources held in strings and compares the resulting node trees, tag records,
// expectations and error reports with values written out here. The helper compile gives each
// source a new compiler and returns success, rules and formatted report together, so no test
// depends on another. Expected keys come from crc64 over the text as it stands in a decomposed
// URL, not as the rule spells it; the escaping test goes further and asks the decomposer itself
// for the expected text.
uint64_t hashOf(const char* text, bool lower = false) { return crc64(text, std::strlen(text), lower); }

// Compiles `source` as the file "t.rules"; includes come from `files`.
struct Compiled {
  bool ok = false;
  CompiledRules rules;
  std::string errors;
};
Compiled compile(const std::string& source, std::map<std::string, std::string> files = {}) {
  // The callback captures the map by value, so it owns what it serves. It is asked for the path
  // already resolved against the including file: "b.rules" named inside lib/a.rules arrives as
  // "lib/b.rules". The text put in why becomes the end of the error, as in: the rules file
  // "missing.rules" cannot be opened.
  RuleCompiler compiler([files](const std::string& path, std::string& why) -> std::optional<std::string> {
    auto it = files.find(path);
    if (it == files.end()) {
      why = "cannot be opened";
      return std::nullopt;
    }
    return it->second;
  });
  Compiled c;
  // The main source is handed over as text and never asked of the callback. A source that includes
  // "t.rules" is therefore reported as a cycle, not as a file that cannot be opened, though the
  // map holds no such entry.
  c.ok = compiler.compileText("t.rules", source, c.rules);
  c.errors = compiler.diagnostics().format();
  return c;
}

TEST(RuleLanguage, ConditionsCompileToWhatTheMatcherComputes) {
  constexpr uint8_t H = URLDB_PART_HOSTNAME, P = URLDB_PART_PATH, Q = URLDB_PART_PARAMETERS;
  struct Case {
    const char* condition;
    uint8_t type, part;
    int8_t position;
    // The meaning of length depends on the type. Prefix, suffix and substring nodes hold the
    // number of bytes to compare, 5 for "admin"; a hash on position holds the number of joined
    // components, 2 for "shop.example". Conditions on a whole part leave position, length and
    // positionCount at 0.
    uint8_t length, positionCount;
    uint64_t hash;
    // Count, length and presence conditions put their value in keyByte and leave hash at 0: 3 for
    // three segments, 7 for a length of 7, 1 for present and 0 for absent. Text conditions do the
    // reverse. "ignoring case" sets lowercased to 1 over a hash of the lowercase text, while host
    // texts are lowercased anyway and keep 0.
    uint8_t lowercased, keyByte;
  };
  // A range becomes a start and a count, with the sign of the start giving the direction: 1 to 3
  // is position 1 count 3, -1 to -3 is position -1 count 3, and -128 to -382 is position -128
  // count 255 (382 - 128 + 1), the largest a byte holds. A single position counts as 1. The
  // literal with \xBC is split before "cher" because a hex escape would otherwise swallow the c as
  // one more digit.
  const Case cases[] = {
      // Host texts are converted as the decomposer converts a URL's host.
      {"host is \"www.example\"", URLDB_NODE_IS_HASH, H, 0, 0, 0, hashOf("www.example"), 0, 0},
      {"host is \"WWW.Example\"", URLDB_NODE_IS_HASH, H, 0, 0, 0, hashOf("www.example"), 0, 0},
      {"host is \"b\xC3\xBC" "cher.example\"", URLDB_NODE_IS_HASH, H, 0, 0, 0, hashOf("xn--bcher-kva.example"), 0, 0},
      {"host is \"0x7f.1\"", URLDB_NODE_IS_HASH, H, 0, 0, 0, hashOf("127.0.0.1"), 0, 0},
      {"query is \"b=1&c\"", URLDB_NODE_IS_HASH, Q, 0, 0, 0, hashOf("b=1&c"), 0, 0},
      {"path is \"/Admin\" ignoring case", URLDB_NODE_IS_HASH, P, 0, 0, 0, hashOf("/admin"), 1, 0},
      {"host 2 labels at -1 is \"shop.example\"", URLDB_NODE_HAS_HASH_ON_POSITION, H, -1, 2, 1, hashOf("shop.example"), 0, 0},
      {"path 2 segments at 1 to 3 is \"x/y\"", URLDB_NODE_HAS_HASH_ON_POSITION, P, 1, 2, 3, hashOf("x/y"), 0, 0},
      {"path segment 1 starts with \"admin\"", URLDB_NODE_PART_PREFIX, P, 1, 5, 1, hashOf("admin"), 0, 0},
      {"path segment -1 ends with \"html\"", URLDB_NODE_PART_SUFFIX, P, -1, 4, 1, hashOf("html"), 0, 0},
      {"host label 1 starts with \"WWW\"", URLDB_NODE_PART_PREFIX, H, 1, 3, 1, hashOf("www"), 0, 0},
      {"query parameter 1 to 2 contains \"id=\"", URLDB_NODE_PART_SUBSTRING, Q, 1, 3, 2, hashOf("id="), 0, 0},
      {"query parameter -1 to -3 contains \"ID\" ignoring case", URLDB_NODE_PART_SUBSTRING, Q, -1, 2, 3, hashOf("id"), 1, 0},
      {"path segment 2 over 0 places starts with \"a\"", URLDB_NODE_PART_PREFIX, P, 2, 1, 0, hashOf("a"), 0, 0},
      {"path has 3 segments", URLDB_NODE_PART_COUNT_IS, P, 0, 0, 0, 0, 0, 3},
      {"host has 1 label", URLDB_NODE_PART_COUNT_IS, H, 0, 0, 0, 0, 0, 1},
      {"host label -1 has length 7", URLDB_NODE_PART_HAS_LENGTH, H, -1, 0, 0, 0, 0, 7},
      {"username is absent", URLDB_NODE_EXISTS, URLDB_PART_USERNAME, 0, 0, 0, 0, 0, 0},
      {"fragment is present", URLDB_NODE_EXISTS, URLDB_PART_FRAGMENT, 0, 0, 0, 0, 0, 1},
      // Raw keys, any part.
      {"part 9 is hash 0xFFFFFFFFFFFFFFFF lowercased 7", URLDB_NODE_IS_HASH, 9, 0, 0, 0, ~0ull, 7, 0},
      {"part 0 component 3 contains 4 bytes hash 12 ignoring case", URLDB_NODE_PART_SUBSTRING, 0, 3, 4, 1, 12, 1, 0},
      {"path segment -128 to -382 ends with 255 bytes hash 1", URLDB_NODE_PART_SUFFIX, P, -128, 255, 255, 1, 0, 0},
  };
  for (const Case& c : cases) {
    // The ending makes each condition a complete rule: an id without a tag is an error, so the tag
    // must be given here. One such line yields exactly one root with one entry.
    const Compiled out = compile(std::string(c.condition) + " => 1 tag 4\n");
    ASSERT_TRUE(out.ok) << c.condition << "\n" << out.errors;
    ASSERT_EQ(out.rules.roots.size(), 1u);
    const dbtools::NodeRecord& n = out.rules.roots[0];
    EXPECT_EQ(n.type, c.type) << c.condition;
    EXPECT_EQ(n.part, c.part) << c.condition;
    EXPECT_EQ(n.position, c.position) << c.condition;
    EXPECT_EQ(n.length, c.length) << c.condition;
    EXPECT_EQ(n.positionCount, c.positionCount) << c.condition;
    ASSERT_EQ(n.entries.size(), 1u);
    EXPECT_EQ(n.entries[0].hash, c.hash) << c.condition;
    EXPECT_EQ(n.entries[0].lowercased, c.lowercased) << c.condition;
    EXPECT_EQ(n.entries[0].keyByte, c.keyByte) << c.condition;
    EXPECT_EQ(n.entries[0].ids, std::vector<uint32_t>{1}) << c.condition;
  }
}

// Texts are escaped as the decomposer escapes the same bytes in that part.
TEST(RuleLanguage, TextsAreEscapedAsTheirPartOfACanonicalUrl) {
  struct Case {
    uint8_t part;
    std::string text, url;  // the URL holds the text raw in that part
  };
  // Mixes bytes that a URL part may have to escape, a two-byte UTF-8 character and the ready-made
  // escape %41, which shows whether an existing escape is treated alike on both sides.
  const std::string odd = "a b\"<>`{}'\x7F\xC3\xA4%41";
  const Case cases[] = {
      {URLDB_PART_PATH, "/" + odd + "?", "http://h.test/" + odd + "%3F"},
      {URLDB_PART_PARAMETERS, odd + "#", ""},
      {URLDB_PART_FRAGMENT, odd, "http://h.test/#" + odd},
      {URLDB_PART_USERNAME, "u;=[]^|" + odd, "http://u;=[]^|" + odd + "@h.test/"},
  };
  for (const Case& c : cases) {
    std::string expected;
    if (c.part == URLDB_PART_PARAMETERS) {
      client::DecomposedUrl d;
      // A raw # would begin the fragment and never reach the query, so the URL carries only the
      // odd text and the escaped %23 is appended by hand. The path row meets the same problem with
      // its question mark and writes %3F into the URL.
      ASSERT_TRUE(client::decomposeUrl("http://h.test/?" + odd, d));
      expected = std::string(client::spanText(d, d.parts.parameters.whole)) + "%23";
    } else {
      client::DecomposedUrl d;
      ASSERT_TRUE(client::decomposeUrl(c.url, d)) << c.url;
      const TextSpan span = c.part == URLDB_PART_PATH ? d.parts.path.whole
                            : c.part == URLDB_PART_FRAGMENT ? d.parts.fragment : d.parts.username;
      expected = std::string(client::spanText(d, span));
    }
    EXPECT_EQ(escapeForPart(c.part, c.text), expected) << int(c.part);
  }
  // Host text passes through untouched, space included. Hosts are converted or refused elsewhere
  // in the compiler: the table of malformed sources expects "a b" to be rejected as no host name.
  EXPECT_EQ(escapeForPart(URLDB_PART_HOSTNAME, "a b"), "a b");
  // And the key and window length follow the escaped text.
  const Compiled out = compile("path segment 1 starts with \"\xC3\xA4 \" => 1 tag 4\n");
  ASSERT_TRUE(out.ok) << out.errors;
  // The two bytes of the first character become %C3%A4, six characters, and the space becomes %20,
  // three more: 9, where the text in the rule has only 3 bytes. A length taken before escaping
  // would compare too short a piece of the segment.
  EXPECT_EQ(out.rules.roots[0].length, 9);
  EXPECT_EQ(out.rules.roots[0].entries[0].hash, hashOf("%C3%A4%20"));
}

TEST(RuleLanguage, LinesShareTheirFirstConditionsAndMergeTheirIds) {
  // The first line gives rule 7 its tag, so the later bare 7 is accepted. The line for a.test
  // after the closing brace comes back to an entry made earlier, which shows that merging does not
  // depend on lines being neighbours or on the else between them.
  const Compiled c = compile(
      "rule 7 tag 3\n"
      "host is \"a.test\" => 1 tag 4\n"
      "host is \"a.test\" and path has 2 segments => 2 tag 4, 7\n"
      "host is \"b.test\" {\n"
      "  path has 2 segments => 3 tag 4   # a comment\n"
      "\n"
      "  path has 2 segments => 3, 2\n"
      "  else path is present => nothing\n"
      "} else host is \"c.test\"\n"
      "host is \"a.test\" => 1\n"
      "tree {\n"
      "  host is \"a.test\" => 5 tag 1\n"
      "}\n"
      "empty path has 1 segment\n");
  ASSERT_TRUE(c.ok) << c.errors;
  // One root serves all the plain host lines, one belongs to the tree block and one to the empty
  // statement. The block stays separate although it tests the same host text, so its id 5 does not
  // join the ids of a.test.
  ASSERT_EQ(c.rules.roots.size(), 3u);
  const dbtools::NodeRecord& hosts = c.rules.roots[0];
  ASSERT_EQ(hosts.entries.size(), 2u);
  // A repeated id is kept, not folded: two lines yield 1, so it appears twice. The ids stand in
  // the order of the lines that gave them.
  EXPECT_EQ(hosts.entries[0].ids, (std::vector<uint32_t>{1, 1}));
  ASSERT_TRUE(hosts.entries[0].child);
  EXPECT_EQ(hosts.entries[0].child->entries[0].ids, (std::vector<uint32_t>{2, 7}));
  const dbtools::NodeRecord& b = *hosts.entries[1].child;
  // Both lines in the block test two segments and so share one entry: 3 from the first, then 3 and
  // 2 from the second.
  EXPECT_EQ(b.entries[0].ids, (std::vector<uint32_t>{3, 3, 2}));
  ASSERT_TRUE(b.elseNode);
  EXPECT_EQ(b.elseNode->type, URLDB_NODE_EXISTS);
  // "nothing" still creates the entry, with no ids. The condition can match and end the search
  // there without yielding a rule.
  EXPECT_TRUE(b.elseNode->entries[0].ids.empty());
  // The else after the closing brace belongs to the host node, not to the path node inside the
  // block. c.test gets a node of its own there instead of becoming a third entry beside a.test and
  // b.test.
  ASSERT_TRUE(hosts.elseNode);
  EXPECT_EQ(hosts.elseNode->entries[0].hash, hashOf("c.test"));
  EXPECT_EQ(c.rules.roots[1].entries[0].ids, std::vector<uint32_t>{5});
  EXPECT_TRUE(c.rules.roots[2].entries.empty());
  // Tags are listed once per id and sorted by id, so 7 comes last although its line is the first.
  EXPECT_EQ(c.rules.tags, (std::vector<RuleTag>{{1, 4}, {2, 4}, {3, 4}, {5, 1}, {7, 3}}));
}

TEST(RuleLanguage, IncludesAreReadOnceAndRelativeToTheirFile) {
  const Compiled c = compile("include \"lib/a.rules\"\ninclude \"lib/a.rules\"\nhost is \"x.test\" => 2 tag 4\n",
                             {{"lib/a.rules", "include \"b.rules\"\n"}, {"lib/b.rules", "host is \"x.test\" => 1 tag 4\n"}});
  ASSERT_TRUE(c.ok) << c.errors;
  // Reading lib/a.rules a second time would give 1, 1, 2. The 1 stands before the 2 because an
  // include takes effect where it is written.
  EXPECT_EQ(c.rules.roots.at(0).entries.at(0).ids, (std::vector<uint32_t>{1, 2}));
}

TEST(RuleLanguage, WholeIdRangesMakeTagRanges) {
  const Compiled c = compile("rule 3 untagged\nrules 300 to 4294967295 tag 4\nrules 10 to 199 tag 4\nrules 100 to 150 tag 4\n"
                             "rules 200 to 299 tag 1\nhost is \"a.test\" => 3, 150, 250, 4000000000\n");
  ASSERT_TRUE(c.ok) << c.errors;
  EXPECT_TRUE(c.rules.tags.empty());  // too many to list
  // Every id from 10 to 4294967295 is covered, which makes 4294967295 - 10 + 1 = 4294967286. The
  // range 100 to 150 lies within 10 to 199 with the same tag, so it is neither a conflict nor
  // counted again.
  EXPECT_EQ(c.rules.taggedIds, 4294967286u);
  ASSERT_TRUE(c.rules.records.ranges);
  // A record stands at each id where the tag changes: 10 for tag 4, 200 for tag 1, 300 for tag 4
  // again. The ranges were written out of order and come back sorted.
  ASSERT_EQ(c.rules.records.records.size(), 3u);
  EXPECT_EQ(c.rules.records.records[0].ruleId, 10u);
  EXPECT_EQ(c.rules.records.records[1].ruleId, 200u);
  EXPECT_EQ(c.rules.records.records[1].tag, 1);
  EXPECT_EQ(c.rules.records.records[2].ruleId, 300u);
  const Compiled bad = compile("rules 10 to 100000 tag 4\nrule 20 untagged\n");
  EXPECT_NE(bad.errors.find("t.rules:2:1: error: rule 20 is untagged here but tag 4"), std::string::npos) << bad.errors;
  // 10 to 100000 is 99991 ids, more than the 65535 named in the message. An untagged id above the
  // ranges is then refused, while the first source could declare 3 untagged because it lies below
  // the first range.
  const Compiled above = compile("rules 10 to 100000 tag 4\nrule 200000 untagged\n");
  EXPECT_NE(above.errors.find("t.rules:2:1: error: rule 200000 is untagged, but with more than 65535 tagged rules"),
            std::string::npos) << above.errors;
}

TEST(RuleLanguage, ByteOrderMarkAndWindowsLineEndsAreText) {
  const Compiled c = compile("\xEF\xBB\xBFhost is \"a.test\" => 1 tag 4\r\n# note\r\nhost is => 2\r\n");
  EXPECT_EQ(c.errors, "t.rules:3:9: error: expected a quoted text or 'hash KEY', found '=>'\n"
                      "  host is => 2\n"
                      "          ^\n");
}

TEST(RuleLanguage, HeaderStatements) {
  const Compiled c = compile("format 1\ndata version 418\nkey 5\nkey 0x10\nrules 10 to 12 tag 3\nrule 13 untagged\n"
                             "host is \"a.test\" => 10, 11\nhost is \"c.test\" => 12\n"
                             "expect \"http://a.test/\" hits 10, 11\nexpect \"http://b.test/\" misses 12\n");
  ASSERT_TRUE(c.ok) << c.errors;
  EXPECT_EQ(c.rules.header.formatVersion, 1);
  EXPECT_EQ(c.rules.header.dataVersion, 418);
  EXPECT_EQ(c.rules.header.keys, (std::vector<uint64_t>{5, 16}));
  // With few tagged ids they are listed one by one, unlike the huge ranges above, where this list
  // stays empty. Rule 13 is untagged and so has no place in it.
  EXPECT_EQ(c.rules.tags, (std::vector<RuleTag>{{10, 3}, {11, 3}, {12, 3}}));
  ASSERT_EQ(c.rules.expectations.size(), 2u);
  EXPECT_TRUE(c.rules.expectations[0].hits);
  EXPECT_EQ(c.rules.expectations[0].ids, (std::vector<uint32_t>{10, 11}));
  // The miss names 12 because some rule must yield the id: a miss of an id that no rule yields
  // would always hold, and the compiler refuses it.
  EXPECT_FALSE(c.rules.expectations[1].hits);
}

TEST(RuleLanguage, MalformedSourcesNameTheirFaultAndPlace) {
  struct Case {
    std::string source;
    const char* error;  // the first line of the report
  };
  // Several rows sit just past a limit: 256 bytes where a segment holds 255, a length of 300 for
  // one byte, position 200 beyond 127. Columns count from 1, so in the first row the arrow after
  // the eight characters of "host is " is at 9. Rows with a conflict also name the place of the
  // earlier statement.
  const Case cases[] = {
      {"host is => 1 tag 4\n", "t.rules:1:9: error: expected a quoted text or 'hash KEY', found '=>'"},
      {"hots is \"a\" => 1 tag 4\n", "t.rules:1:1: error: expected a condition: a part of the URL (username, host, path, query, fragment or 'part N'), found the word 'hots'"},
      {"path segment 200 starts with \"a\" => 1 tag 4\n", "t.rules:1:14: error: a position (1 the first, -1 the last) from -128 to 127 was expected, not 200"},
      {"path segment 1 has length 300 => 1 tag 4\n", "t.rules:1:27: error: a length from 0 to 255 was expected, not 300"},
      {"path segment 1 starts with \"" + std::string(256, 'a') + "\" => 1 tag 4\n",
       "t.rules:1:28: error: a segment holds at most 255 bytes, and this text has 256"},
      {"path segment 1 to 3 has length 2 => 1 tag 4\n", "t.rules:1:14: error: a length is tested at one position only"},
      {"path segment 2 to 1 starts with \"a\" => 1 tag 4\n", "t.rules:1:19: error: positions from 2 are tried upwards: expected a position at or above it"},
      {"host segment 1 starts with \"a\" => 1 tag 4\n", "t.rules:1:6: error: expected 'label' (or 'component'), found the word 'segment'"},
      {"host is \"a.test\" => 1 tag 4 junk\n", "t.rules:1:29: error: expected ',', '{' or the end of the line after the rule ids, found the word 'junk'"},
      {"host is \"a.test\" => 1 tag 4\nhost is \"b.test\" => 1 tag 3\n", "t.rules:2:21: error: rule 1 is tag 3 here but tag 4 at t.rules:1:21: a rule has one tag"},
      {"host is \"a.test\" => 1\n", "t.rules:1:21: error: rule 1 has no tag"},
      {"host is \"a.test\" {\n  path has 1 segment => 1 tag 4\n  query has 1 parameter => 2 tag 4\n}\n",
       "t.rules:3:3: error: conflicting conditions: here the tree already tests 'path has some number of components' (from t.rules:2:3)"},
      {"host is \"a.test\" {\n  path has 1 segment => 1 tag 4\n  else path is present\n  else query is present\n}\n",
       "t.rules:4:8: error: conflicting conditions: here the tree already tests 'path is present or absent' (from t.rules:3:8)"},
      {"host is \"a.test\" {\n  path segment 1 starts with \"cart\" => 1 tag 4\n  path segment 1 starts with \"shopping\" => 2 tag 4\n}\n",
       "t.rules:3:3: error: conflicting conditions: here the tree already tests 'path segment 1 starts with 4 bytes' (from t.rules:2:3)"},
      {"host is \"a.test\" {\n  query parameter 1 to 2 contains \"ab\" => 1 tag 4\n  else query 2 parameters at 1 is \"a&b\" => 2 tag 4\n  else query 2 parameters at 2 is \"a&b\" => 3 tag 4\n}\n",
       "t.rules:4:8: error: conflicting conditions: here the tree already tests 'query 2 parameters at 1 is some text' (from t.rules:3:8)"},
      {"else host is \"a\" => 1 tag 4\n", "t.rules:1:1: error: 'else' must follow the condition line whose node it belongs to"},
      {"host is \"a.test\" => 1 tag 4 {\n", "t.rules:2:1: error: expected '}' to close the block opened at t.rules:1:29, found the end of the file"},
      {"}\n", "t.rules:1:1: error: '}' closes no block"},
      {"host is \"a.test\" => 1 tag 4\nexpect \"http://a.test:99999/\" hits 1\n",
       "t.rules:2:8: error: the URL \"http://a.test:99999/\" cannot be matched: invalid port"},
      {"host is \"a.test\" => 1 tag 4\nexpect \"http://a.test/\" misses 2\n",
       "t.rules:2:32: error: no rule yields 2, so this line holds whatever the trees do"},
      {"host is \"a b\" => 1 tag 4\n", "t.rules:1:9: error: this is no host name: it holds one of / ? # @ : \\ or a space"},
      {"host is \"\" => 1 tag 4\n", "t.rules:1:9: error: a host is never empty"},
      {"host 2 labels at -1 is \"a.b.c\" => 1 tag 4\n", "t.rules:1:24: error: the text holds 3 labels, not the 2 the condition names"},
      {"path is \"unterminated => 1\n", "t.rules:1:9: error: this text has no closing '\"' on its line"},
      {"path is \"a\\q\" => 1 tag 4\n", "t.rules:1:11: error: unknown escape \"\\\\q\": expected \\\" \\\\ \\t \\n \\r or \\xHH"},
      {"path is \"a\" => 1 tag 4 ; x\n", "t.rules:1:24: error: unexpected character \";\""},
      {"include \"t.rules\"\n", "t.rules:1:1: error: this include makes a cycle: \"t.rules\" is already being read"},
      {"include \"missing.rules\"\n", "t.rules:1:1: error: the rules file \"missing.rules\" cannot be opened"},
      {"format 3\n", "t.rules:1:1: error: format 3: the loader reads formats 1 and 2"},
      {"key 0x52475442444C5255\n", "t.rules:1:1: error: this key is the tag-range marker"},
      {"rules 1 to 10 tag 1\nrules 8 to 20 tag 2\n", "t.rules:2:1: error: rule 8 is tag 2 here but tag 1 at t.rules:1:1: a rule has one tag"},
      {"rules 1 to 4294967295 tag 1\nrule 7 untagged\n", "t.rules:2:1: error: rule 7 is untagged here but tag 1 at t.rules:1:1"},
      {"rules 5 to 4 tag 1\n", "t.rules:1:12: error: the last rule id must not be below the first"},
      {"host is \"a.test\" => 99999999999 tag 4\n", "t.rules:1:21: error: a rule id from 0 to 4294967295 was expected, not 99999999999"},
      {"host is \"a.test\" {\n  tree {\n  }\n}\n", "t.rules:2:3: error: 'tree' belongs at the top of a file, not inside a block"},
  };
  for (const Case& c : cases) {
    const Compiled out = compile(c.source);
    EXPECT_FALSE(out.ok) << c.source;
    // Only the start of the report is compared, so a row may leave out the advice at the end of a
    // message, as the row for a rule without a tag does, and further errors and the echoed source
    // do not matter.
    EXPECT_EQ(out.errors.substr(0, std::strlen(c.error)), c.error) << c.source << "\n" << out.errors;
  }
}

TEST(RuleLanguage, EveryErrorOfARunIsReportedWithItsLine) {
  // The three faults are of different kinds: a broken condition, a number out of range and a rule
  // without a tag. The last is still found although the lines before it were refused.
  const Compiled out = compile("host is => 1\npath has 900 segments => 2 tag 4\nhost is \"a.test\" => 3\n");
  EXPECT_FALSE(out.ok);
  // Source lines are indented by two spaces, so the caret for column 10 follows 11 spaces.
  EXPECT_EQ(out.errors,
            "t.rules:1:9: error: expected a quoted text or 'hash KEY', found '=>'\n"
            "  host is => 1\n"
            "          ^\n"
            "t.rules:2:10: error: a number of segments from 0 to 255 was expected, not 900\n"
            "  path has 900 segments => 2 tag 4\n"
            "           ^\n"
            "t.rules:3:21: error: rule 3 has no tag: give it one ('=> 3 tag T' or 'rule 3 tag T'), or declare 'rule 3 untagged'\n"
            "  host is \"a.test\" => 3\n"
            "                      ^\n");
  // A cap keeps a flood short.
  std::string flood;
  // Each of the 80 lines has one fault; with 30 reported as not shown, the cap is 50.
  for (int i = 0; i < 80; ++i) flood += "host is => 1\n";
  const Compiled many = compile(flood);
  EXPECT_NE(many.errors.find("30 more errors not shown"), std::string::npos) << many.errors.substr(many.errors.size() - 200);
}

// One fault, one error: what the parser skips after a fault, and a line
// whose token the lexer refused, are not judged again; the next line is.
TEST(RuleLanguage, AFaultIsReportedOnceAndTheNextLineStillIs) {
  struct Case {
    std::string source;
    const char* errors;  // the whole report
  };
  const Case cases[] = {
      {"host is www.example => 1 tag 4\nhost is => 2 tag 4\n",
       "t.rules:1:9: error: expected a quoted text or 'hash KEY', found the word 'www'\n"
       "  host is www.example => 1 tag 4\n"
       "          ^\n"
       "t.rules:2:9: error: expected a quoted text or 'hash KEY', found '=>'\n"
       "  host is => 2 tag 4\n"
       "          ^\n"},
      {"host is \"www.example => 1 tag 4\nhost is \"a\" => 2 tag 4 ;\n",
       "t.rules:1:9: error: this text has no closing '\"' on its line\n"
       "  host is \"www.example => 1 tag 4\n"
       "          ^\n"
       "t.rules:2:24: error: unexpected character \";\": expected a word, a number, a quoted text, '=>', '{', '}' or ','\n"
       "  host is \"a\" => 2 tag 4 ;\n"
       "                         ^\n"},
      // A "{" on a line of its own: one error, and the block it opens is
      // read (its faults reported) and dropped, so its "}" closes it.
      {"host is \"a.test\" => 1 tag 4\n{\n  path has 1 segment => 2 tag 4\n  path is => 3 tag 4\n}\n",
       "t.rules:2:1: error: a block opens at the end of its condition's line, not on a line of its own: move this '{' up to the end of the line before\n"
       "  {\n"
       "  ^\n"
       "t.rules:4:11: error: expected a quoted text or 'hash KEY', found '=>'\n"
       "    path is => 3 tag 4\n"
       "            ^\n"},
      // An else after a refused line has no node to belong to: dropped
      // with it, not reported as an else without its line.
      {"host is \"a.test\" {\n  path segment 1 starts with admin => 1 tag 3\n  else path has 1 segment => 2 tag 4\n  else path has 2 segments => 3 tag 4\n}\n",
       "t.rules:2:30: error: expected a quoted text, or 'N bytes hash KEY' for a raw key, found the word 'admin'\n"
       "    path segment 1 starts with admin => 1 tag 3\n"
       "                               ^\n"},
      {"include \"missing.rules\nhost is \"a\" => 1 tag 4\n",
       "t.rules:1:9: error: this text has no closing '\"' on its line\n"
       "  include \"missing.rules\n"
       "          ^\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(compile(c.source).errors, c.errors) << c.source;
}

TEST(RuleLanguage, SourceLinesShowBytesThatAreNotPrintableEscapedAndTheCaretUnderTheFault) {
  struct Case {
    std::string source;
    const char* errors;  // the whole report
  };
  // The column in the message counts bytes of the source, while the caret counts characters as
  // displayed. In the row starting with a two-byte letter, the escape byte is at column 4, after
  // two bytes and a tab, but its caret follows three displayed characters, since the tab shows as
  // two. The row with a NUL passes its length, 32, because a string built from the bare literal
  // would end at that NUL.
  const Case cases[] = {
      {"host is \"a.test\" => 1 tag 4 \xff\n",
       "t.rules:1:29: error: unexpected character \"\\xff\": expected a word, a number, a quoted text, '=>', '{', '}' or ','\n"
       "  host is \"a.test\" => 1 tag 4 \\xff\n"
       "                              ^\n"},
      // An 8-bit C1 control (CSI), NUL and ESC before the fault, and a C1
      // control written in UTF-8: each shown as \xHH, the caret counted
      // over the escapes.
      {std::string("path is \"\x9b\0\x1b[2J\xc2\x9b\" => 2 tag 4 ;\n", 32),
       "t.rules:1:31: error: unexpected character \";\": expected a word, a number, a quoted text, '=>', '{', '}' or ','\n"
       "  path is \"\\x9b\\x00\\x1b[2J\\xc2\\x9b\" => 2 tag 4 ;\n"
       "                                               ^\n"},
      // A printable UTF-8 character is one column and stays; a tab shows as \t.
      {"\xc3\xa9\t\x1b => 3 tag 4\n",
       "t.rules:1:1: error: unexpected character \"\\xc3\\xa9\": expected a word, a number, a quoted text, '=>', '{', '}' or ','\n"
       "  \xc3\xa9\\t\\x1b => 3 tag 4\n"
       "  ^\n"
       "t.rules:1:4: error: unexpected character \"\\x1b\": expected a word, a number, a quoted text, '=>', '{', '}' or ','\n"
       "  \xc3\xa9\\t\\x1b => 3 tag 4\n"
       "     ^\n"
       "t.rules:1:6: error: expected a condition: a part of the URL (username, host, path, query, fragment or 'part N'), found '=>'\n"
       "  \xc3\xa9\\t\\x1b => 3 tag 4\n"
       "          ^\n"},
      // A byte order mark is no column of line 1.
      {"\xEF\xBB\xBFhost is => 1 tag 4\n",
       "t.rules:1:9: error: expected a quoted text or 'hash KEY', found '=>'\n"
       "  host is => 1 tag 4\n"
       "          ^\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(compile(c.source).errors, c.errors) << c.source;
  // A file's name is input too.
  RuleCompiler compiler;
  CompiledRules rules;
  // The helper compile fixes the name to t.rules, so this case calls the compiler directly. It has
  // no include callback, which is enough for a source that includes nothing.
  EXPECT_FALSE(compiler.compileText("a\x1b[2J\xff.rules", "host is => 1 tag 4\n", rules));
  // The 12 bytes of the name print as 18 characters, since two of them become four-character
  // escapes; with ":1:9: " that makes the 24 compared.
  EXPECT_EQ(compiler.diagnostics().format().substr(0, 24), "a\\x1b[2J\\xff.rules:1:9: ")
      << compiler.diagnostics().format();
}

}  // namespace
}  // namespace urldb::rules
