// The gates of a large node's table: a child kept in a slot is walked into
// only when its gate lets the URL through, and that gives exactly the ids,
// in exactly the order, of walking into every child; a child the gate
// cannot speak for gets none; a change to a gated child withdraws the
// gates.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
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
std::string padded(char prefix, uint32_t i) {
  std::string digits = std::to_string(i);
  return prefix + std::string(5 - digits.size(), '0') + digits;
}
std::string hostOf(uint32_t i) { return padded('n', i) + ".test"; }
std::string segmentOf(uint32_t i) { return padded('p', i); }
std::string lastThree(const std::string& s) { return s.substr(s.size() - 3); }

constexpr uint8_t kHostname = 2, kPath = 3;
constexpr uint32_t kElseId = 999999;
// Enough root entries for the root to have its table.
constexpr uint32_t kRootEntries = 2 * uint32_t(urldb::kHashIndexMinEntries) + 8;

std::vector<uint32_t> match(const RuleNode* root, const std::string& url) {
  urldb::client::DecomposedUrl d;
  EXPECT_TRUE(urldb::client::decomposeUrl(url, d)) << url;
  RuleIdList result{};
  root->match(d.text.data(), &d.parts, &result);
  std::vector<uint32_t> ids;
  for (const RuleIdLink* l = result.first; l != nullptr; l = l->next) ids.push_back(urldb::elementOfLink(l)->id);
  urldb::releaseIds(&result);
  return ids;
}

// An IsHash root on the hostname with an entry per host i, without ids, so
// that its table keeps each as its child: child(i). Odd hosts are keyed by
// their lowercase variant, which hosts in capitals reach.
Bytes rootOver(const std::function<Bytes(uint32_t)>& child) {
  std::vector<Bytes> entries;
  for (uint32_t i = 0; i < kRootEntries; ++i) {
    const Bytes key = i % 2 == 0 ? hashKey(exact(hostOf(i)), 0) : hashKey(lower(hostOf(i)), 1);
    entries.push_back(entry({}, key, child(i)));
  }
  return node(2, kHostname, {}, entries);
}

// The child slots of the root's table, and how many of them have a gate.
struct Slots {
  uint64_t children = 0;
  uint64_t gated = 0;
};
Slots childSlotsOf(const RuleNode* root) {
  const urldb::HashIndex& index = urldb::hashIndexOf(root->entries);
  Slots s;
  if (index.tags == nullptr) return s;
  for (uint64_t at = 0; at < index.capacity; ++at) {
    if ((index.tags[at] & urldb::kHashIndexChild) == 0) continue;
    ++s.children;
    const auto* slot = urldb::hashIndexSlotAt(urldb::hashIndexSlots(index), index.wide, at);
    if (index.wide && urldb::hashIndexGateOf(slot)->kind != 0) ++s.gated;
  }
  return s;
}

// URLs on host i: the path a child of host i is keyed by, in capitals, one
// byte short, under another segment, another host's, none; the host in
// capitals.
std::vector<std::string> urlsOf(uint32_t i) {
  const std::string host = hostOf(i), segment = segmentOf(i);
  return {
      "http://" + host + "/" + segment + "/x",
      "http://" + host + "/" + upper(segment) + "/X",
      "http://" + upper(host) + "/" + segment + "/x",
      "http://" + host + "/" + segment.substr(0, segment.size() - 1) + "/x",
      "http://" + host + "/x/" + segment,
      "http://" + host + "/" + segmentOf(i + 1) + "/x",
      "http://" + host + "/",
      "http://" + host,
  };
}

struct ChildShape {
  const char* name;
  std::function<Bytes(uint32_t)> child;  // the child of host i's entry
  bool gated;                            // whether its slot has a gate
};

