/*
 * Reads serialized node records into RuleNode trees and checks the text they print into a
 * HostText, both whole dumps and bare parameter lists. The fixture helpers read a tree, print it,
 * destroy it, and then copy and release the text. The later tests make chosen host allocations
 * fail while printing and check what text is left. Trees and text blocks both belong to the
 * caller, so each path has to end in destroy and take.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_services.h"
#include "ruletree/rule_node.h"
#include "ruletree/tree_reader.h"
#include "tests/support/host_text_checks.h"
#include "tests/support/rule_records.h"
#include "tests/unit/leak_checked_test.h"

namespace {

using namespace urldb::testdata;
using urldb::RuleNode;

class RuleTreeDump : public urldb::unit::LeakCheckedTest {
 protected:
  // Reads from offset 0 and hands the tree to the caller, who must destroy it.
  RuleNode* read(const Bytes& b) {
    uint64_t cursor = 0;
    RuleNode* n = urldb::readNode(b.data(), b.size(), &cursor);
    EXPECT_NE(n, nullptr);
    return n;
  }
  struct Text {
    std::string text;
    bool incomplete;
  };
  // Copies the text before releasing its block, then zeroes the HostText so it can be filled
  // again. The terminator sits at data[size], outside the counted size. A text that never got a
  // block gives an empty string.
  Text take(HostText& t) {
    Text out{t.data != nullptr ? std::string(t.data, t.size) : std::string(),
             (t.flags & URLDB_TEXT_INCOMPLETE) != 0};
    if (t.data != nullptr) {
      EXPECT_EQ(t.data[t.size], '\0');
    }
    urldb::host::release(t.data);
    t = HostText{};
    return out;
  }
  // The tree is destroyed before the text is read, so the text must not point into the tree.
  Text dumpOf(const Bytes& record) {
    RuleNode* n = read(record);
    HostText t{};
    n->dump(&t);
    n->destroy(1);
    return take(t);
  }
  std::string paramsOf(const Bytes& record) {
    RuleNode* n = read(record);
    HostText t{};
    n->describeParams(&t);
    n->destroy(1);
    return take(t).text;
  }
};

// The entry's line comes first, then its child's lines, then the node's own N line, then the else
// node. The child has no else, so its N line ends in X; the root's does not, because PartHasLength
// follows it.
const Bytes kWorkedExample =
    node(2, 2, {}, {entry({10, 11}, hashKey(12345, 1), node(1, 3, {}, {entry({7}, byteKey(1))}))},
         node(4, 3, {0xFF}, {}));

TEST_F(RuleTreeDump, RendersTheWorkedExample) {
  const Text t = dumpOf(kWorkedExample);
  EXPECT_FALSE(t.incomplete);
  EXPECT_EQ(t.text,
            "IsHash (Hostname) [12345,1] 10,11\n"
            "Exists (Path) 1 7\n"
            "Exists (Path) N X\n"
            "IsHash (Hostname) N \n"
            "PartHasLength (Path,-1) N X\n");
}

TEST_F(RuleTreeDump, RendersKeysNamesAndParameters) {
  struct Case {
    const char* name;
    Bytes record;
    std::string text;
  };
  const Case cases[] = {
      {"top-bit hash, empty ids", node(8, 5, {1, 2, 3}, {entry({}, hashKey(~0ull, 0))}),
       "PartSubstring (Fragment,1,2,3) [18446744073709551615,0] \n"
       "PartSubstring (Fragment,1,2,3) N X\n"},
      {"middle key first", node(3, 4, {}, {entry({1}, byteKey(1)), entry({2}, byteKey(2)), entry({3}, byteKey(3))}),
       "PartCountIs (Parameters) 2 2\nPartCountIs (Parameters) 1 1\n"
       "PartCountIs (Parameters) 3 3\nPartCountIs (Parameters) N X\n"},
      {"no entries", node(1, 1, {}, {}), "Exists (Username) N X\n"},
      {"part 0 and part 6", node(1, 0, {}, {}, node(7, 6, {2, 0, 0}, {})),
       "Exists (None) N \nPartSuffix (Part6,2,0,0) N X\n"},
      {"part 255", node(3, 255, {}, {}), "PartCountIs (Part255) N X\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(dumpOf(c.record).text, c.text) << c.name;

  // Which byte is signed depends on the node type. Here the first is, so 0x80 prints as -128 while
  // 0xFF in second place stays 255. For type 5 below it is the second byte, so the same 0xFF there
  // prints as -1.
  EXPECT_EQ(paramsOf(node(7, 3, {0x80, 0xFF, 0}, {})), ",-128,255,0");
  EXPECT_EQ(paramsOf(node(5, 2, {2, 0xFF, 3}, {})), ",2,-1,3");
  EXPECT_EQ(paramsOf(node(6, 2, {0xFF, 2, 3}, {})), ",-1,2,3");
  EXPECT_EQ(paramsOf(node(4, 2, {0x7F}, {})), ",127");
  EXPECT_EQ(paramsOf(node(2, 2, {}, {})), "");
}

// Every allocation of a dump fails in turn (and, once, every one from the
// first on): each text is a whole-line prefix of the full dump, capacity is
// the block's true size, and the mark says exactly when text was lost.
TEST_F(RuleTreeDump, OutOfMemoryKeepsTheLastWholeLineAndSaysSo) {
  TreeGenerator gen(9);
  uint64_t budget = 30;
  const Bytes record = gen.tree(budget, 1, 5);
  const std::string full = dumpOf(record).text;
  RuleNode* n = read(record);
  const uint64_t before = host.requests();
  HostText probe{};
  n->dump(&probe);
  // The number of requests one undisturbed dump makes, and so the number of places where it can
  // fail.
  const uint64_t points = host.requests() - before;
  take(probe);
  ASSERT_GT(points, 3u);
  for (const bool andAfter : {false, true}) {
    // The extra round, points + 1, sets a failure the dump never reaches, which shows that an
    // undisturbed text stays unmarked.
    for (uint64_t k = 1; k <= points + 1; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + (andAfter ? " and after" : ""));
      HostText t{};
      host.failAllocation(k, andAfter);
      n->dump(&t);
      host.clearFailure();
      EXPECT_TRUE(urldb::testing::keepsTextPromises(t, full));
      EXPECT_EQ((t.flags & URLDB_TEXT_INCOMPLETE) != 0, k <= points);
      // A marked text takes no more, even with memory to spare.
      const HostText kept = t;
      n->dump(&t);
      // The last round is left out because its text is unmarked and may still take more. Only size
      // and capacity are compared, since the saved copy shares the block and does not own it.
      if (k <= points) {
        EXPECT_EQ(t.size, kept.size);
        EXPECT_EQ(t.capacity, kept.capacity);
      }
      take(t);
    }
  }
  n->destroy(1);
}

// describeParams on a fresh text and on one whose block has no room left:
// a failure leaves the text as it was before the call, marked.
TEST_F(RuleTreeDump, ParameterTextWithoutMemoryStaysAsItWas) {
  RuleNode* p = read(node(6, 2, {1, 2, 3}, {}));
  for (const bool nearlyFull : {false, true}) {
    SCOPED_TRACE(nearlyFull ? "nearly full block" : "fresh text");
    HostText t{};
    std::string full;
    if (nearlyFull) {
      // Fill until ",1,2,3" no longer fits the block, so the next call grows it.
      do {
        // Each pass adds six characters. With six bytes or fewer left, the next six and the
        // terminator cannot both fit: a capacity of 64, for example, would stop the loop at size
        // 60. The body must run first, since a fresh text has no capacity and would end the loop
        // at once.
        p->describeParams(&t);
        full += ",1,2,3";
      } while (t.capacity - t.size > 6);
    }
    const std::string before(t.data != nullptr ? std::string(t.data, t.size) : std::string());
    const uint64_t capacity = t.capacity;
    // Every request from the first on fails, so a second attempt inside the call cannot succeed
    // either.
    host.failAllocation(1, true);
    p->describeParams(&t);
    host.clearFailure();
    EXPECT_TRUE(urldb::testing::keepsTextPromises(t, full + ",1,2,3", false));
    EXPECT_EQ(t.data != nullptr ? std::string(t.data, t.size) : std::string(), before);
    // A failed growth must leave the old block in place, with its capacity unchanged.
    EXPECT_EQ(t.capacity, capacity);
    EXPECT_NE(t.flags & URLDB_TEXT_INCOMPLETE, 0u);
    take(t);
  }
  p->destroy(1);
}

}  // namespace
