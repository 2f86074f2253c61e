/*
 * Builds a database from section bytes in one forward pass, and takes one apart again. A single
 * cursor moves through the header, the key table, the rule records and the root nodes; keys and
 * records are filed in ordered sets, and readNode builds each root's tree from the same offset. A
 * failure returns at once with everything filed so far still attached to the database, which is
 * what lets destroyRuleDatabase free a partial load.
 */
#include "ruletree/rule_database.h"

#include "host/host_services.h"
#include "host/memory_ops.h"
#include "ruletree/ordered_set.h"
#include "ruletree/rule_node.h"
#include "ruletree/tree_reader.h"

namespace urldb {

namespace {

constexpr uint8_t kMagic[9] = {'U', 'R', 'S', 'Y', 'S', 'R', 'L', 'D', 'B'};

// Compares rather than subtracts, since the difference of two unsigned 32-bit or 64-bit keys may
// not fit the signed result.
template <typename T>
int32_t order(T inTree, T probe) {
  return probe < inTree ? -1 : (probe > inTree ? 1 : 0);
}

void releaseElement(::OrderedSetElement* element) { host::release(element); }

// Reads a little-endian value of `width` bytes, or fails with `code`.
struct Cursor {
  const uint8_t* bytes;
  uint64_t size;
  uint64_t at;

  // Testing at first keeps the subtraction from wrapping. With size 12 and at 10, a width of 2
  // fits and 3 does not.
  bool has(uint64_t width) const { return at <= size && size - at >= width; }
  // The readers check no bounds themselves; the caller must have made sure of the bytes first.
  uint8_t u8() { return bytes[at++]; }
  uint16_t u16() {
    const uint16_t v = readLe16(bytes + at);
    at += 2;
    return v;
  }
  uint32_t u32() {
    const uint32_t v = readLe32(bytes + at);
    at += 4;
    return v;
  }
  uint64_t u64() {
    const uint64_t v = readLe64(bytes + at);
    at += 8;
    return v;
  }
};

}  // namespace

// The cast relies on the link header lying at the start of the element.
int32_t compareKeyElements(const ::OrderedSetElement* inTree, const ::OrderedSetElement* probe) {
  return order(reinterpret_cast<const ::RuleKeyElement*>(inTree)->key,
               reinterpret_cast<const ::RuleKeyElement*>(probe)->key);
}

int32_t compareRuleRecords(const ::OrderedSetElement* inTree, const ::OrderedSetElement* probe) {
  return order(reinterpret_cast<const ::RuleRecord*>(inTree)->ruleId,
               reinterpret_cast<const ::RuleRecord*>(probe)->ruleId);
}

int32_t parseRuleDatabase(::RuleDatabase* db, const uint8_t* bytes, uint64_t size) {
  if (bytes == nullptr) return kRuleDbNoBytes;
  if (size < 9) return kRuleDbTooShortForMagic;
  if (!equalBytes(bytes, kMagic, 9)) return kRuleDbBadMagic;
  Cursor c{bytes, size, 9};

  if (!c.has(2)) return kRuleDbNoFormatVersion;
  db->formatVersion = c.u16();
  if (db->formatVersion != 1 && db->formatVersion != 2) return kRuleDbBadFormatVersion;
  if (!c.has(2)) return kRuleDbNoDataVersion;
  db->dataVersion = c.u16();
  if (!c.has(2)) return kRuleDbNoKeyCount;
  db->keyCount = c.u16();
  if (!c.has(2)) return kRuleDbNoRecordCount;
  db->recordCount = c.u16();

  // 17 is the magic plus four 16-bit fields. This one check covers the whole table, so the loop
  // reads without asking again: 3 keys need 41 bytes.
  if (size < 17 + 8 * uint64_t(db->keyCount)) return kRuleDbKeyTableTruncated;
  for (uint32_t i = 0; i < db->keyCount; ++i) {
    const uint64_t key = c.u64();
    auto* element = static_cast<::RuleKeyElement*>(host::allocateZeroed(sizeof(::RuleKeyElement)));
    if (element == nullptr) return kRuleDbNoMemoryForKey;
    element->key = key;
    // Only linked elements are counted, so with repeated keys the set's count ends below keyCount.
    if (ordered_set::insert(&db->keySet, &element->header, compareKeyElements) == nullptr) {
      ++db->keySet.count;
    } else {
      host::release(element);  // an equal key is present already
    }
  }

  if (db->recordCount == 0) return kRuleDbOk;
  for (uint32_t i = 0; i < db->recordCount; ++i) {
    if (!c.has(4)) return kRuleDbNoRuleId;
    const uint32_t ruleId = c.u32();
    if (!c.has(1)) return kRuleDbNoTag;
    const uint8_t tag = c.u8();
    auto* record = static_cast<::RuleRecord*>(host::allocateZeroed(sizeof(::RuleRecord)));
    if (record == nullptr) return kRuleDbNoMemoryForRecord;
    // Has to be set before the insert, which orders records by it.
    record->ruleId = ruleId;
    record->tag = tag;
    if (ordered_set::insert(&db->recordSet, &record->header, compareRuleRecords) == nullptr) {
      ++db->recordSet.count;
    } else {
      host::release(record);  // the first record of a ruleId stays
    }
  }

  if (!c.has(1)) return kRuleDbNoRootCount;
  const uint8_t rootCount = c.u8();
  db->rootCount = rootCount;
  if (rootCount == 0) return kRuleDbOk;
  // Zeroed, so that slots not reached after a bad root are null and skipped on release.
  db->roots = static_cast<::RuleNode**>(host::allocateZeroed(sizeof(::RuleNode*) * rootCount));
  if (db->roots == nullptr) return kRuleDbNoMemoryForRoots;
  for (uint32_t i = 0; i < rootCount; ++i) {
    // Passing the cursor's offset by address lets the next root start where this one ended.
    RuleNode* root = readNode(bytes, size, &c.at);
    if (root == nullptr) return kRuleDbBadRoot;
    db->roots[i] = root->abi();
  }
  return kRuleDbOk;
}

void destroyRuleDatabase(::RuleDatabase* db) {
  if (db == nullptr) return;
  if (db->roots != nullptr) {
    for (uint32_t i = 0; i < db->rootCount; ++i) {
      // Bit 0 of the argument tells the node to release its own block too, after its entries and
      // else subtree.
      if (db->roots[i] != nullptr) RuleNode::of(db->roots[i])->destroy(1);
    }
    host::release(db->roots);
  }
  ordered_set::clear(&db->keySet, releaseElement);
  ordered_set::clear(&db->recordSet, releaseElement);
  // Goes last, because both sets lie inside it.
  host::release(db);
}

}  // namespace urldb
