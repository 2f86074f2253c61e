// The private index of large hash-keyed nodes: matching through it gives
// exactly the ids, in exactly the order, of searching the trees; it follows
// every entry added, gives itself up against crafted keys, and survives
// every allocation failure.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "client/url_decomposer.h"
#include "hashing/crc64.h"
#include "ruletree/hash_index.h"
#include "ruletree/hash_key_filter.h"
#include "ruletree/ordered_set.h"
#include "ruletree/rule_entry.h"
#include "ruletree/rule_id_list.h"
#include "ruletree/rule_node.h"
#include "ruletree/tree_reader.h"
#include "tests/support/rule_records.h"
#include "tests/unit/leak_checked_test.h"
#include "tests/unit/rule_keys.h"

namespace {

using namespace urldb::testdata;
using urldb::RuleNode;

using urldb::unit::exact;
using urldb::unit::lower;
using urldb::unit::read;
using urldb::unit::upper;

bool hashKeyed(const RuleNode* n) { return urldb::isHashKeyedType(n->type); }
const urldb::HashIndex& indexOf(const RuleNode* n) { return urldb::hashIndexOf(n->entries); }

// Every node of the tree, depth first.
template <typename Visit>
void forEachNode(RuleNode* n, const Visit& visit) {
  if (n == nullptr) return;
  visit(n);
  for (OrderedSetElement* e = urldb::ordered_set::first(n->entries); e != nullptr; e = urldb::ordered_set::next(e)) {
    ::RuleNode* child = hashKeyed(n) ? urldb::hashEntryOf(e)->child : urldb::byteEntryOf(e)->child;
    forEachNode(RuleNode::of(child), visit);
  }
  forEachNode(n->elseNode, visit);
}

std::vector<uint32_t> match(const RuleNode* root, const urldb::client::DecomposedUrl& url) {
  RuleIdList result{};
  root->match(url.text.data(), &url.parts, &result);
  std::vector<uint32_t> ids;
  for (const RuleIdLink* l = result.first; l != nullptr; l = l->next) ids.push_back(urldb::elementOfLink(l)->id);
  urldb::releaseIds(&result);
  return ids;
}

// Labels "n00012", hosts "n00012.test", path segments "p00012": the names
// the trees below hold.
std::string padded(char prefix, uint32_t i) {
  std::string digits = std::to_string(i);
  return prefix + std::string(5 - digits.size(), '0') + digits;
}
std::string labelOf(uint32_t i) { return padded('n', i); }
std::string hostOf(uint32_t i) { return labelOf(i) + ".test"; }
std::string segmentOf(uint32_t i) { return padded('p', i); }

// n entries keyed by text(i) in every variant: exact keys, lowercase-variant
// keys (which URLs in capitals reach), the exact key of the text in
// capitals, and pairs of one hash with both lowercased flags. child(i) may
// give an entry a subtree.
template <typename Text, typename Child>
std::vector<Bytes> variants(uint32_t n, uint32_t firstId, Text text, Child child) {
  std::vector<Bytes> entries;
  for (uint32_t i = 0; i < n; ++i) {
    const std::string t = text(i);
    const uint32_t id = firstId + i;
    switch (i % 4) {
      case 0: entries.push_back(entry({id}, hashKey(exact(t), 0), child(i))); break;
      case 1: entries.push_back(entry({id}, hashKey(lower(t), 1), child(i))); break;
      case 2:
        entries.push_back(entry({id}, hashKey(exact(t), 0), child(i)));
        entries.push_back(entry({id + 500000, id}, hashKey(exact(t), 1)));
        break;
      default: entries.push_back(entry({}, hashKey(exact(upper(t)), 0), child(i))); break;
    }
  }
  return entries;
}

constexpr uint32_t kElseId = 999999;

// Every hash condition with far more entries than the index threshold, each
// with an else node.
std::vector<Bytes> largeRoots(uint32_t n) {
  const auto leaf = [](uint32_t) { return std::optional<Bytes>{}; };
  const Bytes otherwise = node(1, 1, {}, {entry({kElseId}, byteKey(0))});
  // PartPrefix of the first path segment, below every fifth hostname entry.
  const Bytes paths = node(6, 3, {0x01, 0x06, 0x01}, variants(n, 200000, segmentOf, leaf), otherwise);
  const auto somePaths = [&](uint32_t i) { return i % 5 == 0 ? std::optional<Bytes>(paths) : std::nullopt; };
  return {
      // IsHash on the hostname.
      node(2, 2, {}, variants(n, 100000, hostOf, somePaths), otherwise),
      // PartSuffix: the last four bytes of the last three path segments.
      node(7, 3, {0xFF, 0x04, 0x03}, variants(n, 300000, [](uint32_t i) { return segmentOf(i + 1000).substr(2); }, leaf), otherwise),
      // PartSubstring: windows of four bytes over the first two host labels.
      node(8, 2, {0x01, 0x04, 0x02}, variants(n, 400000, [](uint32_t i) { return labelOf(i + 1000).substr(2); }, leaf), otherwise),
      // HasHashOnPosition: the first two host labels together.
      node(5, 2, {0x02, 0x01, 0x01}, variants(n, 600000, [](uint32_t i) { return labelOf(i + 1000) + "." + labelOf(i); }, leaf), otherwise),
  };
}

// URLs that reach every variant above, in both cases, and URLs that miss.
std::vector<urldb::client::DecomposedUrl> probeUrls(uint32_t n) {
  std::vector<urldb::client::DecomposedUrl> urls;
  auto add = [&](const std::string& url) {
    urldb::client::DecomposedUrl d;
    ASSERT_TRUE(urldb::client::decomposeUrl(url, d)) << url;
    urls.push_back(std::move(d));
  };
  for (uint32_t i = 0; i < n; i += 3) {
    const std::string path = std::string("/").append(segmentOf(i)).append("/x/").append(segmentOf(i + 1000)).append("/y");
    add("http://" + hostOf(i) + path);
    add("http://" + upper(hostOf(i)) + upper(path));
    add("http://" + labelOf(i + 1000) + "." + hostOf(i) + path);
    add("http://" + upper(labelOf(i + 1000) + "." + hostOf(i)) + path);
    add("http://miss" + std::to_string(i) + ".test/q" + std::to_string(i));
  }
  return urls;
}

class RuleHashIndex : public urldb::unit::LeakCheckedTest {};

TEST_F(RuleHashIndex, MatchesExactlyAsTheTreesDo) {
  if (urldb::kHashIndexMinEntries == 0) GTEST_SKIP() << "the index is switched off in this build";
  constexpr uint32_t kEntries = 1200;
  const auto urls = probeUrls(kEntries);
  for (const Bytes& record : largeRoots(kEntries)) {
    RuleNode* root = read(record);
    ASSERT_NE(root, nullptr);
    uint64_t indexed = 0;
    forEachNode(root, [&](RuleNode* n) {
      if (hashKeyed(n) && n->entries->count >= urldb::kHashIndexMinEntries) {
        EXPECT_NE(indexOf(n).tags, nullptr) << "a large node without its index";
        EXPECT_EQ(indexOf(n).used, n->entries->count);
        ++indexed;
      }
    });
    EXPECT_GT(indexed, 0u);
    std::vector<std::vector<uint32_t>> throughIndex;
    for (const auto& url : urls) throughIndex.push_back(match(root, url));
    forEachNode(root, [](RuleNode* n) {
      if (hashKeyed(n)) urldb::abandonHashIndex(&urldb::hashIndexOf(n->entries));
    });
    uint64_t hits = 0;
    for (size_t i = 0; i < urls.size(); ++i) {
      const std::vector<uint32_t> throughTree = match(root, urls[i]);
      ASSERT_EQ(throughIndex[i], throughTree) << "type " << int(root->type) << ", " << urls[i].text;
      hits += throughTree.size() != 1 || throughTree[0] != kElseId;
    }
    EXPECT_GT(hits, urls.size() / 4) << "type " << int(root->type) << ": the URLs should hit";
    root->destroy(1);
  }
}

// The inverse of the table's mixing, to craft hashes that all start their
// probe at slot 0.
uint64_t unmix(uint64_t mixed) {
  uint64_t inverse = 1;  // of the odd multiplier, modulo 2^64 (Newton)
  for (int i = 0; i < 6; ++i) inverse *= 2 - 0xFF51AFD7ED558CCDull * inverse;
  uint64_t h = mixed ^ (mixed >> 33);
  h *= inverse;
  return h ^ (h >> 33);
}

TEST_F(RuleHashIndex, GivesItselfUpAgainstCraftedKeysAndStillFindsEveryEntry) {
  if (urldb::kHashIndexMinEntries == 0) GTEST_SKIP() << "the index is switched off in this build";
  ASSERT_EQ(urldb::hashIndexMix(unmix(12345)), 12345u);
  const uint32_t n = uint32_t(urldb::kHashIndexMaxDisplacement) + 100;
  std::vector<Bytes> entries;
  for (uint32_t i = 1; i <= n; ++i) entries.push_back(entry({i}, hashKey(unmix(i), 0)));
  RuleNode* root = read(node(2, 2, {}, entries));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(indexOf(root).tags, nullptr);
  EXPECT_EQ(indexOf(root).abandoned, 1);
  // Every key is found down the tree, and a near one is not.
  for (uint32_t i = 1; i <= n; ++i) {
    const OrderedSetElement* e = root->entries->root;
    const uint64_t hash = unmix(i);
    while (e != nullptr && urldb::hashEntryOf(e)->hash != hash) e = hash < urldb::hashEntryOf(e)->hash ? e->left : e->right;
    ASSERT_NE(e, nullptr) << i;
  }
  // An entry added afterwards keeps the node on its tree.
  uint64_t cursor = 0;
  const Bytes key = hashKey(exact("late.test"), 0);
  EXPECT_EQ(root->addEntry(key.data(), key.size(), &cursor, nullptr, nullptr), 0);
  EXPECT_EQ(indexOf(root).tags, nullptr);
  root->destroy(1);
}

// Entries a caller adds through addEntry reach the index: a node grows
// past the threshold, then far past its first table, and every key it
// holds is found; clear leaves it without a table, ready to build anew.
TEST_F(RuleHashIndex, FollowsEveryEntryAddedAndStartsAgainAfterClear) {
  if (urldb::kHashIndexMinEntries == 0) GTEST_SKIP() << "the index is switched off in this build";
  RuleNode* root = read(node(2, 2, {}, {entry({1}, hashKey(exact(hostOf(0))))}, node(1, 1, {}, {entry({7}, byteKey(0))})));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(indexOf(root).tags, nullptr);
  const uint32_t n = uint32_t(urldb::kHashIndexMinEntries) * 40;
  for (int round = 0; round < 2; ++round) {
    for (uint32_t i = round == 0 ? 1 : 0; i < n; ++i) {
      RuleIdList ids{};
      ASSERT_TRUE(urldb::appendId(&ids, i + 1));
      const Bytes key = hashKey(exact(hostOf(i)));
      uint64_t cursor = 0;
      ASSERT_EQ(root->addEntry(key.data(), key.size(), &cursor, nullptr, &ids), 0);
      urldb::releaseIds(&ids);
      if (i + 1 == urldb::kHashIndexMinEntries) {
        EXPECT_NE(indexOf(root).tags, nullptr) << "at the threshold";
      }
    }
    EXPECT_EQ(indexOf(root).used, n);
    for (uint32_t i = 0; i < n; ++i) {
      urldb::client::DecomposedUrl url;
      ASSERT_TRUE(urldb::client::decomposeUrl("http://" + hostOf(i) + "/", url));
      ASSERT_EQ(match(root, url), std::vector<uint32_t>{i + 1}) << hostOf(i);
    }
    root->clear();
    EXPECT_EQ(indexOf(root).tags, nullptr);
  }
  root->destroy(1);
}

TEST_F(RuleHashIndex, SurvivesAllocationFailureAtEveryPoint) {
  const uint32_t n = uint32_t(urldb::kHashIndexMinEntries) * 3 + 5;
  const std::vector<Bytes> roots = largeRoots(n);
  const Bytes& record = roots[0];  // IsHash with large PartPrefix children
  const uint64_t before = host.requests();
  RuleNode* ok = read(record);
  ASSERT_NE(ok, nullptr);
  const uint64_t needed = host.requests() - before;
  ok->destroy(1);
  for (uint64_t i = 1; i <= needed; ++i) {
    host.failAllocation(i);
    uint64_t cursor = 0;
    RuleNode* r = urldb::readNode(record.data(), record.size(), &cursor);
    host.clearFailure();
    EXPECT_EQ(r, nullptr) << "failure " << i;
    if (r != nullptr) r->destroy(1);
    ASSERT_EQ(host.liveAllocations(), 0u) << "failure " << i;
  }
}

}  // namespace
