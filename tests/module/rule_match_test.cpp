// Matching through the real module: small trees are written as section 7,
// loaded as kind 5, and matched over hand-built parts records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/rule_id_list.h"
#include "dbtools/section_encoders.h"
#include "hashing/crc64.h"
#include "hosting/module_host.h"
#include "tests/module/loaded_rule_section.h"
#include "tests/module/suite_host_mode.h"

namespace {

using urldb::dbtools::EntryRecord;
using urldb::dbtools::NodeRecord;
using Ids = std::vector<uint32_t>;

// `h` hashes the text as it stands, `hl` hashes it in lowercase, so hl("ABC") equals h("abc").
uint64_t h(const std::string& s) { return urldb::crc64(s.data(), s.size(), false); }
uint64_t hl(const std::string& s) { return urldb::crc64(s.data(), s.size(), true); }

// The flag is part of the key. An entry with `lowercased` 0 is found by the hash of the text as
// written, one with 1 by the hash of the lowercased text, so both can hold the same hash in one
// node. An empty `ids` with a child still counts as a hit.
EntryRecord hashEntry(Ids ids, uint64_t hash, uint8_t lowercased, std::optional<NodeRecord> child = {}) {
  EntryRecord e;
  e.ids = std::move(ids);
  e.hash = hash;
  e.lowercased = lowercased;
  if (child) e.child = std::move(*child);
  return e;
}
// For the node types keyed by one byte: 1 (Exists), 3 (PartCountIs) and 4 (PartHasLength).
EntryRecord byteEntry(Ids ids, uint8_t key, std::optional<NodeRecord> child = {}) {
  EntryRecord e;
  e.ids = std::move(ids);
  e.keyByte = key;
  if (child) e.child = std::move(*child);
  return e;
}
// Leaves position, length and positionCount at their defaults. A PartHasLength node built this way
// has position 0, which selects no component, so cases that want one set `position` themselves.
NodeRecord node(uint8_t type, uint8_t part, std::vector<EntryRecord> entries,
                std::optional<NodeRecord> elseNode = {}) {
  NodeRecord n;
  n.type = type;
  n.part = part;
  n.entries = std::move(entries);
  if (elseNode) n.elseNode = std::move(*elseNode);
  return n;
}
// For types 5 to 8. Position counts from 1 at the front and from -1 at the back. Length is a
// number of labels for type 5 and of bytes for the other three.
NodeRecord positioned(uint8_t type, uint8_t part, int8_t position, uint8_t length, uint8_t count,
                      std::vector<EntryRecord> entries, std::optional<NodeRecord> elseNode = {}) {
  NodeRecord n = node(type, part, std::move(entries), std::move(elseNode));
  n.position = position;
  n.length = length;
  n.positionCount = count;
  return n;
}
// A node that always adds `id`: Exists on a part that no URL here has.
NodeRecord marker(uint32_t id) { return node(URLDB_NODE_EXISTS, 0, {byteEntry({id}, 0)}); }

// A URL text with hand-placed spans. Components are the pieces between
// `separator`s of [start, start + size).
struct Url {
  // The spans in `parts` are offsets into this text, not pointers, so a Url can be copied or
  // returned by value and stays consistent.
  std::string text;
  UrlPartsRecord parts;
  // Zeroed parts count as absent, and split relies on each componentCount starting at 0.
  explicit Url(std::string t) : text(std::move(t)) { std::memset(&parts, 0, sizeof parts); }
  Url& split(PartComponents& part, const std::string& whole, char separator) {
    const size_t start = text.find(whole);
    part.whole = TextSpan{uint16_t(start), uint16_t(whole.size())};
    size_t from = start;
    for (;;) {
      size_t end = text.find(separator, from);
      // A separator beyond the part belongs to what follows it, so the last piece ends with the
      // part.
      if (end == std::string::npos || end > start + whole.size()) end = start + whole.size();
      part.components[part.componentCount++] = ComponentSpan{uint16_t(from), uint8_t(end - from), 0};
      // Tested after the piece is stored, so a trailing separator yields an empty last component:
      // path "a/" at offset 9 gives (9, 1) and (11, 0).
      if (end == start + whole.size()) break;
      from = end + 1;
    }
    return *this;
  }
  Url& host(const std::string& whole) { return split(parts.hostname, whole, '.'); }
  Url& path(const std::string& whole) { return split(parts.path, whole, '/'); }
  // A username has a span but no components, which is why PartCountIs on it goes to else.
  Url& user(const std::string& whole) {
    parts.username = TextSpan{uint16_t(text.find(whole)), uint16_t(whole.size())};
    return *this;
  }
};

// Loads trees built from NodeRecords and returns the ids a match collects. The members are public
// because runCases, a free function, calls matchOne on the fixture.
class RuleMatch : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_EQ(host.start(), 0u); }
  void TearDown() override {
    // May follow an unload the test has already made, so a second unload in a row has to be
    // harmless.
    unload();
    host.stop();
  }
  // Encodes the roots into a section with no keys and a single record. The ids in the trees need
  // no record of their own: 9 and 9999 come out of a match all the same. runCases calls this
  // repeatedly without an unload, so a new tree replaces the loaded one.
  void load(const std::vector<NodeRecord>& roots) {
    const std::vector<uint64_t> keys;
    const std::vector<urldb::dbtools::RuleRecordFields> records = {{1, 4}};
    rules.load(urldb::dbtools::encodeRuleDatabase({}, keys, records, roots));
  }
  void unload() { rules.unload(); }
  const RuleDatabase& db() const { return rules.db(); }
  // Runs the roots in order into one shared list, to which each match appends. The ids therefore
  // come back in the order they were reached, repeats included, and the tests compare that order
  // too.
  Ids matchAll(const Url& url) {
    RuleIdList result{};
    for (int i = 0; i < db().rootCount; ++i) db().roots[i]->ops->match(db().roots[i], url.text.data(), &url.parts, &result);
    Ids ids = urldb::client::idsOf(result);
    // The list keeps its own count, which has to agree with the elements that can be walked.
    EXPECT_EQ(result.count, ids.size());
    urldb::client::freeRuleIdList(result, urldb::hosting::ModuleHost::hostServiceFunction());
    return ids;
  }
  // Leaves the tree loaded; the next load or TearDown disposes of it.
  Ids matchOne(const NodeRecord& root, const Url& url) {
    load({root});
    return matchAll(url);
  }

  // Declared before `rules`, which is built from it and therefore has to be destroyed first.
  urldb::hosting::ModuleHost host{URLDB_MODULE_PATH, urldb::testing::suiteHostMode()};
  urldb::testing::LoadedRuleSection rules{host};
};

