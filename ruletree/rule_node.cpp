#include "ruletree/rule_node.h"

#include <new>

#include "host/host_services.h"
#include "host/memory_ops.h"
#include "ruletree/hash_index.h"
#include "ruletree/hash_key_filter.h"
#include "ruletree/ordered_set.h"
#include "ruletree/rule_entry.h"
#include "ruletree/rule_id_list.h"
#include "ruletree/zero_words.h"

namespace urldb {

namespace {

// The bytes of the entries set a node of the family holds in its block.
template <typename Entry>
constexpr uint64_t setBytesOf() {
  return __is_same(Entry, ::HashRuleEntry) ? sizeof(HashEntrySet) : sizeof(::OrderedSet);
}

// Where a node's entry room starts: right behind its set.
template <typename Entry>
uint8_t* entryRoomOf(const RuleNode* node) {
  return reinterpret_cast<uint8_t*>(node->entries) + setBytesOf<Entry>();
}

// Whether entry lies in the node's room (and so in the node's block).
template <typename Entry>
bool inEntryRoom(const RuleNode* node, const Entry* entry) {
  const uint8_t* room = entryRoomOf<Entry>(node);
  const auto* at = reinterpret_cast<const uint8_t*>(entry);
  return at >= room && at < room + uint64_t(node->entryRoomWords) * 8;
}

// Releases one entry that is no longer linked: its child subtree, then the
// entry's block with its id list (ruletree/rule_entry.h). An entry in the
// node's room leaves its bytes there: they go with the node's block.
template <typename Entry>
void releaseEntry(RuleNode* node, Entry* entry) {
  if (entry->child != nullptr) RuleNode::of(entry->child)->destroy(1);
  if (inEntryRoom(node, entry)) return;
  host::release(entry);
}

// Gives up the node's room: entries filed from now on get blocks of their
// own. Only once no entry lies there.
void closeEntryRoom(RuleNode* node) {
  node->entryRoomWords = 0;
  node->entryRoomWordsUsed = 0;
}

// Empties a node's entries set in ascending key order. The set is not
// rebalanced on the way: nothing reads it until it is empty.
template <typename Entry>
void releaseAll(RuleNode* node) {
  ::OrderedSet* set = node->entries;
  if (set == nullptr) return;
  ::OrderedSetElement* e = ordered_set::first(set);
  while (e != nullptr) {
    Entry* entry = reinterpret_cast<Entry*>(e);
    if (entry->child != nullptr) {
      RuleNode::of(entry->child)->destroy(1);
      entry->child = nullptr;
    }
    e = ordered_set::unlinkSmallest(set, e);
    if (set->count > 0) --set->count;
    releaseEntry(node, entry);
  }
}

// A new entry at block with room for a list of `count` ids: the list
// header points at the block's elements but is still empty; all else zero.
template <typename Entry>
Entry* entryAt(uint8_t* block, ::RuleIdElement** elements) {
  constexpr uint64_t kFixed = sizeof(Entry) + sizeof(::RuleIdList);
  static_assert(sizeof(Entry) % alignof(::RuleIdList) == 0 &&
                kFixed % alignof(::RuleIdElement) == 0, "the list and its elements stay aligned");
  zeroWords<kFixed>(block);
  auto* entry = reinterpret_cast<Entry*>(block);
  entry->ids = reinterpret_cast<::RuleIdList*>(block + sizeof(Entry));
  *elements = reinterpret_cast<::RuleIdElement*>(block + kFixed);
  return entry;
}

// The bytes of an entry with a list of `count` ids; 0 when that does not
// fit in 64 bits (or count in the list's 32).
template <typename Entry>
uint64_t entryBytes(uint64_t count) {
  constexpr uint64_t kFixed = sizeof(Entry) + sizeof(::RuleIdList);
  if (count > (UINT64_MAX - kFixed) / sizeof(::RuleIdElement) || count > UINT32_MAX) return 0;
  return kFixed + count * sizeof(::RuleIdElement);
}

// entryAt in a block of its own. Null when the host gives no memory.
template <typename Entry>
Entry* allocateEntry(uint64_t count, ::RuleIdElement** elements) {
  const uint64_t bytes = entryBytes<Entry>(count);
  if (bytes == 0) return nullptr;
  auto* block = static_cast<uint8_t*>(host::allocate(bytes));
  if (block == nullptr) return nullptr;
  return entryAt<Entry>(block, elements);
}

// entryAt in the rest of the node's room when it holds an entry of count
// ids, else in a block of its own.
template <typename Entry>
Entry* allocateEntryFor(RuleNode* node, uint32_t count, ::RuleIdElement** elements) {
  static_assert((sizeof(Entry) + sizeof(::RuleIdList)) % 8 == 0 && sizeof(::RuleIdElement) % 8 == 0,
                "entries take whole words of the room");
  const uint64_t words = entryBytes<Entry>(count) / 8;
  if (words != 0 && words <= uint64_t(node->entryRoomWords) - node->entryRoomWordsUsed) {
    uint8_t* at = entryRoomOf<Entry>(node) + uint64_t(node->entryRoomWordsUsed) * 8;
    node->entryRoomWordsUsed = uint16_t(node->entryRoomWordsUsed + words);
    return entryAt<Entry>(at, elements);
  }
  return allocateEntry<Entry>(count, elements);
}

// A new entry in one block with its id list, holding a copy of every id of
// ids (null: an empty list); all else zero. Null when the host gives no
// memory: every id must reach the entry, since an entry missing ids would
// publish a database that silently lacks rules.
template <typename Entry>
Entry* newEntry(const ::RuleIdList* ids) {
  ::RuleIdElement* elements = nullptr;
  auto* entry = allocateEntry<Entry>(countIds(ids), &elements);
  if (entry != nullptr) appendIdsInPlace(entry->ids, elements, ids);
  return entry;
}

// newEntry for the ids of an entry record: idCount little-endian 32-bit ids
// at idBytes, which the caller checked lie within the record.
template <typename Entry>
Entry* newEntryFromRecord(RuleNode* node, const uint8_t* idBytes, uint32_t idCount) {
  ::RuleIdElement* elements = nullptr;
  auto* entry = allocateEntryFor<Entry>(node, idCount, &elements);
  if (entry != nullptr) fillEmptyListInPlace(entry->ids, elements, idBytes, idCount);
  return entry;
}

// Files an entry whose key fields are set, with child. See
// RuleNode::addEntry for the contract. *linked says whether the entry went
// into the set (not when its key was there already).
template <typename Entry, typename Compare>
int32_t fileEntry(RuleNode* node, Entry* entry, RuleNode* child, Compare compare, bool* linked) {
  ::OrderedSet* set = node->entries;
  *linked = false;
  entry->child = child != nullptr ? child->abi() : nullptr;
  if (ordered_set::insertWith(set, &entry->header, compare) != nullptr) {
    releaseEntry(node, entry);  // an equal key is filed already: the first stays
    return 0;
  }
  ++set->count;
  *linked = true;
  return 0;
}

// Reads a byte key at *cursor and files an entry made by makeEntry() with
// it (see RuleNode::addEntry).
template <typename MakeEntry>
int32_t addByteEntry(RuleNode* node, const uint8_t* bytes, uint64_t size, uint64_t* cursor,
                     RuleNode* child, bool asFlag, MakeEntry makeEntry) {
  if (node->entries == nullptr) return -1;
  if (*cursor >= size) return -1;
  const uint8_t key = bytes[*cursor];
  *cursor += 1;
  ::ByteRuleEntry* entry = makeEntry();
  if (entry == nullptr) return -1;
  entry->key = asFlag ? uint8_t(key != 0 ? 1 : 0) : key;
  bool linked = false;
  return fileEntry(
      node, entry, child,
      [](const ::OrderedSetElement* a, const ::OrderedSetElement* b) { return orderByteEntries(a, b); },
      &linked);
}

// Reads a hash key at *cursor and files an entry made by makeEntry() with
// it, in the node's index as well (see RuleNode::addEntry).
template <typename MakeEntry>
int32_t addHashEntry(RuleNode* node, const uint8_t* bytes, uint64_t size, uint64_t* cursor,
                     RuleNode* child, MakeEntry makeEntry) {
  ::OrderedSet* entries = node->entries;
  if (entries == nullptr) return -1;
  if (*cursor > size || size - *cursor < 9) return -1;
  const uint8_t* key = bytes + *cursor;
  const uint64_t hash = readLe64(key);
  const uint8_t lowercased = key[8];
  *cursor += 9;
  HashIndex& index = hashIndexOf(entries);
  noteHashNodeChange(index);
  noteHashKey(entries, hash);
  if (hashIndexNeedsSlot(index, entries) && !reserveHashIndexSlot(&index, entries)) return -1;
  prefetchHashIndexSlot(index, hash);
  ::HashRuleEntry* entry = makeEntry();
  if (entry == nullptr) return -1;
  entry->hash = hash;
  entry->lowercased = lowercased;
  bool linked = false;
  const int32_t result = fileEntry(
      node, entry, child,
      [](const ::OrderedSetElement* a, const ::OrderedSetElement* b) { return orderHashEntries(a, b); }, &linked);
  if (linked && index.tags != nullptr) addToHashIndex(&index, entry);
  return result;
}

void destroyNode(RuleNode* node, ::OrderedSet*& entries, uint32_t flags,
                 void (*releaseEntries)(RuleNode*)) {
  releaseEntries(node);
  if (node->elseNode != nullptr) {
    node->elseNode->destroy(1);
    node->elseNode = nullptr;
  }
  entries = nullptr;  // the set and the entry room lie in the node's own block
  closeEntryRoom(node);
  if ((flags & 1) != 0) host::release(node);
}

// A node and its entries set are one block from the host: the node, then
// (at the next 8-byte boundary) the set, for hash-keyed nodes with its key
// summary and index behind it (ruletree/hash_key_filter.h), then the room
// for entries when the node has one (makeNodeWithEntryRoom). One
// allocation makes a node, and a match reads the node and its set from
// neighbouring bytes. The set follows the node's last field with no more
// gap than its alignment needs: a positioned hash node's block is 88 bytes,
// which the C library serves in 96, where a set at the next 16-byte
// boundary would make it 96 served in 112 (rule trees are mostly such
// nodes). roomBytes: the room's size, a multiple of 8 up to
// kMaxEntryRoomBytes, 0 for none.
template <typename Node>
RuleNode* construct(uint8_t part, uint64_t roomBytes) {
  constexpr bool kHashKeyed = __is_base_of(HashKeyedNode, Node);
  constexpr uint64_t kSetBytes =
      kHashKeyed ? setBytesOf<::HashRuleEntry>() : setBytesOf<::ByteRuleEntry>();
  constexpr uint64_t kSetAt = (sizeof(Node) + 7) & ~uint64_t(7);
  static_assert(alignof(HashEntrySet) <= 8 && alignof(::OrderedSet) <= 8, "the set is aligned at 8");
  static_assert(!__is_base_of(PositionedHashKeyedNode, Node) || kSetAt + kSetBytes == 88,
                "a positioned hash node is one block of 88 bytes");
  static_assert((kSetAt + kSetBytes) % 8 == 0, "the entry room is aligned at 8");
  if (roomBytes > kMaxEntryRoomBytes || roomBytes % 8 != 0) return nullptr;
  auto* memory = static_cast<uint8_t*>(host::allocate(kSetAt + kSetBytes + roomBytes));
  if (memory == nullptr) return nullptr;
  Node* node = new (memory) Node(part);
  zeroWords<kSetBytes>(memory + kSetAt);
  node->entries = reinterpret_cast<::OrderedSet*>(memory + kSetAt);
  node->entryRoomWords = uint16_t(roomBytes / 8);
  return node;
}

RuleNode* makeNodeOfType(uint8_t type, uint8_t part, uint64_t roomBytes) {
  switch (type) {
    case URLDB_NODE_EXISTS: return construct<Exists>(part, roomBytes);
    case URLDB_NODE_IS_HASH: return construct<IsHash>(part, roomBytes);
    case URLDB_NODE_PART_COUNT_IS: return construct<PartCountIs>(part, roomBytes);
    case URLDB_NODE_PART_HAS_LENGTH: return construct<PartHasLength>(part, roomBytes);
    case URLDB_NODE_HAS_HASH_ON_POSITION: return construct<HasHashOnPosition>(part, roomBytes);
    case URLDB_NODE_PART_PREFIX: return construct<PartPrefix>(part, roomBytes);
    case URLDB_NODE_PART_SUFFIX: return construct<PartSuffix>(part, roomBytes);
    case URLDB_NODE_PART_SUBSTRING: return construct<PartSubstring>(part, roomBytes);
    default: return nullptr;
  }
}

bool readByte(const uint8_t* bytes, uint64_t size, uint64_t* cursor, uint8_t* out) {
  if (*cursor >= size) return false;
  *out = bytes[*cursor];
  *cursor += 1;
  return true;
}

}  // namespace

// --- RuleNode: the abstract base, never made itself. ---

void RuleNode::destroy(uint32_t flags) {
  if ((flags & 1) != 0) host::release(this);
}
int32_t RuleNode::status() const { return -1; }
int32_t RuleNode::readParams(const uint8_t*, uint64_t, uint64_t*) { return 0; }
int32_t RuleNode::addEntry(const uint8_t*, uint64_t, uint64_t*, RuleNode*, const ::RuleIdList*) {
  return 0;
}
void RuleNode::skipKey(uint64_t*) const {}
void RuleNode::setElse(RuleNode*) {}
void RuleNode::clear() {}

void RuleNode::releaseElse() {
  if (elseNode == nullptr) return;
  elseNode->destroy(1);
  elseNode = nullptr;
}

// --- The three families. ---

void HashKeyedNode::destroy(uint32_t flags) {
  if (entries != nullptr) releaseHashIndex(&hashIndexOf(entries));
  destroyNode(this, entries, flags, releaseAll<::HashRuleEntry>);
}
void FlagKeyedNode::destroy(uint32_t flags) {
  destroyNode(this, entries, flags, releaseAll<::ByteRuleEntry>);
}
void CountKeyedNode::destroy(uint32_t flags) {
  destroyNode(this, entries, flags, releaseAll<::ByteRuleEntry>);
}

int32_t HashKeyedNode::status() const { return entries != nullptr ? 0 : -1; }
int32_t FlagKeyedNode::status() const { return entries != nullptr ? 0 : -1; }
int32_t CountKeyedNode::status() const { return entries != nullptr ? 0 : -1; }

int32_t HashKeyedNode::addEntry(const uint8_t* bytes, uint64_t size, uint64_t* cursor,
                                RuleNode* child, const ::RuleIdList* ids) {
  return addHashEntry(this, bytes, size, cursor, child,
                      [ids] { return newEntry<::HashRuleEntry>(ids); });
}
int32_t FlagKeyedNode::addEntry(const uint8_t* bytes, uint64_t size, uint64_t* cursor,
                                RuleNode* child, const ::RuleIdList* ids) {
  return addByteEntry(this, bytes, size, cursor, child, true,
                      [ids] { return newEntry<::ByteRuleEntry>(ids); });
}
int32_t CountKeyedNode::addEntry(const uint8_t* bytes, uint64_t size, uint64_t* cursor,
                                 RuleNode* child, const ::RuleIdList* ids) {
  return addByteEntry(this, bytes, size, cursor, child, false,
                      [ids] { return newEntry<::ByteRuleEntry>(ids); });
}

int32_t addEntryFromRecord(RuleNode* node, const uint8_t* bytes, uint64_t size, uint64_t* cursor,
                           RuleNode* child, const uint8_t* idBytes, uint32_t idCount) {
  const uint8_t type = node->type;
  if (isHashKeyedType(type)) {
    return addHashEntry(node, bytes, size, cursor, child, [=] {
      return newEntryFromRecord<::HashRuleEntry>(node, idBytes, idCount);
    });
  }
  if (type == URLDB_NODE_PART_COUNT_IS || type == URLDB_NODE_PART_HAS_LENGTH ||
      type == URLDB_NODE_EXISTS) {
    return addByteEntry(node, bytes, size, cursor, child, type == URLDB_NODE_EXISTS, [=] {
      return newEntryFromRecord<::ByteRuleEntry>(node, idBytes, idCount);
    });
  }
  return -1;
}

void HashKeyedNode::skipKey(uint64_t* cursor) const { *cursor += 9; }
void FlagKeyedNode::skipKey(uint64_t* cursor) const { *cursor += 1; }
void CountKeyedNode::skipKey(uint64_t* cursor) const { *cursor += 1; }

// A node takes a new else subtree only from the reader, which gives one at
// most; one already held is released rather than lost.
void HashKeyedNode::setElse(RuleNode* subtree) {
  if (entries != nullptr) noteHashNodeChange(hashIndexOf(entries));
  if (subtree != elseNode) releaseElse();
  elseNode = subtree;
}
void FlagKeyedNode::setElse(RuleNode* subtree) {
  if (subtree != elseNode) releaseElse();
  elseNode = subtree;
}
void CountKeyedNode::setElse(RuleNode* subtree) {
  if (subtree != elseNode) releaseElse();
  elseNode = subtree;
}

void HashKeyedNode::clear() {
  if (entries != nullptr) {
    noteHashNodeChange(hashIndexOf(entries));
    releaseHashIndex(&hashIndexOf(entries));
  }
  releaseAll<::HashRuleEntry>(this);
  closeEntryRoom(this);
  releaseElse();
}
void FlagKeyedNode::clear() {
  releaseAll<::ByteRuleEntry>(this);
  closeEntryRoom(this);
  releaseElse();
}
void CountKeyedNode::clear() {
  releaseAll<::ByteRuleEntry>(this);
  closeEntryRoom(this);
  releaseElse();
}

// --- Parameters of types 4 to 8. ---

int32_t PartHasLength::readParams(const uint8_t* bytes, uint64_t size, uint64_t* cursor) {
  uint8_t b = 0;
  if (!readByte(bytes, size, cursor, &b)) return -1;
  position = int8_t(b);
  return 0;
}

int32_t PositionedHashKeyedNode::readThree(const uint8_t* bytes, uint64_t size, uint64_t* cursor,
                                           uint8_t* a, uint8_t* b, uint8_t* c) {
  if (!readByte(bytes, size, cursor, a)) return -1;
  if (!readByte(bytes, size, cursor, b)) return -1;
  if (!readByte(bytes, size, cursor, c)) return -1;
  return 0;
}

namespace {
inline uint8_t* bytesOf(int8_t* p) { return reinterpret_cast<uint8_t*>(p); }
}  // namespace

int32_t HasHashOnPosition::readParams(const uint8_t* bytes, uint64_t size, uint64_t* cursor) {
  if (entries != nullptr) noteHashNodeChange(hashIndexOf(entries));
  return readThree(bytes, size, cursor, &length, bytesOf(&position), &positionCount);
}
int32_t PartPrefix::readParams(const uint8_t* bytes, uint64_t size, uint64_t* cursor) {
  if (entries != nullptr) noteHashNodeChange(hashIndexOf(entries));
  return readThree(bytes, size, cursor, bytesOf(&position), &length, &positionCount);
}
int32_t PartSuffix::readParams(const uint8_t* bytes, uint64_t size, uint64_t* cursor) {
  if (entries != nullptr) noteHashNodeChange(hashIndexOf(entries));
  return readThree(bytes, size, cursor, bytesOf(&position), &length, &positionCount);
}
int32_t PartSubstring::readParams(const uint8_t* bytes, uint64_t size, uint64_t* cursor) {
  return readThree(bytes, size, cursor, bytesOf(&position), &length, &positionCount);
}

int32_t readNodeParams(RuleNode* node, const uint8_t* bytes, uint64_t size, uint64_t* cursor) {
  switch (node->type) {
    case URLDB_NODE_PART_HAS_LENGTH:
      return static_cast<PartHasLength*>(node)->readParams(bytes, size, cursor);
    case URLDB_NODE_HAS_HASH_ON_POSITION:
      return static_cast<HasHashOnPosition*>(node)->readParams(bytes, size, cursor);
    case URLDB_NODE_PART_PREFIX:
      return static_cast<PartPrefix*>(node)->readParams(bytes, size, cursor);
    case URLDB_NODE_PART_SUFFIX:
      return static_cast<PartSuffix*>(node)->readParams(bytes, size, cursor);
    case URLDB_NODE_PART_SUBSTRING:
      return static_cast<PartSubstring*>(node)->readParams(bytes, size, cursor);
    default:
      return node->readParams(bytes, size, cursor);
  }
}

bool expectEntries(RuleNode* node, uint64_t count) {
  if (!isHashKeyedType(node->type) || node->entries == nullptr) return true;
  return reserveHashIndex(&hashIndexOf(node->entries), node->entries, count);
}

RuleNode* makeNode(uint8_t type, uint8_t part) { return makeNodeOfType(type, part, 0); }

RuleNode* makeNodeWithEntryRoom(uint8_t type, uint8_t part, uint64_t roomBytes) {
  return makeNodeOfType(type, part, roomBytes);
}

}  // namespace urldb