// Ids 1000 + i and 2000 + i mark the hits of host i's child.
const std::vector<ChildShape>& childShapes() {
  static const std::vector<ChildShape> shapes = {
      {"one exact key on the first segment",
       [](uint32_t i) { return node(5, kPath, {1, 1, 1}, {entry({1000 + i}, hashKey(exact(segmentOf(i)), 0))}); }, true},
      {"one key with two ids",
       [](uint32_t i) { return node(5, kPath, {1, 1, 1}, {entry({2000 + i, 1000 + i}, hashKey(exact(segmentOf(i)), 0))}); }, true},
      {"one lowercased key",
       [](uint32_t i) { return node(5, kPath, {1, 1, 1}, {entry({1000 + i}, hashKey(lower(upper(segmentOf(i))), 1))}); }, true},
      {"one exact key in capitals",
       [](uint32_t i) { return node(5, kPath, {1, 1, 1}, {entry({1000 + i}, hashKey(exact(upper(segmentOf(i))), 0))}); }, true},
      {"one key with another lowercased byte",
       [](uint32_t i) { return node(5, kPath, {1, 1, 1}, {entry({1000 + i}, hashKey(exact(segmentOf(i)), 2))}); }, true},
      {"the last two segments together",
       [](uint32_t i) { return node(5, kPath, {2, 0xFE, 1}, {entry({1000 + i}, hashKey(exact(segmentOf(i) + "/x"), 0))}); }, true},
      {"a fork: both keys of the empty prefix",
       [](uint32_t i) {
         return node(6, kPath, {1, 0, 1}, {entry({1000 + i}, hashKey(exact(""), 0)), entry({2000 + i}, hashKey(exact(""), 1))});
       }, true},
      {"several suffix keys, both cases",
       [](uint32_t i) {
         return node(7, kPath, {0xFF, 3, 1},
                     {entry({1000 + i}, hashKey(exact(lastThree(segmentOf(i))), 0)),
                      entry({2000 + i}, hashKey(lower(lastThree(segmentOf(i + 1))), 1)),
                      entry({3000 + i}, hashKey(exact("zzz"), 0)), entry({4000 + i}, hashKey(exact("/x"), 1))});
       }, true},
      {"a prefix of the first segment",
       [](uint32_t i) { return node(6, kPath, {1, 5, 1}, {entry({1000 + i}, hashKey(exact(segmentOf(i).substr(0, 5)), 0))}); }, true},
      {"the whole path and the whole hostname",
       [](uint32_t i) {
         const std::string path = std::string("/").append(segmentOf(i)).append("/x");
         return node(2, kPath, {},
                     {entry({1000 + i}, hashKey(exact(path), 0)),
                      entry({2000 + i}, hashKey(lower(path), 1)),
                      entry({3000 + i}, hashKey(exact(segmentOf(i) + "/x"), 0))});
       }, true},
      {"a key on the hostname",
       [](uint32_t i) { return node(2, kHostname, {}, {entry({1000 + i}, hashKey(exact(hostOf(i)), 0))}); }, true},
      {"a key whose entry has a subtree",
       [](uint32_t i) {
         return node(5, kPath, {1, 1, 1},
                     {entry({}, hashKey(exact(segmentOf(i)), 0), node(6, kPath, {2, 1, 1}, {entry({1000 + i}, hashKey(exact("x"), 0))}))});
       }, true},
      {"the last label of the hostname",
       [](uint32_t i) { return node(5, kHostname, {1, 0xFF, 1}, {entry({1000 + i}, hashKey(exact("test"), 0))}); }, true},
      // Parameters and parts the reader takes as they come, under which the
      // child's probes find no range.
      {"position 0",
       [](uint32_t i) { return node(5, kPath, {1, 0, 1}, {entry({1000 + i}, hashKey(exact(segmentOf(i)), 0))}); }, true},
      {"length 0", [](uint32_t i) { return node(5, kPath, {0, 1, 1}, {entry({1000 + i}, hashKey(exact(""), 0))}); }, true},
      {"a suffix longer than its segment",
       [](uint32_t i) { return node(7, kPath, {1, 7, 1}, {entry({1000 + i}, hashKey(exact(segmentOf(i)), 0))}); }, true},
      {"an empty prefix of a part without components",
       [](uint32_t) { return node(6, 1, {1, 0, 1}, {entry({1000}, hashKey(exact(""), 0))}); }, true},
      {"a key on a part past the last",
       [](uint32_t) { return node(2, 9, {}, {entry({1000}, hashKey(exact(""), 0))}); }, true},
      {"one key and an else node",
       [](uint32_t i) {
         return node(5, kPath, {1, 1, 1}, {entry({1000 + i}, hashKey(exact(segmentOf(i)), 0))},
                     node(1, kPath, {}, {entry({kElseId}, byteKey(1))}));
       }, false},
      {"two positions",
       [](uint32_t i) { return node(5, kPath, {1, 1, 2}, {entry({1000 + i}, hashKey(exact(segmentOf(i)), 0))}); }, false},
      {"substring windows",
       [](uint32_t i) { return node(8, kPath, {1, 3, 1}, {entry({1000 + i}, hashKey(exact(lastThree(segmentOf(i))), 0))}); }, false},
      {"a count of segments",
       [](uint32_t i) { return node(3, kPath, {}, {entry({1000 + i}, byteKey(2))}); }, false},
      {"more keys than a gate holds",
       [](uint32_t i) {
         std::vector<Bytes> keys;
         for (uint32_t k = 0; k <= urldb::kGateMaxKeys; ++k) keys.push_back(entry({1000 + i + k}, hashKey(exact(segmentOf(i + k)), 0)));
         return node(5, kPath, {1, 1, 1}, keys);
       }, false},
  };
  return shapes;
}

class HashIndexGates : public urldb::unit::LeakCheckedTest {};