// One tree, one URL and the exact ids expected. The name is printed when the case fails.
struct Case {
  const char* name;
  NodeRecord root;
  Url url;
  Ids expected;
};

// Declared here because the tests that use it come before its definition.
void runCases(RuleMatch& test, const std::vector<Case>& cases);

TEST_F(RuleMatch, FlagAndCountConditions) {
  const Url noUser = Url("http://a.b.c/x/y").host("a.b.c").path("x/y");
  const Url withUser = Url("http://bob@a.b.c/x").user("bob").host("a.b.c").path("x");
  Url truncated = Url("http://a.b.c/").host("a.b.c");
  // The three labels stay recorded, but the part now says there were more. PartCountIs must then
  // not hit on 3, and position -1 has no known last component to select.
  truncated.parts.hostname.truncated = 1;
  // The path "a/" has two components, "a" and an empty one, so position 2 selects the empty one.
  const Url emptyLast = Url("http://h/a/").path("a/");
  // Most cases put marker(9) in the else slot, so a result of {9} shows both that no entry hit and
  // that else ran. In the case with keys 0 and 1, key 0 stands for an absent part and key 1
  // matches nothing, so a present part goes to else.
  const std::vector<Case> cases = {
      {"Exists key 0 on an absent username hits", node(1, 1, {byteEntry({1}, 0)}, marker(9)), noUser, {1}},
      {"Exists key 0 on a present username goes to else", node(1, 1, {byteEntry({1}, 0)}, marker(9)), withUser, {9}},
      {"Exists on part 0 sees an absent part", node(1, 0, {byteEntry({1}, 0)}, marker(9)), withUser, {1}},
      {"Exists with keys 0 and 1 on a present part hits neither",
       node(1, 2, {byteEntry({1}, 0), byteEntry({2}, 1)}, marker(9)), noUser, {9}},
      {"Exists with no entries goes to else", node(1, 2, {}, marker(9)), noUser, {9}},
      {"PartCountIs probes the count", node(3, 2, {byteEntry({3}, 3), byteEntry({2}, 2)}, marker(9)), noUser, {3}},
      {"PartCountIs of a truncated part goes to else", node(3, 2, {byteEntry({3}, 3)}, marker(9)), truncated, {9}},
      {"PartCountIs of a part with no components goes to else", node(3, 4, {byteEntry({0}, 0)}, marker(9)), noUser, {9}},
      {"PartCountIs on Username has no components", node(3, 1, {byteEntry({3}, 3)}, marker(9)), withUser, {9}},
      {"PartHasLength -1 selects the last component",
       [] { auto n = node(4, 3, {byteEntry({1}, 1), byteEntry({2}, 2)}, marker(9)); n.position = -1; return n; }(),
       Url("http://h/xx/y").path("xx/y"), {1}},
      {"PartHasLength 0 selects nothing", node(4, 3, {byteEntry({1}, 1)}, marker(9)), Url("http://h/y").path("y"), {9}},
      {"PartHasLength of an empty component goes to else",
       [] { auto n = node(4, 3, {byteEntry({1}, 0)}, marker(9)); n.position = 2; return n; }(), emptyLast, {9}},
      {"PartHasLength -1 on a truncated part selects nothing",
       [] { auto n = node(4, 2, {byteEntry({1}, 1)}, marker(9)); n.position = -1; return n; }(), truncated, {9}},
  };
  runCases(*this, cases);
}

