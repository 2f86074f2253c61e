/*
 * Checks the intrusive red-black tree against a std::set that models which keys should be linked.
 * The tests own the Item storage, and the tree only links the headers inside it, so items must
 * stay at their addresses while linked. insert and remove leave set.count to the caller, which is
 * why tests that check the count adjust it by hand. After a change, expectValid walks the whole
 * tree through blackHeight and compares links, colours, order and count with the model.
 */
#include "ruletree/ordered_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>
#include <vector>

namespace {

using urldb::ordered_set::clear;
using urldb::ordered_set::find;
using urldb::ordered_set::insert;
using urldb::ordered_set::remove;

struct Item {
  // Must stay the first member: byKey and keyOf cast an element pointer straight to Item, which
  // holds only at offset 0.
  OrderedSetElement header;
  uint32_t key;
};

// The sign says where the probe lies relative to the element in the tree: probing 3 against 5
// gives -1, towards the left. Comparing instead of subtracting avoids unsigned wraparound.
int32_t byKey(const OrderedSetElement* inTree, const OrderedSetElement* probe) {
  const uint32_t a = reinterpret_cast<const Item*>(inTree)->key;
  const uint32_t b = reinterpret_cast<const Item*>(probe)->key;
  return b < a ? -1 : (b > a ? 1 : 0);
}

uint32_t keyOf(const OrderedSetElement* e) { return reinterpret_cast<const Item*>(e)->key; }

// Checks links, order and colours below e; returns its black height.
int blackHeight(const OrderedSetElement* e, const OrderedSetElement* parent, std::vector<uint32_t>& inOrder) {
  // An absent child counts as 1, so a lone black element returns 2 and a lone red one returns 1.
  if (e == nullptr) return 1;
  EXPECT_EQ(e->parent, parent);
  if (e->colour == URLDB_COLOUR_RED) {
    EXPECT_TRUE(e->left == nullptr || e->left->colour == URLDB_COLOUR_BLACK) << "red-red at " << keyOf(e);
    EXPECT_TRUE(e->right == nullptr || e->right->colour == URLDB_COLOUR_BLACK) << "red-red at " << keyOf(e);
  } else {
    EXPECT_EQ(e->colour, URLDB_COLOUR_BLACK);
  }
  const int left = blackHeight(e->left, e, inOrder);
  // Recorded between the two subtrees, so the vector ends up in tree order.
  inOrder.push_back(keyOf(e));
  const int right = blackHeight(e->right, e, inOrder);
  EXPECT_EQ(left, right) << "black heights differ at " << keyOf(e);
  return left + (e->colour == URLDB_COLOUR_BLACK ? 1 : 0);
}

void expectValid(const OrderedSet& set, const std::set<uint32_t>& expected) {
  if (set.root != nullptr) {
    EXPECT_EQ(set.root->colour, URLDB_COLOUR_BLACK);
  }
  std::vector<uint32_t> inOrder;
  blackHeight(set.root, nullptr, inOrder);
  // Equality with the sorted model catches lost and doubled elements as well as misplaced ones.
  EXPECT_EQ(inOrder, std::vector<uint32_t>(expected.begin(), expected.end()));
  EXPECT_EQ(set.count, expected.size());
}

struct RandomCase {
  uint64_t seed;
  uint32_t operations;
  uint32_t keyRange;  // small ranges force duplicates and removals of present keys
};

class OrderedSetRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(OrderedSetRandom, KeepsRedBlackInvariantsAfterEveryStep) {
  const RandomCase c = GetParam();
  std::mt19937_64 random(c.seed);
  // A deque keeps its elements in place on push_back; a growing vector would move them and break
  // the tree's pointers.
  std::deque<Item> storage;
  std::vector<Item*> linked;
  std::set<uint32_t> expected;
  OrderedSet set{};
  for (uint32_t step = 0; step < c.operations; ++step) {
    // About two steps in three insert, so the tree tends to grow; with nothing linked, removal is
    // not possible.
    if (linked.empty() || random() % 3 != 0) {
      storage.push_back(Item{{}, uint32_t(random() % c.keyRange)});
      Item* item = &storage.back();
      OrderedSetElement* present = insert(&set, &item->header, byKey);
      // Only an accepted item enters linked. A refused duplicate stays in storage but must never
      // be passed to remove.
      if (present == nullptr) {
        ++set.count;
        linked.push_back(item);
        expected.insert(item->key);
      } else {
        EXPECT_EQ(keyOf(present), item->key);
        EXPECT_TRUE(expected.count(item->key));
      }
    } else {
      const size_t at = random() % linked.size();
      Item* item = linked[at];
      linked.erase(linked.begin() + long(at));
      remove(&set, &item->header);
      --set.count;
      expected.erase(item->key);
      // Duplicates are refused, so the removed item was the only one with its key and a fresh
      // probe must find nothing.
      Item probe{{}, item->key};
      EXPECT_EQ(find(&set, &probe.header, byKey), nullptr);
    }
    expectValid(set, expected);
    // The EXPECT checks in the helpers do not stop the test, so this ends it at the first step
    // that broke the tree.
    if (::testing::Test::HasFailure()) FAIL() << "after step " << step;
  }
  for (Item* item : linked) {
    Item probe{{}, item->key};
    // Compares addresses, not keys: remove has to relink elements, since copying contents between
    // them would leave survivors at the wrong address.
    EXPECT_EQ(find(&set, &probe.header, byKey), &item->header);
  }
}

// Key range 8 keeps at most 8 items linked and so refuses many insertions, while range 100000
// rarely repeats a key and lets the tree grow.
INSTANTIATE_TEST_SUITE_P(Sequences, OrderedSetRandom,
                         ::testing::Values(RandomCase{1, 2000, 64}, RandomCase{2, 3000, 100000},
                                           RandomCase{3, 1500, 8}, RandomCase{4, 4000, 700}));

// Without rebalancing, 1, 2, 3 would form a chain to the right with red 3 under red 2. A rotation
// lifts 2 to the root.
TEST(OrderedSet, AscendingInsertionsRotateIntoABalancedShape) {
  Item items[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
  OrderedSet set{};
  for (Item& i : items) ASSERT_EQ(insert(&set, &i.header, byKey), nullptr);
  ASSERT_EQ(set.root, &items[1].header);
  EXPECT_EQ(set.root->colour, URLDB_COLOUR_BLACK);
  EXPECT_EQ(set.root->left, &items[0].header);
  EXPECT_EQ(set.root->right, &items[2].header);
  EXPECT_EQ(items[0].header.colour, URLDB_COLOUR_RED);
  EXPECT_EQ(items[2].header.colour, URLDB_COLOUR_RED);
}

TEST(OrderedSet, DuplicateIsRefusedAndTreeUnchanged) {
  Item items[3] = {{{}, 5}, {{}, 3}, {{}, 8}};
  OrderedSet set{};
  for (Item& i : items) {
    insert(&set, &i.header, byKey);
    ++set.count;
  }
  // A copy by value, so a rotation or relinking done by the refused insertion would show up
  // against it.
  const OrderedSetElement before = *set.root;
  Item again{{}, 3};
  EXPECT_EQ(insert(&set, &again.header, byKey), &items[1].header);
  EXPECT_EQ(set.count, 3u);
  EXPECT_EQ(set.root, &items[0].header);
  EXPECT_EQ(set.root->left, before.left);
  EXPECT_EQ(set.root->right, before.right);
  EXPECT_EQ(items[1].header.parent, &items[0].header);
  expectValid(set, {3, 5, 8});
}

TEST(OrderedSet, EmptySetFindsNothingAndClearsToNothing) {
  OrderedSet set{};
  Item probe{{}, 1};
  EXPECT_EQ(find(&set, &probe.header, byKey), nullptr);
  static int released = 0;
  clear(&set, [](OrderedSetElement*) { ++released; });
  EXPECT_EQ(released, 0);
  EXPECT_EQ(set.root, nullptr);
  EXPECT_EQ(set.count, 0u);
}

// The root 2 has two children here, so removal must put another element in its place.
TEST(OrderedSet, RemovingTheRootOfThreeLeavesTheOtherTwoInOrder) {
  Item items[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
  OrderedSet set{};
  for (Item& i : items) {
    insert(&set, &i.header, byKey);
    ++set.count;
  }
  remove(&set, set.root);
  --set.count;
  expectValid(set, {1, 3});
}

TEST(OrderedSet, ClearReleasesEveryElementChildrenFirst) {
  std::vector<Item> items(100);
  OrderedSet set{};
  for (uint32_t i = 0; i < items.size(); ++i) {
    // 101 is prime, so the 100 keys are all distinct and no insertion is refused; they start 0,
    // 37, 74, 10.
    items[i].key = (i * 37) % 101;
    insert(&set, &items[i].header, byKey);
    ++set.count;
  }
  static std::vector<const OrderedSetElement*> order;
  // The static vector lets the lambda work without a capture, but it outlives the test, so a
  // repeated run in the same process must start by emptying it.
  order.clear();
  clear(&set, [](OrderedSetElement* e) {
    // An element goes only after both children went: it has none left.
    EXPECT_EQ(e->left, nullptr);
    EXPECT_EQ(e->right, nullptr);
    order.push_back(e);
  });
  EXPECT_EQ(order.size(), items.size());
  EXPECT_EQ(set.root, nullptr);
  EXPECT_EQ(set.count, 0u);
}

// Unlinking the smallest element again and again yields every element in
// ascending order and leaves the set empty, whatever shape insertion gave.
TEST(OrderedSet, UnlinkingTheSmallestEmptiesInAscendingOrder) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    std::vector<Item> items(500);
    OrderedSet set{};
    std::set<uint32_t> keys;
    for (Item& item : items) {
      item.key = random() % 100000;
      // Random keys may repeat; a refused item is never linked, so its key is not added a second
      // time.
      if (insert(&set, &item.header, byKey) == nullptr) keys.insert(item.key);
    }
    std::vector<uint32_t> order;
    for (OrderedSetElement* e = urldb::ordered_set::first(&set); e != nullptr;) {
      // A left child would hold a smaller key, so the smallest element cannot have one.
      EXPECT_EQ(e->left, nullptr);
      order.push_back(keyOf(e));
      // Returns the next smallest element, or null once the set is empty, which ends the loop. The
      // key is read before the element is unlinked.
      e = urldb::ordered_set::unlinkSmallest(&set, e);
    }
    EXPECT_EQ(order, std::vector<uint32_t>(keys.begin(), keys.end())) << "seed " << seed;
    EXPECT_EQ(set.root, nullptr);
  }
}

}  // namespace
