/*
 * Feeds hand-built and generated byte records to readNode and checks the tree it returns, how far
 * the cursor moved and how many host blocks the read took. A record is one node: type, part,
 * hasParams, parameter bytes, a four-byte entry count, the entries, then an else flag that may
 * bring another node. Children and else nodes are records nested in the same form. A tree that was
 * read belongs to the test, which must call destroy(1) on it before the fixture checks for leaks.
 * Refused records must give a null node and leave no block behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ruletree/ordered_set.h"
#include "ruletree/rule_entry.h"
#include "ruletree/rule_id_list.h"
#include "ruletree/rule_node.h"
#include "ruletree/tree_reader.h"
#include "tests/support/rule_records.h"
#include "tests/unit/leak_checked_test.h"

namespace {

using namespace urldb::testdata;
using urldb::RuleNode;

// Collects the ids in list order, so duplicates and their positions stay visible to the
// comparison. The list must not be null; an entry without ids still has an empty list to pass.
std::vector<uint32_t> idsOf(const RuleIdList* list) {
  std::vector<uint32_t> ids;
  for (const RuleIdLink* l = list->first; l != nullptr; l = l->next) ids.push_back(urldb::elementOfLink(l)->id);
  return ids;
}

// Entries of a node in ascending key order.
std::vector<const OrderedSetElement*> entriesOf(const RuleNode* node) {
  std::vector<const OrderedSetElement*> out;
  // first and next follow key order, so the result depends neither on the order in the record nor
  // on the shape of the tree.
  for (OrderedSetElement* e = urldb::ordered_set::first(node->entries); e != nullptr; e = urldb::ordered_set::next(e))
    out.push_back(e);
  return out;
}

// The result of one read: the node, owned by the caller and null when the record was refused, and
// the offset where reading stopped.
struct Read {
  RuleNode* node;
  uint64_t cursor;
};

// The cursor starts at 0 and readNode advances it. Comparing it with the record size shows that no
// byte was left over or read twice.
Read readAll(const Bytes& b) {
  uint64_t cursor = 0;
  RuleNode* node = urldb::readNode(b.data(), b.size(), &cursor);
  return {node, cursor};
}

// The base class also supplies `host`, which counts allocations and can make a chosen one fail.
class RuleTreeReader : public urldb::unit::LeakCheckedTest {};

TEST_F(RuleTreeReader, ReadsTheExistsExampleAndFlagsItsKey) {
  struct Case {
    uint8_t keyByte;
    uint8_t expectedKey;
  };
  // A nonzero key byte of an Exists node is stored as 1, so 0x05 gives key 1, while 0x00 stays 0.
  for (Case c : {Case{0x00, 0}, Case{0x05, 1}}) {
    // Three head bytes, entry count 1, id count 1, id 7, then 0x01 for "no child", the key byte
    // and 0x00 for "no else": 3 + 4 + 4 + 4 + 1 + 1 + 1 = 18 bytes.
    const Bytes record = {0x01, 0x03, 0x00, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x07, 0, 0, 0, 0x01, c.keyByte, 0x00};
    Read r = readAll(record);
    ASSERT_NE(r.node, nullptr);
    EXPECT_EQ(r.cursor, record.size());
    EXPECT_EQ(r.node->type, URLDB_NODE_EXISTS);
    EXPECT_EQ(r.node->part, URLDB_PART_PATH);
    EXPECT_EQ(r.node->elseNode, nullptr);
    ASSERT_EQ(r.node->entries->count, 1u);
    // With a count of 1 the root is the sole entry, so no walk is needed to find it.
    const ByteRuleEntry* e = urldb::byteEntryOf(r.node->entries->root);
    EXPECT_EQ(e->key, c.expectedKey);
    EXPECT_EQ(e->child, nullptr);
    EXPECT_EQ(idsOf(e->ids), std::vector<uint32_t>{7});
    r.node->destroy(1);
  }
}

TEST_F(RuleTreeReader, ReadsParametersInEachTypesOrder) {
  struct Case {
    uint8_t type;
    uint8_t hasParams;
    Bytes params;
    int length, position, positionCount;
  };
  // Position is a signed byte and length an unsigned one: in the third case 0x80 gives position
  // -128 and 0xFF gives length 255. The HasHashOnPosition case has the length in front, so its
  // 0xFF is the position, -1.
  const Case cases[] = {
      {6, 1, {0x02, 0x0A, 0x01}, 10, 2, 1},   // PartPrefix: position, length, count
      {7, 1, {0xFF, 0x04, 0x02}, 4, -1, 2},   // PartSuffix
      {8, 1, {0x80, 0xFF, 0x00}, 255, -128, 0},
      {5, 1, {0x02, 0xFF, 0x01}, 2, -1, 1},   // HasHashOnPosition: length, position, count
      {6, 2, {}, 0, 0, 0},                    // hasParams 2: no parameter bytes
  };
  // Without entries, and with one (a small node, made after its entries).
  for (const Bytes& entries : {Bytes{0, 0, 0, 0}, Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1, 9, 0, 0, 0, 0, 0, 0, 0, 0}}) {
    // The second form of `entries` is one entry with no ids and no child, keyed by hash 9 in eight
    // bytes plus a zero flag byte. It shows that parameters survive when entries are read after
    // them.
    for (const Case& c : cases) {
      Bytes record = {c.type, 2, c.hasParams};
      append(record, c.params);
      append(record, entries);
      put8(record, 0);
      Read r = readAll(record);
      ASSERT_NE(r.node, nullptr) << int(c.type);
      EXPECT_EQ(r.cursor, record.size());
      // Types 5 to 8 share this layout, so one cast serves the whole table although their
      // parameter bytes come in different orders.
      auto* node = reinterpret_cast<const PositionedHashNode*>(r.node->abi());
      EXPECT_EQ(node->length, c.length);
      EXPECT_EQ(node->position, c.position);
      EXPECT_EQ(node->positionCount, c.positionCount);
      r.node->destroy(1);
    }
    // PartHasLength reads one signed byte; IsHash reads none even with hasParams 1.
    Bytes lengthRecord = {4, 3, 1, 0xFE};
    // Type 4 is keyed by a single byte, so its entry ends in the key 6 and not in the nine bytes
    // of a hash key.
    append(lengthRecord, entries[0] == 0 ? entries : Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1, 6});
    put8(lengthRecord, 0);
    Read length = readAll(lengthRecord);
    ASSERT_NE(length.node, nullptr);
    EXPECT_EQ(length.cursor, lengthRecord.size());
    EXPECT_EQ(reinterpret_cast<const PartHasLengthNode*>(length.node->abi())->position, -2);
    length.node->destroy(1);
    Bytes isHashRecord = {2, 2, 1};
    append(isHashRecord, entries);
    put8(isHashRecord, 0);
    Read isHash = readAll(isHashRecord);
    ASSERT_NE(isHash.node, nullptr);
    // If the reader took a parameter byte here, the entry count would be read one byte late and
    // the cursor could not end at the record's size.
    EXPECT_EQ(isHash.cursor, isHashRecord.size());
    isHash.node->destroy(1);
  }
}

TEST_F(RuleTreeReader, RefusesBadTypesAndEveryTruncation) {
  // Types 0 and 9 lie just outside the accepted 1 to 8. The rest of both records is a well-formed
  // empty node, so the type alone causes the refusal.
  EXPECT_EQ(readAll({0, 2, 0, 0, 0, 0, 0, 0}).node, nullptr);
  EXPECT_EQ(readAll({9, 2, 0, 0, 0, 0, 0, 0}).node, nullptr);
  // A record touching every field: params, ids, hash key, a child, an else.
  const Bytes full = node(6, 3, {1, 4, 2},
                          {entry({1, 2}, hashKey(77, 1), node(3, 2, {}, {entry({3}, byteKey(4))})),
                           entry({}, hashKey(78))},
                          node(1, 1, {}, {entry({9}, byteKey(0))}));
  // The whole record must be readable first; otherwise the cuts below could fail for another
  // reason than missing bytes.
  Read whole = readAll(full);
  ASSERT_NE(whole.node, nullptr);
  whole.node->destroy(1);
  // Tries each proper prefix, from the empty one to the record less its last byte. Cuts inside the
  // child or the else come after parts of the tree were read, and those parts must be released
  // too.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    const Bytes part(full.begin(), full.begin() + long(cut));
    EXPECT_EQ(readAll(part).node, nullptr) << "cut at " << cut;
  }
}

TEST_F(RuleTreeReader, BuildsEntriesIdsChildrenAndElse) {
  // 300 ids need more than the low byte of the id count: 300 is 0x012C, and that byte alone would
  // give 44.
  std::vector<uint32_t> many(300);
  for (uint32_t i = 0; i < 300; ++i) many[i] = 1000 + i;
  const Bytes child = node(1, 1, {}, {entry({5}, byteKey(1))});
  const Bytes record = node(2, 2, {},
                            {entry(many, hashKey(10, 0)), entry({}, hashKey(10, 1), child),
                             entry({4, 4}, hashKey(9, 1))},
                            node(4, 3, {0xFF}, {}));
  Read r = readAll(record);
  ASSERT_NE(r.node, nullptr);
  EXPECT_EQ(r.cursor, record.size());
  // The record stores the keys as 10/0, 10/1, 9/1. In key order they come out as 9/1, 10/0, 10/1:
  // the hash decides first, and the lowercased flag separates equal hashes.
  auto entries = entriesOf(r.node);
  ASSERT_EQ(entries.size(), 3u);
  const HashRuleEntry* e0 = urldb::hashEntryOf(entries[0]);
  const HashRuleEntry* e1 = urldb::hashEntryOf(entries[1]);
  const HashRuleEntry* e2 = urldb::hashEntryOf(entries[2]);
  EXPECT_EQ(e0->hash, 9u);
  EXPECT_EQ(idsOf(e0->ids), (std::vector<uint32_t>{4, 4}));  // never merged
  EXPECT_EQ(e1->hash, 10u);
  EXPECT_EQ(e1->lowercased, 0);
  EXPECT_EQ(idsOf(e1->ids), many);
  EXPECT_EQ(e2->lowercased, 1);
  ASSERT_NE(e2->ids, nullptr);  // an id count of 0 gives an empty list, not none
  EXPECT_EQ(e2->ids->count, 0u);
  ASSERT_NE(e2->child, nullptr);
  EXPECT_EQ(e2->child->type, URLDB_NODE_EXISTS);
  ASSERT_NE(r.node->elseNode, nullptr);
  EXPECT_EQ(r.node->elseNode->type, URLDB_NODE_PART_HAS_LENGTH);
  r.node->destroy(1);
}

TEST_F(RuleTreeReader, KeepsTheFirstOfTwoEqualKeysAndReleasesTheSecond) {
  const Bytes record = node(3, 3, {},
                            {entry({1}, byteKey(2)),
                             entry({2}, byteKey(2), node(2, 2, {}, {entry({3}, hashKey(1))}))});
  Read r = readAll(record);
  ASSERT_NE(r.node, nullptr);
  // The refused duplicate is still read to its end, child included, or the cursor would stop
  // inside the record.
  EXPECT_EQ(r.cursor, record.size());
  ASSERT_EQ(r.node->entries->count, 1u);
  const ByteRuleEntry* e = urldb::byteEntryOf(r.node->entries->root);
  EXPECT_EQ(idsOf(e->ids), std::vector<uint32_t>{1});
  EXPECT_EQ(e->child, nullptr);
  r.node->destroy(1);  // TearDown proves the second child was released
}

TEST_F(RuleTreeReader, HasElseOtherThanOneEndsTheRecord) {
  Bytes record = node(1, 3, {}, {});
  // The last byte of a node without an else is its else flag, so this changes nothing but the
  // flag.
  record.back() = 2;
  record.push_back(0xEE);  // would be an else record if 2 meant one
  Read r = readAll(record);
  ASSERT_NE(r.node, nullptr);
  EXPECT_EQ(r.node->elseNode, nullptr);
  // The node takes 8 bytes and the extra byte makes 9; the cursor must stop at 8, right behind the
  // flag.
  EXPECT_EQ(r.cursor, record.size() - 1);
  r.node->destroy(1);
}

TEST_F(RuleTreeReader, BoundsTheNesting) {
  // Builds from the inside out: one node for levels 1, and each further level wraps the previous
  // record as the child of a new entry.
  auto nested = [](uint32_t levels) {
    Bytes b = node(1, 3, {}, {entry({1}, byteKey(0))});
    for (uint32_t i = 1; i < levels; ++i) b = node(1, 3, {}, {entry({1}, byteKey(0), b)});
    return b;
  };
  Read deepest = readAll(nested(urldb::kMaxNodeNesting));
  ASSERT_NE(deepest.node, nullptr);
  deepest.node->destroy(1);
  EXPECT_EQ(readAll(nested(urldb::kMaxNodeNesting + 1)).node, nullptr);
  // Else chains count as nesting too.
  Bytes chain = node(3, 3, {}, {});
  // The chain starts with one node and gains kMaxNodeNesting more, which makes it one longer than
  // the limit.
  for (uint32_t i = 0; i < urldb::kMaxNodeNesting; ++i) chain = node(3, 3, {}, {}, chain);
  EXPECT_EQ(readAll(chain).node, nullptr);
}

TEST_F(RuleTreeReader, SurvivesAllocationFailureAtEveryPoint) {
  TreeGenerator gen(7);
  uint64_t budget = 60;
  const Bytes record = gen.tree(budget, 1, 6);
  const uint64_t before = host.requests();
  Read ok = readAll(record);
  ASSERT_NE(ok.node, nullptr);
  // The host counter keeps running, so the difference is what this one read asked for.
  const uint64_t needed = host.requests() - before;
  ok.node->destroy(1);
  ASSERT_GT(needed, 60u);
  // Failure numbers start at 1 and count from the failAllocation call, so n == needed hits the
  // last request of the read.
  for (uint64_t n = 1; n <= needed; ++n) {
    host.failAllocation(n);
    Read r = readAll(record);
    // Cleared before the checks, so that a failure still pending cannot affect later host calls.
    host.clearFailure();
    EXPECT_EQ(r.node, nullptr) << "failure " << n;
    if (r.node != nullptr) r.node->destroy(1);
    // Whatever had been built before the failing request must be gone. Blocks left here would also
    // spoil the count for the next n, so the test stops.
    ASSERT_EQ(host.liveAllocations(), 0u) << "failure " << n;
  }
}

// A small node's entries (up to four), with their ids, share the node's
// block, as does a larger node's first entry; the other entries of a larger
// node, an entry the room cannot hold, and every entry filed after a clear
// get blocks of their own, and each is released exactly once (TearDown
// counts what is left).
TEST_F(RuleTreeReader, KeepsASmallNodesEntriesInTheNodesBlock) {
  std::vector<uint32_t> many(300);
  for (uint32_t i = 0; i < 300; ++i) many[i] = 1000 + i;
  // More ids than a node's room can hold.
  std::vector<uint32_t> huge(30000);
  for (uint32_t i = 0; i < 30000; ++i) huge[i] = i;
  const Bytes leaf = node(4, 3, {1}, {entry({3}, byteKey(4))});
  // Nodes of two entries, nested `levels` deep: the deeper levels read as
  // larger nodes do, each entry after the first in a block of its own.
  auto pairs = [](uint32_t levels) {
    // The result has `levels` nodes of two entries each. The child hangs on the second entry, so
    // reading goes down from an entry that is not the first.
    Bytes b = node(3, 3, {}, {entry({1}, byteKey(1)), entry({2}, byteKey(2))});
    for (uint32_t i = 1; i < levels; ++i) b = node(3, 3, {}, {entry({1}, byteKey(1)), entry({2}, byteKey(2), b)});
    return b;
  };
  using Ids = std::vector<std::vector<uint32_t>>;
  struct Case {
    const char* name;
    Bytes record;
    uint64_t requests;  // host blocks the read takes
    Ids ids;            // of the node's entries in key order
  };
  // Counts are host blocks for the whole tree. Three small nodes in a chain take 3. Five entries
  // take 5: the node with its first entry, plus four. The 30000-id entry takes a block of its own
  // and so does the entry after it, hence 3. A refused duplicate's child still cost its block,
  // hence 2. For pairs 34 deep, 32 nodes take one block each and the two deepest take two each, 36
  // together.
  const std::vector<Case> cases = {
      {"no entries", node(6, 3, {1, 4, 1}, {}), 1, {}},
      {"one entry, one id", node(1, 3, {}, {entry({7}, byteKey(0))}), 1, {{7}}},
      {"one entry, no ids", node(5, 2, {2, 1, 1}, {entry({}, hashKey(3))}), 1, {{}}},
      {"one entry, 300 ids", node(2, 2, {}, {entry(many, hashKey(3))}), 1, {many}},
      {"one entry, too many ids for the room", node(2, 2, {}, {entry(huge, hashKey(3))}), 2, {huge}},
      {"a chain of three", node(6, 3, {1, 4, 1}, {entry({}, hashKey(1), node(7, 3, {0xFF, 2, 1},
                                                  {entry({2}, hashKey(2), leaf)}))}),
       3, {{}}},
      {"three entries", node(2, 2, {}, {entry({1}, hashKey(20)), entry({2}, hashKey(10)), entry({3}, hashKey(30))}),
       1, {{2}, {1}, {3}}},
      {"a fork: two entries with children", node(6, 3, {1, 0, 1}, {entry({}, hashKey(5, 0), leaf),
                                                                   entry({}, hashKey(5, 1), leaf)}),
       3, {{}, {}}},
      {"four entries, 300 ids after the first",
       node(3, 3, {}, {entry({1}, byteKey(2)), entry(many, byteKey(1)), entry({3}, byteKey(3), leaf), entry({4}, byteKey(4))}),
       2, {many, {1}, {3}, {4}}},
      {"the room ends before an entry it cannot hold",
       node(3, 3, {}, {entry({1}, byteKey(2)), entry(huge, byteKey(1)), entry({3}, byteKey(3))}), 3, {huge, {1}, {3}}},
      {"a duplicate key, its child released", node(3, 3, {}, {entry({1}, byteKey(2)), entry({2}, byteKey(2), leaf),
                                                             entry({3}, byteKey(5))}),
       2, {{1}, {3}}},
      {"five entries: the first in the block",
       node(3, 3, {}, {entry({3}, byteKey(3)), entry({1}, byteKey(1)), entry({4}, byteKey(4)), entry({2}, byteKey(2)),
                       entry({5}, byteKey(5))}),
       5, {{1}, {2}, {3}, {4}, {5}}},
      {"an else", node(3, 3, {}, {entry({5, 6}, byteKey(2))}, node(1, 1, {}, {entry({9}, byteKey(1))})), 2, {{5, 6}}},
      {"pairs 32 deep", pairs(32), 32, {{1}, {2}}},
      {"pairs 34 deep", pairs(34), 32 + 2 * 2, {{1}, {2}}},
  };
  for (const Case& c : cases) {
    const uint64_t before = host.requests();
    Read r = readAll(c.record);
    ASSERT_NE(r.node, nullptr) << c.name;
    EXPECT_EQ(r.cursor, c.record.size()) << c.name;
    EXPECT_EQ(host.requests() - before, c.requests) << c.name;
    // The node type decides which entry struct surrounds a set element, so it must be known before
    // the ids are fetched.
    const bool hashKeyed = urldb::isHashKeyedType(r.node->type);
    Ids ids;
    for (const OrderedSetElement* e : entriesOf(r.node))
      ids.push_back(idsOf(hashKeyed ? urldb::hashEntryOf(e)->ids : urldb::byteEntryOf(e)->ids));
    EXPECT_EQ(ids, c.ids) << c.name;
    // Refilled after a clear: the new entry has a block of its own.
    r.node->clear();
    const Bytes key = hashKeyed ? hashKey(3) : byteKey(4);
    uint64_t cursor = 0;
    RuleIdList mine{};
    // Filled before beforeAdd is sampled, so the blocks of this private list do not count against
    // addEntry.
    ASSERT_TRUE(urldb::appendId(&mine, 42));
    const uint64_t beforeAdd = host.requests();
    EXPECT_EQ(r.node->addEntry(key.data(), key.size(), &cursor, nullptr, &mine), 0) << c.name;
    // One block holds both the new entry and its copied id.
    EXPECT_EQ(host.requests() - beforeAdd, 1u) << c.name;
    urldb::releaseIds(&mine);
    r.node->destroy(1);
    // Checked per case as well, so that a leak is reported with the name of the record that caused
    // it.
    EXPECT_EQ(host.liveAllocations(), 0u) << c.name;
  }
}

TEST_F(RuleTreeReader, NodeOperationsKeepTheirContracts) {
  Read r = readAll(node(6, 2, {1, 2, 3}, {entry({1}, hashKey(5))}, node(1, 1, {}, {})));
  ASSERT_NE(r.node, nullptr);
  RuleNode* n = r.node;
  EXPECT_EQ(n->status(), 0);
  uint64_t cursor = 0;
  n->skipKey(&cursor);
  // A hash key takes nine bytes: eight for the hash and one for the lowercased flag.
  EXPECT_EQ(cursor, 9u);
  // addEntry takes a copy of the ids; the caller keeps its list.
  RuleIdList mine{};
  ASSERT_TRUE(urldb::appendId(&mine, 42));
  const Bytes key = hashKey(6, 1);
  cursor = 0;
  EXPECT_EQ(n->addEntry(key.data(), key.size(), &cursor, nullptr, &mine), 0);
  EXPECT_EQ(cursor, 9u);
  EXPECT_EQ(n->entries->count, 2u);
  // Starting at 1 leaves eight of the nine key bytes, one too few.
  cursor = 1;
  EXPECT_EQ(n->addEntry(key.data(), key.size(), &cursor, nullptr, &mine), -1) << "short key";
  urldb::releaseIds(&mine);
  // clear drops the entries and the else node but not the node itself, which still answers status
  // and still needs destroy.
  n->clear();
  EXPECT_EQ(n->entries->count, 0u);
  EXPECT_EQ(n->entries->root, nullptr);
  EXPECT_EQ(n->elseNode, nullptr);
  EXPECT_EQ(n->status(), 0);
  n->destroy(1);
}

}  // namespace