TEST_F(RuleMatch, HashConditions) {
  const Url abc = Url("http://abc/").host("abc");
  const Url ABC = Url("http://ABC/").host("ABC");
  // Two entries with the same hash and different flags. "abc" hits both; "ABC" misses the exact
  // entry and, once lowercased, hits the second.
  const auto isHashAbc = node(2, 2, {hashEntry({1}, h("abc"), 0), hashEntry({2}, h("abc"), 1)}, marker(9));
  // Components of 8 and 12 bytes. A prefix of 10 does not fit the first, so the attempt there is
  // skipped and the second gives "ABCDEFGHIJ".
  const Url twelve = Url("http://h/abcdefgh/ABCDEFGHIJKL").path("abcdefgh/ABCDEFGHIJKL");
  // Its 3-byte windows are aBc, BcD and cDe, tried from the left. With entries for cDe and BcD the
  // exact pass stops at BcD, so the result is {2}, whatever the order of the entries.
  const Url five = Url("http://h/aBcDe").path("aBcDe");
  // Without capitals the lowercase pass still runs separately after the exact one. With an exact
  // entry for cde and a lowercase one for bcd the result is {1, 2}, although bcd comes first in
  // the text.
  const Url lowerFive = Url("http://h/abcde").path("abcde");
  const Url three = Url("http://a.bb.ccc/").host("a.bb.ccc");
  std::string longText = "http://h/" + std::string(100, 'a') + std::string(100, '-') + std::string(100, 'b');
  Url longRange(longText);
  // The spans are set by hand because split would see one component here. The two components are
  // 100 bytes each with 100 dashes between them, so a range over both runs from offset 9 to 309,
  // which is 300 bytes. The low 8 bits of 300 are 44, and the case expects the hash of the first
  // 44 bytes.
  longRange.parts.path.whole = TextSpan{9, 300};
  longRange.parts.path.componentCount = 2;
  longRange.parts.path.components[0] = ComponentSpan{9, 100, 0};
  longRange.parts.path.components[1] = ComponentSpan{209, 100, 0};
  // In the independent-hits case the attempts see "a", "bb" and "ccc". "a" hits exactly, which
  // ends the exact search, so the entry for "bb" is never taken; the lowercase search goes on and
  // finds "ccc", giving {1, 3}. Where length 2 starts at position 2, the first attempt covers
  // "bb.ccc" and the next would need a fourth label, so the attempts end there.
  const std::vector<Case> cases = {
      {"IsHash adds both entries for lowercase text", isHashAbc, abc, {1, 2}},
      {"IsHash adds only the lowercase entry for capitals", isHashAbc, ABC, {2}},
      {"IsHash with no hit goes to else", isHashAbc, Url("http://x/").host("x"), {9}},
      {"IsHash of an empty part goes to else", isHashAbc, Url("http:///"), {9}},
      {"The same id reached twice is there twice",
       node(2, 2, {hashEntry({5}, h("abc"), 0), hashEntry({5}, h("abc"), 1)}), abc, {5, 5}},
      {"An empty id list with a child: the child runs, else does not",
       node(2, 2, {hashEntry({}, h("abc"), 0, marker(7))}, marker(9)), abc, {7}},
      {"Depth first: a hit's ids, its child, then the next probe",
       node(2, 2, {hashEntry({1}, h("abc"), 0, marker(2)), hashEntry({3}, h("abc"), 1, marker(4))}), abc, {1, 2, 3, 4}},
      {"PartPrefix skips a component shorter than its length",
       positioned(6, 3, 1, 10, 2, {hashEntry({1}, h("abcdefgh"), 0), hashEntry({2}, h("ABCDEFGHIJ"), 0)}, marker(9)),
       twelve, {2}},
      {"PartPrefix lowercase probe", positioned(6, 3, 2, 3, 1, {hashEntry({3}, hl("ABC"), 1)}, marker(9)), twelve, {3}},
      {"PartPrefix with positionCount 0 goes to else at once",
       positioned(6, 3, 1, 3, 0, {hashEntry({1}, h("abc"), 0)}, marker(9)), twelve, {9}},
      {"PartPrefix from the end moves towards the start",
       positioned(6, 3, -1, 3, 2, {hashEntry({1}, h("abc"), 0)}, marker(9)), twelve, {1}},
      {"PartSuffix with the whole component", positioned(7, 3, 1, 8, 1, {hashEntry({1}, h("abcdefgh"), 0)}), twelve, {1}},
      {"PartSuffix takes the last bytes", positioned(7, 3, 2, 3, 1, {hashEntry({1}, h("JKL"), 0)}), twelve, {1}},
      {"PartSubstring stops at the first exact hit",
       positioned(8, 3, 1, 3, 1, {hashEntry({1}, h("cDe"), 0), hashEntry({2}, h("BcD"), 0)}), five, {2}},
      {"PartSubstring: exact windows, then lowercase windows",
       positioned(8, 3, 1, 3, 1, {hashEntry({1}, h("cDe"), 0), hashEntry({2}, hl("abc"), 1)}), five, {1, 2}},
      {"PartSubstring without capitals: exact windows, then lowercase windows",
       positioned(8, 3, 1, 3, 1, {hashEntry({1}, h("cde"), 0), hashEntry({2}, h("bcd"), 1)}), lowerFive, {1, 2}},
      {"PartSubstring: the lowercase pass goes past the exact hit's window",
       positioned(8, 3, 1, 3, 1, {hashEntry({1}, h("abc"), 0), hashEntry({2}, h("cde"), 1)}), lowerFive, {1, 2}},
      {"PartSubstring with no window hit goes to else",
       positioned(8, 3, 1, 3, 1, {hashEntry({1}, h("cde"), 0)}, marker(9)), five, {9}},
      {"HasHashOnPosition covers the last two labels with their separator",
       positioned(5, 2, -1, 2, 1, {hashEntry({1}, h("bb.ccc"), 0)}, marker(9)), three, {1}},
      {"HasHashOnPosition ends when the part runs out; a hit skips else",
       positioned(5, 2, 2, 2, 3, {hashEntry({1}, h("bb.ccc"), 0)}, marker(9)), three, {1}},
      {"HasHashOnPosition pursues exact and lowercase hits independently",
       positioned(5, 2, 1, 1, 3, {hashEntry({1}, h("a"), 0), hashEntry({2}, h("bb"), 0), hashEntry({3}, hl("ccc"), 1)}),
       three, {1, 3}},
      {"HasHashOnPosition from the end on a truncated part makes no attempt",
       [] {
         // Counting from the end needs the real last label. The URL of this case has a truncated
         // host, so even a matching "ccc" must not hit.
         return positioned(5, 2, -1, 1, 1, {hashEntry({1}, h("ccc"), 0)}, marker(9));
       }(),
       [] { Url u = Url("http://a.bb.ccc/").host("a.bb.ccc"); u.parts.hostname.truncated = 1; return u; }(), {9}},
      {"HasHashOnPosition hashes a 300-byte range over 44 bytes",
       positioned(5, 3, 1, 2, 1, {hashEntry({1}, h(longText.substr(9, 44)), 0)}, marker(9)), longRange, {1}},
      {"HasHashOnPosition with length 0 goes to else",
       positioned(5, 2, 1, 0, 1, {hashEntry({1}, h(""), 0)}, marker(9)), three, {9}},
  };
  runCases(*this, cases);
}

