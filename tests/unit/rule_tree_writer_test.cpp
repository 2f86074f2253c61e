/*
 * Reads records into trees, writes the trees back and compares the bytes; it also tests the
 * growing buffer and the level-order walk that writing relies on. Reading inserts entries into a
 * sorted tree and writing takes them level by level from the root. A record therefore comes back
 * unchanged only if its entries already stand in the level order of the tree they build and its
 * flags have the written form. Several tests use this either to expect identical bytes or to show
 * how the order shifts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <queue>
#include <random>
#include <vector>

#include "host/host_services.h"
#include "ruletree/byte_writer.h"
#include "ruletree/level_order.h"
#include "ruletree/ordered_set.h"
#include "ruletree/rule_entry.h"
#include "ruletree/rule_node.h"
#include "ruletree/tree_reader.h"
#include "tests/support/rule_records.h"
#include "tests/unit/leak_checked_test.h"

namespace {

using namespace urldb::testdata;
using urldb::RuleNode;

class RuleTreeWriter : public urldb::unit::LeakCheckedTest {
 protected:
  // Checks with EXPECT, so a refused record is reported here but still hands a null node to the
  // caller.
  RuleNode* read(const Bytes& b) {
    uint64_t cursor = 0;
    RuleNode* n = urldb::readNode(b.data(), b.size(), &cursor);
    EXPECT_NE(n, nullptr);
    EXPECT_EQ(cursor, b.size());
    return n;
  }
  // Writes the node into a fresh writer and gives back its bytes.
  Bytes write(const RuleNode* n, int32_t* result = nullptr, uint64_t growthStep = 0) {
    // A zeroed writer owns no buffer. With growthStep 0 the capacity doubles; another value makes
    // it grow in steps of that size.
    ByteWriter w{};
    w.growthStep = growthStep;
    const int32_t r = n->write(&w);
    if (result != nullptr) *result = r;
    // Copies `used` bytes whether or not the write succeeded, so after a failure the caller gets
    // the part written so far.
    Bytes out(w.data, w.data + w.used);
    // The buffer belongs to the test once the write returns, and it came from the host, so it goes
    // back there.
    urldb::host::release(w.data);
    return out;
  }
  Bytes roundTrip(const Bytes& record) {
    RuleNode* n = read(record);
    Bytes out = write(n);
    n->destroy(1);
    return out;
  }
};

TEST_F(RuleTreeWriter, GrowsTheBufferAsTheRuleSays) {
  ByteWriter w{};
  ASSERT_EQ(urldb::ensureSpace(&w, 1), 0);
  EXPECT_EQ(w.capacity, 1u);
  // Marks the single byte as taken, so the four bytes of putU32 need 1 + 4 = 5 and the capacity
  // must grow.
  w.used = 1;
  ASSERT_EQ(urldb::putU32(&w, 0x04030201), 0);
  EXPECT_EQ(w.capacity, 8u);  // 1, then 2, 4, 8
  EXPECT_EQ(Bytes(w.data + 1, w.data + 5), (Bytes{1, 2, 3, 4}));
  ASSERT_EQ(urldb::appendBytes(&w, nullptr, 3), 0);  // null source: zero bytes
  EXPECT_EQ(w.used, 8u);
  EXPECT_EQ(Bytes(w.data + 5, w.data + 8), (Bytes{0, 0, 0}));
  urldb::host::release(w.data);

  ByteWriter stepped{};
  stepped.growthStep = 64;
  ASSERT_EQ(urldb::ensureSpace(&stepped, 64), 0);
  EXPECT_EQ(stepped.capacity, 64u);
  // 65 is one byte over the first step, so a second step of 64 is added.
  ASSERT_EQ(urldb::ensureSpace(&stepped, 65), 0);
  EXPECT_EQ(stepped.capacity, 128u);
  urldb::host::release(stepped.data);

  EXPECT_EQ(urldb::ensureSpace(nullptr, 1), -1);
  EXPECT_EQ(urldb::appendBytes(nullptr, "x", 1), -1);

  ByteWriter failing{};
  // Both calls below must fail under this one setting. They report the same lack of memory
  // differently: -2 from ensureSpace, -12 from appendBytes.
  host.failAllocation(1, true);
  EXPECT_EQ(urldb::ensureSpace(&failing, 1), -2);
  EXPECT_EQ(urldb::appendBytes(&failing, "x", 1), -12);
  host.clearFailure();
  EXPECT_EQ(failing.data, nullptr);
  EXPECT_EQ(failing.capacity, 0u);
  EXPECT_EQ(failing.used, 0u);
  ByteWriter huge{};
  huge.used = 8;
  huge.capacity = 8;
  // Doubling cannot reach this size, since the largest power of two in 64 bits is 2^63, and adding
  // the 8 used bytes to it would wrap round to 3.
  EXPECT_EQ(urldb::ensureSpace(&huge, UINT64_MAX - 4), -2);  // no such size
}

// The header must stay the first member: the helpers below cast an element pointer straight to an
// Item.
struct Item {
  OrderedSetElement header;
  uint32_t key;
};
// The sign tells where b lies relative to a: for keys 3 and 5 the result is 1. This is the reverse
// of the usual memcmp sense, and swapping it would mirror the tree and change the level orders
// expected below.
int32_t byKey(const OrderedSetElement* a, const OrderedSetElement* b) {
  const uint32_t x = reinterpret_cast<const Item*>(a)->key, y = reinterpret_cast<const Item*>(b)->key;
  return y < x ? -1 : (y > x ? 1 : 0);
}
uint32_t keyOf(const OrderedSetElement* e) { return reinterpret_cast<const Item*>(e)->key; }

std::vector<uint32_t> walk(const OrderedSet& set) {
  std::vector<uint32_t> keys;
  // levelOrderNext keeps its place in this variable between calls, so one walk needs one variable
  // that starts at 1.
  uint32_t depth = 1;
  for (const OrderedSetElement* e = set.root; e != nullptr; e = urldb::levelOrderNext(e, &depth))
    keys.push_back(keyOf(e));
  return keys;
}
// The reference order, made with a plain queue: the left child goes in before the right one, so
// each level comes out from left to right.
std::vector<uint32_t> breadthFirst(const OrderedSet& set) {
  std::vector<uint32_t> keys;
  std::queue<const OrderedSetElement*> q;
  if (set.root != nullptr) q.push(set.root);
  while (!q.empty()) {
    const OrderedSetElement* e = q.front();
    q.pop();
    keys.push_back(keyOf(e));
    if (e->left) q.push(e->left);
    if (e->right) q.push(e->right);
  }
  return keys;
}

TEST_F(RuleTreeWriter, WalksEntriesLevelByLevel) {
  struct Case {
    std::vector<uint32_t> inserted;
    std::vector<uint32_t> levelOrder;
  };
  // Inserting 1 to 7 in ascending order does not give the full tree with root 4. The levels are 2,
  // then 1 4, then 3 6, then 5 7.
  const Case cases[] = {
      {{1}, {1}},
      {{1, 2, 3}, {2, 1, 3}},
      {{3, 1, 2}, {2, 1, 3}},
      {{4, 2, 6, 1, 3, 5, 7}, {4, 2, 6, 1, 3, 5, 7}},
      {{1, 2, 3, 4, 5, 6, 7}, {2, 1, 4, 3, 6, 5, 7}},
  };
  for (const Case& c : cases) {
    // The set links items by address, and push_back on a deque leaves existing elements where they
    // are; a vector could move them.
    std::deque<Item> items;
    OrderedSet set{};
    for (uint32_t k : c.inserted) {
      items.push_back({{}, k});
      urldb::ordered_set::insert(&set, &items.back().header, byKey);
    }
    EXPECT_EQ(walk(set), c.levelOrder);
  }
  // Any shape, lopsided ones from removals included, against a queue.
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    std::deque<Item> items;
    std::vector<Item*> linked;
    OrderedSet set{};
    const int n = 1 + round % 40;
    for (int i = 0; i < n; ++i) {
      items.push_back({{}, uint32_t(random() % 1000)});
      // insert returns null when the item was linked. Random keys can repeat, and a refused
      // duplicate must not be removed later.
      if (urldb::ordered_set::insert(&set, &items.back().header, byKey) == nullptr)
        linked.push_back(&items.back());
    }
    // Takes out every second item of about the first two thirds: with 9 linked items those at 0, 2
    // and 4. The index i * 2 stays below the size.
    for (size_t i = 0; i < linked.size() / 3; ++i) urldb::ordered_set::remove(&set, &linked[i * 2]->header);
    ASSERT_EQ(walk(set), breadthFirst(set)) << "round " << round;
  }
}

TEST_F(RuleTreeWriter, WritesTheRecordsOfEveryType) {
  struct Case {
    const char* name;
    Bytes record;
  };
  const Case cases[] = {
      {"Exists, 18 bytes", {1, 2, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 1, 1, 0}},
      {"IsHash, hash 258", {2, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 1, 0}},
      {"no entries", {3, 4, 0, 0, 0, 0, 0, 0}},
      {"PartHasLength", node(4, 3, {0xFF}, {entry({1}, byteKey(3))})},
      {"HasHashOnPosition", node(5, 2, {4, 0xFF, 2}, {entry({}, hashKey(1))})},
      {"PartPrefix", node(6, 3, {0xFF, 4, 2}, {entry({2}, hashKey(1))})},
      {"PartSuffix", node(7, 3, {0x80, 0xFF, 0}, {})},
      {"PartSubstring", node(8, 4, {1, 3, 1}, {entry({5, 6}, hashKey(~0ull, 1))})},
      {"child before next entry", node(2, 2, {}, {entry({1}, hashKey(5), node(1, 3, {}, {entry({2}, byteKey(1))})),
                                                 entry({3}, hashKey(4))})},
      {"else", node(1, 3, {}, {entry({}, byteKey(0))}, node(3, 3, {}, {entry({9}, byteKey(2))}))},
  };
  // Identity holds because no case has more than two entries in a node: the first one inserted
  // stays the root and is written first.
  for (const Case& c : cases) EXPECT_EQ(roundTrip(c.record), c.record) << c.name;
  // The parameter bytes stand in each type's order.
  EXPECT_EQ(Bytes(cases[5].record.begin() + 3, cases[5].record.begin() + 6), (Bytes{0xFF, 4, 2}));
  // Cases 4 and 5 are picked by index, so a case added in front of them would shift these checks.
  EXPECT_EQ(Bytes(cases[4].record.begin() + 3, cases[4].record.begin() + 6), (Bytes{4, 0xFF, 2}));
}

TEST_F(RuleTreeWriter, WritesEntriesInLevelOrderAndNormalisesFlags) {
  std::vector<Bytes> ascending;
  for (uint8_t k = 1; k <= 7; ++k) ascending.push_back(entry({k}, byteKey(k)));
  const Bytes written = roundTrip(node(3, 3, {}, ascending));
  std::vector<uint8_t> keys;
  // The head takes 7 bytes and each entry 10: id count 4, id 4, child flag 1, key 1. The keys thus
  // stand at 16, 26, 36 and so on.
  for (size_t at = 7; keys.size() < 7; at += 10) keys.push_back(written[at + 9]);
  EXPECT_EQ(keys, (std::vector<uint8_t>{2, 1, 4, 3, 6, 5, 7}));
  // An Exists key byte 5 reads as flag 1 and is written as 1; hasParams 2
  // and type-1 parameters are not written back.
  EXPECT_EQ(roundTrip({1, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 1, 5, 2}),
            (Bytes{1, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}));
}

TEST_F(RuleTreeWriter, FailsOnNullWriterAndAtEveryAllocationKeepingThePrefix) {
  TreeGenerator gen(3);
  uint64_t budget = 40;
  const Bytes record = gen.tree(budget, 1, 6);
  RuleNode* n = read(record);
  EXPECT_EQ(n->write(nullptr), -1);
  const Bytes full = write(n);
  // Compares sizes alone, because writing may put the generated entries in another order.
  EXPECT_EQ(full.size(), record.size());
  // With growthStep 1 every put is one allocation, so failing allocation k
  // fails somewhere in the tree, mostly deep in a subtree: every enclosing
  // write fails too, and what was appended is a prefix of the full record.
  const uint64_t before = host.requests();
  // A trial run that counts the allocations of a complete write, which gives the number of failure
  // points.
  write(n, nullptr, 1);
  const uint64_t points = host.requests() - before;
  for (uint64_t k = 1; k <= points; ++k) {
    host.failAllocation(k);
    int32_t result = 0;
    const Bytes prefix = write(n, &result, 1);
    host.clearFailure();
    EXPECT_EQ(result, -1) << "allocation " << k;
    // Must hold before the comparison, since std::equal reads as many bytes from `full` as the
    // prefix has.
    ASSERT_LT(prefix.size(), full.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), full.begin())) << "allocation " << k;
  }
  n->destroy(1);
}

TEST_F(RuleTreeWriter, ReorderedEntriesSettleWithinThreeRounds) {
  // Twelve entries stored in ascending key order, under a parent whose
  // entries are ascending too: insertion reshapes both.
  std::vector<Bytes> inner, outer;
  for (uint8_t k = 0; k < 12; ++k) inner.push_back(entry({k}, byteKey(uint8_t(k * 3))));
  // The fourth entry carries the inner node, so both levels must settle and not just the outer
  // one.
  for (uint64_t h = 1; h <= 10; ++h)
    outer.push_back(entry({uint32_t(h)}, hashKey(h * 1000), h == 4 ? std::optional<Bytes>(node(3, 3, {}, inner)) : std::nullopt));
  const Bytes stored = node(2, 2, {}, outer);
  Bytes previous = stored;
  int rounds = 0;
  for (;;) {
    // Each round inserts in the order the last one wrote. Once that order rebuilds the same tree,
    // the bytes stop changing.
    const Bytes next = roundTrip(previous);
    ++rounds;
    // Reordering moves whole entries, so the size must stay the same.
    EXPECT_EQ(next.size(), stored.size());
    if (rounds == 1) {
      EXPECT_NE(next, stored);
    }
    if (next == previous) break;
    previous = next;
    // Also ends the loop if the order never settles. The last round counted is the one that finds
    // no change, so at most two rounds may alter the bytes.
    ASSERT_LE(rounds, 3);
  }
  EXPECT_LE(rounds, 3);
}

}  // namespace