TEST_F(HashIndexGates, GiveTheHitsOfWalkingIntoEveryChild) {
  if (urldb::kHashIndexMinEntries == 0) GTEST_SKIP() << "the index is switched off in this build";
  for (const ChildShape& shape : childShapes()) {
    RuleNode* root = read(rootOver(shape.child));
    ASSERT_NE(root, nullptr) << shape.name;
    const Slots slots = childSlotsOf(root);
    EXPECT_EQ(slots.children, kRootEntries) << shape.name;
    EXPECT_EQ(slots.gated, shape.gated ? kRootEntries : 0) << shape.name;
    std::vector<std::string> urls;
    for (uint32_t i = 0; i < kRootEntries; ++i)
      for (const std::string& url : urlsOf(i)) urls.push_back(url);
    std::vector<std::vector<uint32_t>> throughGates;
    for (const std::string& url : urls) throughGates.push_back(match(root, url));
    // Down the tree every child is walked into.
    urldb::abandonHashIndex(&urldb::hashIndexOf(root->entries));
    for (size_t u = 0; u < urls.size(); ++u)
      ASSERT_EQ(throughGates[u], match(root, urls[u])) << shape.name << ": " << urls[u];
    root->destroy(1);
  }
}

// A node whose keys or parameters a gate was made from, changed through
// its own operations after the read: the root's table still finds the hits
// the changed child gives.
TEST_F(HashIndexGates, AreWithdrawnWhenAGatedChildChanges) {
  if (urldb::kHashIndexMinEntries == 0) GTEST_SKIP() << "the index is switched off in this build";
  constexpr uint32_t kHost = 4;
  const auto oneKey = [](uint32_t i) { return node(5, kPath, {1, 1, 1}, {entry({1000 + i}, hashKey(exact(segmentOf(i)), 0))}); };
  const auto oneKeyWithSubtree = [](uint32_t i) {
    return node(5, kPath, {1, 1, 1},
                {entry({}, hashKey(exact(segmentOf(i)), 0), node(6, kPath, {2, 1, 1}, {entry({1000 + i}, hashKey(exact("x"), 0))}))});
  };
  struct Change {
    const char* name;
    std::function<Bytes(uint32_t)> child;
    std::function<void(RuleNode*)> apply;
    std::string url;
    std::vector<uint32_t> ids;
  };
  const std::vector<Change> changes = {
      {"a key added", oneKey,
       [](RuleNode* child) {
         const Bytes key = hashKey(exact("added"), 0);
         RuleIdList ids{};
         ASSERT_TRUE(urldb::appendId(&ids, 77));
         uint64_t cursor = 0;
         EXPECT_EQ(child->addEntry(key.data(), key.size(), &cursor, nullptr, &ids), 0);
         urldb::releaseIds(&ids);
       },
       "http://" + hostOf(kHost) + "/added", {77}},
      {"an else node given", oneKey,
       [&](RuleNode* child) {
         child->setElse(read(node(1, kPath, {}, {entry({kElseId}, byteKey(1))})));
       },
       "http://" + hostOf(kHost) + "/elsewhere", {kElseId}},
      {"its parameters read anew", oneKey,
       [](RuleNode* child) {
         const uint8_t params[] = {1, 2, 1};  // the second segment
         uint64_t cursor = 0;
         EXPECT_EQ(child->readParams(params, sizeof params, &cursor), 0);
       },
       "http://" + hostOf(kHost) + "/x/" + segmentOf(kHost), {1000 + kHost}},
      {"cleared, with the subtree of its one key", oneKeyWithSubtree, [](RuleNode* child) { child->clear(); },
       "http://" + hostOf(kHost) + "/" + segmentOf(kHost) + "/x", {}},
  };
  // Each change in a process of its own: the first would withdraw the
  // gates for every later one.
  for (const Change& change : changes) {
    const auto changedChildGives = [&]() {
      RuleNode* root = read(rootOver(change.child));
      if (root == nullptr || childSlotsOf(root).gated != kRootEntries || urldb::hashIndexGatesWithdrawn()) return false;
      const uint64_t hash = exact(hostOf(kHost));
      const ::OrderedSetElement* e = urldb::ordered_set::first(root->entries);
      while (e != nullptr && urldb::hashEntryOf(e)->hash != hash) e = urldb::ordered_set::next(e);
      if (e == nullptr) return false;
      change.apply(RuleNode::of(urldb::hashEntryOf(e)->child));
      const bool same = match(root, change.url) == change.ids;
      root->destroy(1);
      return same && host.liveAllocations() == 0;
    };
    EXPECT_EXIT(std::exit(changedChildGives() ? 0 : 1), ::testing::ExitedWithCode(0), "") << change.name;
  }
}

}  // namespace