// The conditions with several attempts give the same hits, in the same
// order, whether a node has a few attempts or more: exact and lowercase
// keys pursued independently across attempts, a hit's child before the
// next attempt, else only when nothing hit. Each case runs with 4 attempts
// and with 6 (labels and components past the sixth do not exist).
TEST_F(RuleMatch, FewAndManyAttemptsGiveTheSameHits) {
  // Six labels here and six components below, so a key on the fifth or sixth is reached with 6
  // attempts but not with 4.
  const Url host = Url("http://a.BB.ccc.dd.EE.ff/").host("a.BB.ccc.dd.EE.ff");
  const Url path = Url("http://h/aB/cd/EF/gh/ij/KL").path("aB/cd/EF/gh/ij/KL");
  struct ManyCase {
    const char* name;
    uint8_t type, part;
    std::vector<EntryRecord> entries;
    // Refers to `host` or `path` above, which outlive the table.
    const Url& url;
    Ids withFour, withSix;
  };
  // In the first case "ccc" ends the exact search and "dd" the lowercase one, both within four
  // labels, so "EE" and "ff" add nothing even with six attempts. In the second, "BB" is a
  // lowercase hit on label 2 while the exact hit on "EE" is on label 5, hence {5} against {5, 6}.
  const std::vector<ManyCase> cases = {
      {"HasHashOnPosition: exact and lowercase hits on different labels", 5, 2,
       {hashEntry({1}, h("ccc"), 0), hashEntry({2}, h("dd"), 1), hashEntry({3}, h("EE"), 0), hashEntry({4}, h("ff"), 1)},
       host, {1, 2}, {1, 2}},
      {"HasHashOnPosition: a lowercase hit on capitals, an exact hit past the fourth label", 5, 2,
       {hashEntry({5}, hl("BB"), 1), hashEntry({6}, h("EE"), 0)}, host, {5}, {5, 6}},
      {"HasHashOnPosition: a hit's child runs before the next attempt's probe", 5, 2,
       {hashEntry({1}, h("a"), 0, marker(2)), hashEntry({3}, h("bb"), 1)}, host, {1, 2, 3}, {1, 2, 3}},
      {"HasHashOnPosition: text without capitals takes both of its entries", 5, 2,
       {hashEntry({7}, h("dd"), 0), hashEntry({8}, h("dd"), 1)}, host, {7, 8}, {7, 8}},
      {"HasHashOnPosition: no hit goes to else", 5, 2, {hashEntry({1}, h("bb"), 0)}, host, {9}, {9}},
      {"PartPrefix: exact and lowercase hits on different components", 6, 3,
       {hashEntry({1}, h("cd"), 0), hashEntry({2}, hl("EF"), 1), hashEntry({3}, h("KL"), 0)}, path, {1, 2}, {1, 2}},
      {"PartPrefix: an exact hit past the fourth component", 6, 3, {hashEntry({4}, h("KL"), 0)}, path, {9}, {4}},
      {"PartSuffix: a lowercase hit on capitals, then nothing more of it", 7, 3,
       {hashEntry({5}, hl("aB"), 1), hashEntry({6}, h("ef"), 1), hashEntry({7}, h("ij"), 0)}, path, {5}, {5, 7}},
  };
  for (const ManyCase& c : cases) {
    for (const uint8_t count : {uint8_t(4), uint8_t(6)}) {
      // Type 5 counts labels, so 1 hashes a single label. Types 6 and 7 count bytes, and 2 is the
      // full size of each path component.
      const uint8_t length = c.type == 5 ? 1 : 2;
      const NodeRecord root = positioned(c.type, c.part, 1, length, count, c.entries, marker(9));
      EXPECT_EQ(matchOne(root, c.url), count == 4 ? c.withFour : c.withSix) << c.name << ", " << int(count)
                                                                             << " attempts";
    }
  }
}

