#include "ruletree/tree_reader.h"

#include "host/memory_ops.h"
#include "ruletree/hash_index.h"

namespace urldb {

namespace {

bool readU8(const uint8_t* bytes, uint64_t size, uint64_t* cursor, uint8_t* out) {
  if (*cursor >= size) return false;
  *out = bytes[*cursor];
  *cursor += 1;
  return true;
}

bool readU32(const uint8_t* bytes, uint64_t size, uint64_t* cursor, uint32_t* out) {
  if (*cursor > size || size - *cursor < 4) return false;
  *out = readLe32(bytes + *cursor);
  *cursor += 4;
  return true;
}

RuleNode* fail(RuleNode* node) {
  node->destroy(1);
  return nullptr;
}

// What one readNode has in hand: the bytes, and how many more entries its
// hash-keyed nodes may still announce ahead of reading them
// (expectEntries). A node announces at most the entries its remaining bytes
// can hold, and all of them together at most what the whole record can, so
// that crafted entry counts cannot make nested nodes reserve more memory
// than the bytes justify.
struct Reading {
  const uint8_t* bytes;
  uint64_t size;
  uint64_t entriesToAnnounce;
};

// The fewest bytes a hash-keyed entry record takes: id count, leafFlag, key.
constexpr uint64_t kMinHashEntryRecord = 4 + 1 + 9;

RuleNode* readAtLevel(Reading& r, uint64_t* cursor, uint32_t level);

// The parameter bytes a record of type holds when its hasParams is 1 (what
// readNodeParams reads).
uint64_t paramBytes(uint8_t type) {
  if (type == URLDB_NODE_PART_HAS_LENGTH) return 1;
  return type >= URLDB_NODE_HAS_HASH_ON_POSITION && type <= URLDB_NODE_PART_SUBSTRING ? 3 : 0;
}

// A new node of type and part for a record whose entry count lies at
// countAt (behind its params), with room in its block for its first entry
// (makeNodeWithEntryRoom) when the record's bytes show one: the entry
// count and the first entry's id count, read ahead of their turn. Bytes
// that do not hold them make a plain node, and the reading that follows
// finds what is wrong with them.
RuleNode* makeNodeFor(const uint8_t* bytes, uint64_t size, uint64_t countAt, uint8_t type, uint8_t part) {
  if (countAt > size || size - countAt < 8 || readLe32(bytes + countAt) == 0) return makeNode(type, part);
  const uint32_t idCount = readLe32(bytes + countAt + 4);
  if (uint64_t(idCount) * 4 > size - countAt - 8) return makeNode(type, part);
  const uint64_t room = entryRoomBytes(type, idCount);
  return room == 0 ? makeNode(type, part) : makeNodeWithEntryRoom(type, part, room);
}

// Nodes of two to kEntriesReadFirst entries are made once all their entry
// records, children included, have been read, with room for every entry
// in their block (a node of one entry, most of a tree, has that room from
// makeNodeFor), down to nesting level
// kLevelsReadingEntriesFirst (real trees are about twelve deep). Until the
// node is made, its level of the reading holds what it read of them in a
// frame of its own (readSmallNode); the level bound keeps a reading nested
// kMaxNodeNesting deep within about the stack it took before.
constexpr uint32_t kEntriesReadFirst = 4;
constexpr uint32_t kLevelsReadingEntriesFirst = 32;

// Whether the node a record of type with entryCount entries at nesting
// level makes is made after its entries: a small node not too deep, and
// not one that sizes a private index ahead of its entries (expectEntries).
bool readsEntriesFirst(uint8_t type, uint32_t entryCount, uint32_t level) {
  // One entry (most nodes) fits the room makeNodeFor gives without this.
  if (entryCount < 2 || entryCount > kEntriesReadFirst || level > kLevelsReadingEntriesFirst) return false;
  return kHashIndexMinEntries == 0 || entryCount < kHashIndexMinEntries || !isHashKeyedType(type);
}

// Reads one entry record into node; false when anything is missing.
bool readEntry(RuleNode* node, Reading& r, uint64_t* cursor, uint32_t level) {
  const uint8_t* bytes = r.bytes;
  const uint64_t size = r.size;
  uint32_t idCount = 0;
  if (!readU32(bytes, size, cursor, &idCount)) return false;
  // The ids must lie within the record: checked once, so that a huge count
  // fails before anything is allocated for it.
  if (uint64_t(idCount) * 4 > size - *cursor) return false;
  const uint8_t* idBytes = bytes + *cursor;
  *cursor += uint64_t(idCount) * 4;

  uint8_t leafFlag = 0;
  if (!readU8(bytes, size, cursor, &leafFlag)) return false;
  if (leafFlag != 0) return addEntryFromRecord(node, bytes, size, cursor, nullptr, idBytes, idCount) >= 0;
  uint64_t keyAt = *cursor;
  *cursor += keyRecordBytes(node->type);  // what skipKey does, without the virtual call
  RuleNode* child = readAtLevel(r, cursor, level + 1);
  if (child == nullptr) return false;
  if (addEntryFromRecord(node, bytes, size, &keyAt, child, idBytes, idCount) >= 0) return true;
  child->destroy(1);  // a refused child stays ours
  return false;
}

// What a small node's reading holds of one entry record before the node
// exists: where its key lies, its ids, and its child subtree (ours until
// the node takes it).
struct PendingEntry {
  uint64_t keyAt;
  const uint8_t* idBytes;
  uint32_t idCount;
  RuleNode* child;
};

// Releases the child subtrees of pending[from] to pending[count - 1].
void releasePending(PendingEntry* pending, uint32_t from, uint32_t count) {
  for (uint32_t i = from; i < count; ++i) {
    if (pending[i].child != nullptr) pending[i].child->destroy(1);
  }
}

// Reads the node's params (when hasParams is 1) from `at`, the byte after
// hasParams, into node; false when they are missing.
bool readParamsAt(RuleNode* node, const uint8_t* bytes, uint64_t size, uint64_t at, uint8_t hasParams) {
  return hasParams != 1 || readNodeParams(node, bytes, size, &at) >= 0;
}

// The rest of a record whose node exists: its hasElse byte at *cursor and
// the else record; node, or null (node released) when they are missing.
// (Inlined always: out of line, each level of the reading would make one
// more call.)
[[gnu::always_inline]] inline RuleNode* readElse(RuleNode* node, Reading& r, uint64_t* cursor, uint32_t level) {
  uint8_t hasElse = 0;
  if (!readU8(r.bytes, r.size, cursor, &hasElse)) return fail(node);
  if (hasElse == 1) {
    RuleNode* subtree = readAtLevel(r, cursor, level + 1);
    if (subtree == nullptr) return fail(node);
    node->setElse(subtree);
  }
  return node;
}

// A record of a small node (readsEntriesFirst) whose entry records start
// at *cursor: every entry record with its child subtree first, then the
// node, in one block with all its entries (as far as kMaxEntryRoomBytes
// holds them), which are filed in record order. (Out of line: only the
// levels that read this way take its frame.)
[[gnu::noinline]] RuleNode* readSmallNode(Reading& r, uint64_t* cursor, uint32_t level, uint64_t at, uint32_t entryCount) {
  const uint8_t* bytes = r.bytes;
  const uint64_t size = r.size;
  const uint8_t type = bytes[at];
  const uint64_t keyBytes = keyRecordBytes(type);
  PendingEntry pending[kEntriesReadFirst];
  uint64_t room = 0;
  bool roomFull = false;
  for (uint32_t i = 0; i < entryCount; ++i) {
    PendingEntry& e = pending[i];
    uint32_t idCount = 0;
    uint8_t leafFlag = 0;
    // The ids must lie within the record: checked before anything is
    // allocated for them.
    if (!readU32(bytes, size, cursor, &idCount) || uint64_t(idCount) * 4 > size - *cursor) {
      releasePending(pending, 0, i);
      return nullptr;
    }
    e.idBytes = bytes + *cursor;
    e.idCount = idCount;
    *cursor += uint64_t(idCount) * 4;
    e.child = nullptr;
    if (!readU8(bytes, size, cursor, &leafFlag) || size - *cursor < keyBytes) {
      releasePending(pending, 0, i);
      return nullptr;
    }
    e.keyAt = *cursor;
    *cursor += keyBytes;
    if (leafFlag == 0) {
      e.child = readAtLevel(r, cursor, level + 1);
      if (e.child == nullptr) {
        releasePending(pending, 0, i);
        return nullptr;
      }
    }
    const uint64_t entryBytes = entryRoomBytes(type, idCount);
    if (roomFull || entryBytes == 0 || entryBytes > kMaxEntryRoomBytes - room) roomFull = true;
    else room += entryBytes;
  }
  RuleNode* node = makeNodeWithEntryRoom(type, bytes[at + 1], room);
  if (node == nullptr || node->entries == nullptr || !readParamsAt(node, bytes, size, at + 3, bytes[at + 2])) {
    if (node != nullptr) node->destroy(1);
    releasePending(pending, 0, entryCount);
    return nullptr;
  }
  for (uint32_t i = 0; i < entryCount; ++i) {
    const PendingEntry& e = pending[i];
    uint64_t keyAt = e.keyAt;
    if (addEntryFromRecord(node, bytes, size, &keyAt, e.child, e.idBytes, e.idCount) < 0) {
      releasePending(pending, i, entryCount);  // a refused child stays ours, and those not yet offered
      return fail(node);
    }
  }
  return readElse(node, r, cursor, level);
}

RuleNode* readAtLevel(Reading& r, uint64_t* cursor, uint32_t level) {
  const uint8_t* bytes = r.bytes;
  const uint64_t size = r.size;
  if (level > kMaxNodeNesting) return nullptr;
  // type, part and hasParams, checked at once: a record without all three
  // fails whichever is missing.
  const uint64_t at = *cursor;
  if (at > size || size - at < 3) return nullptr;
  const uint8_t type = bytes[at];
  const uint8_t part = bytes[at + 1];
  const uint8_t hasParams = bytes[at + 2];
  if (type == 0 || type > 8) return nullptr;
  // Where the entry count lies: behind the params, which are there when
  // the count is.
  const uint64_t countAt = at + 3 + (hasParams == 1 ? paramBytes(type) : 0);
  if (countAt <= size && size - countAt >= 4) {
    const uint32_t count = readLe32(bytes + countAt);
    if (readsEntriesFirst(type, count, level)) {
      *cursor = countAt + 4;
      return readSmallNode(r, cursor, level, at, count);
    }
  }
  RuleNode* node = makeNodeFor(bytes, size, countAt, type, part);
  if (node == nullptr) return nullptr;
  if (node->entries == nullptr) return fail(node);  // status() -1: no entries set
  *cursor = at + 3;
  if (hasParams == 1 && readNodeParams(node, bytes, size, cursor) < 0) return fail(node);

  uint32_t entryCount = 0;
  if (!readU32(bytes, size, cursor, &entryCount)) return fail(node);
  // Only a node that may reach the index's threshold has a table to size
  // (expectEntries does nothing for fewer entries).
  if (kHashIndexMinEntries != 0 && entryCount >= kHashIndexMinEntries && isHashKeyedType(type)) {
    uint64_t announced = entryCount;
    if (announced > (size - *cursor) / kMinHashEntryRecord) announced = (size - *cursor) / kMinHashEntryRecord;
    if (announced > r.entriesToAnnounce) announced = r.entriesToAnnounce;
    r.entriesToAnnounce -= announced;
    if (!expectEntries(node, announced)) return fail(node);
  }
  for (uint32_t i = 0; i < entryCount; ++i) {
    if (!readEntry(node, r, cursor, level)) return fail(node);
  }
  return readElse(node, r, cursor, level);
}

}  // namespace

RuleNode* readNode(const uint8_t* bytes, uint64_t size, uint64_t* cursor) {
  if (bytes == nullptr || cursor == nullptr || *cursor > size) return nullptr;
  Reading r{bytes, size, (size - *cursor) / kMinHashEntryRecord};
  return readAtLevel(r, cursor, 1);
}

}  // namespace urldb
