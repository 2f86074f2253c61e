// The writer's entry order as the tools simulate it, checked by hand-worked
// trees and against the module's own ordered set.
#include "dbtools/entry_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "dbtools/deterministic_random.h"
#include "ruletree/ordered_set.h"
#include "urldb/abi.h"

namespace urldb::dbtools {
namespace {

// Holds levelOrderAfterInsertion, which predicts how entries inserted one by one into a balanced
// tree read back level by level, against hand-worked results and the module's ordered set. Keyed
// places a key behind the set's link header, which must stay the first member because byKey and
// moduleLevelOrder cast between the two. An entry order is settled when inserting in that order
// and reading by level returns the same order; the later tests check that settleEntryOrder reaches
// such an order for a node and its child, and throws when equal keys make it impossible.
struct Keyed {
  OrderedSetElement header;
  EntryKey key;
};

// The sign tells where the probe lies seen from the element in the tree: with 5 in the tree, a
// probe of 3 gives -1 and one of 8 gives 1. Equal keys give 0.
int32_t byKey(const OrderedSetElement* inTree, const OrderedSetElement* probe) {
  const EntryKey& a = reinterpret_cast<const Keyed*>(inTree)->key;
  const EntryKey& b = reinterpret_cast<const Keyed*>(probe)->key;
  return b < a ? -1 : (a < b ? 1 : 0);
}

// The level order of the module's ordered set after inserting `keys`, as
// indices into `keys`.
std::vector<size_t> moduleLevelOrder(const std::vector<EntryKey>& keys) {
  // Sized once and never grown, because the set links the elements by address.
  std::vector<Keyed> elements(keys.size());
  OrderedSet set{};
  for (size_t i = 0; i < keys.size(); ++i) {
    elements[i].key = keys[i];
    ordered_set::insert(&set, &elements[i].header, byKey);
  }
  std::vector<const OrderedSetElement*> queue;
  if (set.root) queue.push_back(set.root);
  // Walks by index, since the vector grows during the loop and iterators would not survive that.
  // Left before right gives level order, and an empty set leaves the queue empty.
  for (size_t i = 0; i < queue.size(); ++i) {
    if (queue[i]->left) queue.push_back(queue[i]->left);
    if (queue[i]->right) queue.push_back(queue[i]->right);
  }
  std::vector<size_t> order;
  for (const OrderedSetElement* e : queue) {
    // The distance from the first element is the key's index in the input. A refused duplicate was
    // never linked, so its index is absent.
    order.push_back(size_t(reinterpret_cast<const Keyed*>(e) - elements.data()));
  }
  return order;
}

std::vector<EntryKey> keysOf(std::initializer_list<uint64_t> values) {
  std::vector<EntryKey> keys;
  for (uint64_t v : values) keys.push_back({v, 0});
  return keys;
}

TEST(EntryOrder, LevelOrderOfHandWorkedInsertions) {
  struct Case {
    std::vector<EntryKey> keys;
    std::vector<size_t> order;
  };
  // The orders are input indices, not keys. Inserting 3, 2, 1 rotates 2 to the root, so the levels
  // read 2, 1, 3, which stood at 1, 2 and 0.
  const Case cases[] = {
      {{}, {}},
      {keysOf({5}), {0}},
      {keysOf({1, 2, 3}), {1, 0, 2}},
      {keysOf({3, 2, 1}), {1, 2, 0}},
      // 1..7 ascending: 2 (1, 4 (3, 6 (5, 7))).
      {keysOf({1, 2, 3, 4, 5, 6, 7}), {1, 0, 3, 2, 5, 4, 6}},
      // An equal key is refused and does not appear.
      {keysOf({5, 5, 1}), {0, 2}},
      // The secondary byte orders equal primaries.
      {{{9, 1}, {9, 0}, {9, 2}}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(levelOrderAfterInsertion(c.keys), c.order);
  }
}

TEST(EntryOrder, AgreesWithTheModulesOrderedSet) {
  DeterministicRandom rng(42);
  for (int round = 0; round < 300; ++round) {
    std::vector<EntryKey> keys(1 + rng.below(round < 200 ? 12 : 300));
    // Odd rounds draw from a narrow range so that equal keys turn up and their refusal is compared
    // too; even rounds draw from a wide one.
    for (EntryKey& k : keys) k = {rng.below(round % 2 ? 40 : UINT64_MAX), uint8_t(rng.below(2))};
    ASSERT_EQ(levelOrderAfterInsertion(keys), moduleLevelOrder(keys)) << "round " << round;
  }
}

TEST(EntryOrder, SettlingReachesAnOrderThatReadingAndWritingKeep) {
  DeterministicRandom rng(7);
  NodeRecord node{.type = URLDB_NODE_IS_HASH, .part = URLDB_PART_HOSTNAME};
  for (int i = 0; i < 40; ++i) node.entries.push_back({.hash = rng.next()});
  node.entries[3].child = NodeRecord{.type = URLDB_NODE_PART_COUNT_IS, .part = URLDB_PART_PATH,
                                     .entries = {{.keyByte = 3}, {.keyByte = 1}, {.keyByte = 2}}};
  // Makes sure the drawn order is not settled already, or the call below would prove nothing.
  EXPECT_FALSE(entryOrderIsSettled(node));
  settleEntryOrder(node);
  EXPECT_TRUE(entryOrderIsSettled(node));
  std::vector<EntryKey> keys;
  for (const EntryRecord& e : node.entries) keys.push_back(entryKeyOf(node.type, e));
  EXPECT_EQ(moduleLevelOrder(keys), levelOrderAfterInsertion(keys));
  // Each entry must come back at its own index, as judged by the module's set and not just by the
  // simulation.
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(moduleLevelOrder(keys)[i], i);
  // The child was settled too: the middle count first.
  const auto& child = *std::find_if(node.entries.begin(), node.entries.end(),
                                    [](const EntryRecord& e) { return bool(e.child); })->child;
  // Three distinct keys balance with the median at the root whatever the insertion order, so 3, 1,
  // 2 must now begin with 2.
  EXPECT_EQ(child.entries[0].keyByte, 2);

  // Settling works in place, so a copy is kept to show that a second pass changes no byte.
  const NodeRecord before = node;
  settleEntryOrder(node);
  EXPECT_EQ(encodeNodeRecord(node), encodeNodeRecord(before));
}

TEST(EntryOrder, EqualKeysCannotBeSettled) {
  // Exists keeps a flag: key bytes 1 and 5 are the same key.
  NodeRecord node{.type = URLDB_NODE_EXISTS, .part = URLDB_PART_PATH,
                  .entries = {{.keyByte = 1}, {.keyByte = 5}}};
  // The set refuses the second of two equal keys, so no arrangement can read back with both
  // entries in it.
  EXPECT_THROW(settleEntryOrder(node), std::invalid_argument);
  EXPECT_FALSE(entryOrderIsSettled(node));
}

}  // namespace
}  // namespace urldb::dbtools