void runCases(RuleMatch& test, const std::vector<Case>& cases) {
  // An expectation rather than an assertion, so one failing case does not hide those after it.
  for (const Case& c : cases) EXPECT_EQ(test.matchOne(c.root, c.url), c.expected) << c.name;
}

// IsHash reads the whole span of each of its five parts, and hashes ranges
// of every length alike (short ones, those hashed in place, longer ones):
// lowercase text takes both of its entries, text with a capital only the
// lowercase one, other text goes to else.
TEST_F(RuleMatch, IsHashOnEveryPartAndLength) {
  for (const uint8_t part : {1, 2, 3, 4, 5}) {
    for (const size_t size : {1, 3, 4, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40, 70}) {
      std::string lower;
      // 7 and 26 have no common factor, so 26 letters pass before the text repeats. Part 1 with
      // size 3 gives "bip".
      for (size_t i = 0; i < size; ++i) lower += char('a' + (i * 7 + part) % 26);
      std::string capital = lower;
      // One capital in the middle is enough to change the exact hash, while the lowercased text
      // stays equal to `lower`.
      capital[size / 2] = char(capital[size / 2] - 'a' + 'A');
      std::string other = lower;
      // Differs from `lower` in its last byte alone, so a hash that stopped one byte short would
      // wrongly hit.
      other[size - 1] = other[size - 1] == 'z' ? 'y' : 'z';
      // Both entries hold the same hash; the flag alone decides which texts reach them.
      load({node(URLDB_NODE_IS_HASH, part, {hashEntry({1}, h(lower), 0), hashEntry({2}, h(lower), 1)}, marker(9))});
      for (const auto& [text, expected] : {std::pair{lower, Ids{1, 2}}, {capital, Ids{2}}, {other, Ids{9}}}) {
        // The text sits after a prefix so that its span does not start at 0.
        Url url("http://x/?" + text);
        const TextSpan span{10, uint16_t(size)};
        switch (part) {
          case URLDB_PART_USERNAME: url.parts.username = span; break;
          case URLDB_PART_HOSTNAME: url.parts.hostname.whole = span; break;
          case URLDB_PART_PATH: url.parts.path.whole = span; break;
          case URLDB_PART_PARAMETERS: url.parts.parameters.whole = span; break;
          default: url.parts.fragment = span; break;
        }
        EXPECT_EQ(matchAll(url), expected) << "part " << int(part) << ", " << text;
      }
      unload();
    }
  }
}

// Every key of a node with many entries is found, and near keys are not:
// the node's summary of its keys must never hide an entry.
TEST_F(RuleMatch, EveryKeyOfALargeNodeIsFound) {
  std::vector<EntryRecord> entries;
  for (uint32_t i = 0; i < 600; ++i) entries.push_back(hashEntry({i}, h("host" + std::to_string(i)), 0));
  // The else marker lies outside the ids 0 to 599, so a miss cannot be taken for a hit.
  load({node(2, 2, std::move(entries), marker(9999))});
  for (uint32_t i = 0; i < 600; ++i) {
    const std::string name = "host" + std::to_string(i);
    // The braces make a list holding the one id i, not a list of i elements.
    ASSERT_EQ(matchAll(Url("http://" + name + "/").host(name)), Ids{i}) << name;
    // No stored name ends in "x", so this key is in none of the entries and has to reach else.
    const std::string miss = "host" + std::to_string(i) + "x";
    ASSERT_EQ(matchAll(Url("http://" + miss + "/").host(miss)), Ids{9999}) << miss;
  }
}

// Roots run in order into one result; an element the host refuses leaves
// that id out and matching goes on.
TEST_F(RuleMatch, RootsAppendInOrderAndARefusedElementIsSkipped) {
  const Url abc = Url("http://abc/").host("abc");
  // The first root adds 1, 2 and 3 from one entry, the second adds 4 without regard to the URL.
  load({node(2, 2, {hashEntry({1, 2, 3}, h("abc"), 0)}), marker(4)});
  EXPECT_EQ(matchAll(abc), (Ids{1, 2, 3, 4}));
  if (!urldb::testing::auditedHost()) return;  // refusing an element needs the audited host
  // Each id added to the list asks the host for one element, so the second request is the one for
  // id 2. Later requests succeed again, which is why 3 and 4 still arrive.
  host.failAllocation(2);
  EXPECT_EQ(matchAll(abc), (Ids{1, 3, 4}));
  // Cleared before TearDown, which goes on to use the same host.
  host.clearAllocationFailure();
}

}  // namespace
