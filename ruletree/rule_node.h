// The rule tree node classes.
//
// A node tests one condition on one URL part and holds an ::OrderedSet of
// entries keyed by what the condition computes (hash, flag or count), plus
// an optional else subtree. Three key families derive from RuleNode
// (HashKeyedNode, FlagKeyedNode, CountKeyedNode); eight condition classes
// derive from them, and only those eight are ever made (makeNode).
//
// Binary interface: callers reach every node through ::RuleNodeOps, so the
// classes have exactly the eleven virtual operations below, in this slot
// order, and no others: no virtual destructor (it would take two slots),
// no RTTI. Each slot, seen from C, takes the node first. The objects mirror
// ::RuleNode, ::PartHasLengthNode and ::PositionedHashNode field for field
// (checked below). Nodes live in host memory and end only through
// destroy(1).
//
// A node owns its entries set, every entry in it, each entry's id list and
// child subtree, and its elseNode. Once the reader has returned a tree
// nothing changes it until it is destroyed, so any number of callers may
// match, write or dump it at once.
//
// Where each operation lives: construction, ownership and reading in
// rule_node.cpp; match in node_match.cpp; write in node_write.cpp; dump and
// describeParams in node_dump.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "urldb/abi.h"

namespace urldb {

class RuleNode {
 public:
  // Slot 0. Releases everything the node owns; with bit 0 of flags set also
  // the node's own memory. Every caller in the module passes 1.
  virtual void destroy(uint32_t flags);
  // Slot 1. 0 when the node is usable (its entries set exists), else -1.
  virtual int32_t status() const;
  // Slot 2. Appends the ids of every matching path to result.
  virtual void match(const char* text, const ::UrlPartsRecord* parts,
                     ::RuleIdList* result) const;
  // Slot 3. Appends the node's record with all subtrees; 0 or -1.
  virtual int32_t write(::ByteWriter* writer) const;
  // Slot 4. Appends the text of the node with all subtrees to out.
  virtual void dump(::HostText* out) const;
  // Slot 5. Appends the parameter text (empty or starting with ',') to out.
  virtual void describeParams(::HostText* out) const;
  // Slot 6. Reads the type's parameter bytes at *cursor; 0, or -1 when the
  // bytes run out.
  virtual int32_t readParams(const uint8_t* bytes, uint64_t size, uint64_t* cursor);
  // Slot 7. Reads one key at *cursor (advancing it) and files an entry with
  // that key, child (may be null) and a copy of ids (null: an empty list).
  // 0: the node owns child from now on (a duplicate key releases it at
  // once). -1 (no entries set, key bytes missing, no memory for the entry,
  // its list or any id): nothing is added and child stays the caller's.
  virtual int32_t addEntry(const uint8_t* bytes, uint64_t size, uint64_t* cursor,
                           RuleNode* child, const ::RuleIdList* ids);
  // Slot 8. Moves *cursor past one key of the family, unchecked.
  virtual void skipKey(uint64_t* cursor) const;
  // Slot 9. The node owns subtree as its elseNode from now on.
  virtual void setElse(RuleNode* subtree);
  // Slot 10. Releases all entries and the elseNode; the node stays usable.
  virtual void clear();

  uint8_t type = 0;
  uint8_t part = 0;
  // Room in the node's own block for the first entries the tree reader
  // files (makeNodeWithEntryRoom), in 8-byte words: all of it, and how much
  // of it, from its start, entries hold or held. Private to the module, in
  // bytes that callers see as padding.
  uint16_t entryRoomWordsUsed = 0;
  uint16_t entryRoomWords = 0;
  ::OrderedSet* entries = nullptr;  // in the node's own block (makeNode); null after destroy
  RuleNode* elseNode = nullptr;

  const ::RuleNode* abi() const { return reinterpret_cast<const ::RuleNode*>(this); }
  ::RuleNode* abi() { return reinterpret_cast<::RuleNode*>(this); }
  static RuleNode* of(::RuleNode* node) { return reinterpret_cast<RuleNode*>(node); }
  static const RuleNode* of(const ::RuleNode* node) {
    return reinterpret_cast<const RuleNode*>(node);
  }

 protected:
  RuleNode(uint8_t type, uint8_t part) : type(type), part(part) {}
  ~RuleNode() = default;

  // Destroys the elseNode (if any) and leaves none.
  void releaseElse();
};

// Entries of ::HashRuleEntry: a 64-bit hash and the lowercased byte.
class HashKeyedNode : public RuleNode {
 public:
  void destroy(uint32_t flags) override;
  int32_t status() const override;
  int32_t write(::ByteWriter* writer) const override;
  void dump(::HostText* out) const override;
  int32_t addEntry(const uint8_t* bytes, uint64_t size, uint64_t* cursor, RuleNode* child,
                   const ::RuleIdList* ids) override;
  void skipKey(uint64_t* cursor) const override;
  void setElse(RuleNode* subtree) override;
  void clear() override;

 protected:
  using RuleNode::RuleNode;
  ~HashKeyedNode() = default;
};

// Entries of ::ByteRuleEntry whose key is a flag: 1 for any non-zero byte.
class FlagKeyedNode : public RuleNode {
 public:
  void destroy(uint32_t flags) override;
  int32_t status() const override;
  int32_t write(::ByteWriter* writer) const override;
  void dump(::HostText* out) const override;
  int32_t addEntry(const uint8_t* bytes, uint64_t size, uint64_t* cursor, RuleNode* child,
                   const ::RuleIdList* ids) override;
  void skipKey(uint64_t* cursor) const override;
  void setElse(RuleNode* subtree) override;
  void clear() override;

 protected:
  using RuleNode::RuleNode;
  ~FlagKeyedNode() = default;
};

// Entries of ::ByteRuleEntry whose key is the byte as read (a count).
class CountKeyedNode : public RuleNode {
 public:
  void destroy(uint32_t flags) override;
  int32_t status() const override;
  int32_t write(::ByteWriter* writer) const override;
  void dump(::HostText* out) const override;
  int32_t addEntry(const uint8_t* bytes, uint64_t size, uint64_t* cursor, RuleNode* child,
                   const ::RuleIdList* ids) override;
  void skipKey(uint64_t* cursor) const override;
  void setElse(RuleNode* subtree) override;
  void clear() override;

 protected:
  using RuleNode::RuleNode;
  ~CountKeyedNode() = default;
};

// Type 1.
class Exists final : public FlagKeyedNode {
 public:
  explicit Exists(uint8_t part) : FlagKeyedNode(URLDB_NODE_EXISTS, part) {}
  void match(const char* text, const ::UrlPartsRecord* parts,
             ::RuleIdList* result) const override;
  int32_t write(::ByteWriter* writer) const override;
};

// Type 2.
class IsHash final : public HashKeyedNode {
 public:
  explicit IsHash(uint8_t part) : HashKeyedNode(URLDB_NODE_IS_HASH, part) {}
  void match(const char* text, const ::UrlPartsRecord* parts,
             ::RuleIdList* result) const override;
  int32_t write(::ByteWriter* writer) const override;
};

// Type 3.
class PartCountIs final : public CountKeyedNode {
 public:
  explicit PartCountIs(uint8_t part) : CountKeyedNode(URLDB_NODE_PART_COUNT_IS, part) {}
  void match(const char* text, const ::UrlPartsRecord* parts,
             ::RuleIdList* result) const override;
  int32_t write(::ByteWriter* writer) const override;
};

// Type 4. Parameter: position.
class PartHasLength final : public CountKeyedNode {
 public:
  explicit PartHasLength(uint8_t part) : CountKeyedNode(URLDB_NODE_PART_HAS_LENGTH, part) {}
  void match(const char* text, const ::UrlPartsRecord* parts,
             ::RuleIdList* result) const override;
  int32_t write(::ByteWriter* writer) const override;
  void describeParams(::HostText* out) const override;
  int32_t readParams(const uint8_t* bytes, uint64_t size, uint64_t* cursor) override;

  int8_t position = 0;
};

// Common fields of the four positioned hash conditions (types 5 to 8),
// in this order whatever order their records store them in.
class PositionedHashKeyedNode : public HashKeyedNode {
 public:
  uint8_t length = 0;
  int8_t position = 0;
  uint8_t positionCount = 0;

 protected:
  using HashKeyedNode::HashKeyedNode;
  ~PositionedHashKeyedNode() = default;
  // Reads three bytes into the three fields, in the order the pointers give.
  static int32_t readThree(const uint8_t* bytes, uint64_t size, uint64_t* cursor, uint8_t* a,
                           uint8_t* b, uint8_t* c);
};

// Type 5. Parameters in record order: length, position, positionCount.
class HasHashOnPosition final : public PositionedHashKeyedNode {
 public:
  explicit HasHashOnPosition(uint8_t part)
      : PositionedHashKeyedNode(URLDB_NODE_HAS_HASH_ON_POSITION, part) {}
  void match(const char* text, const ::UrlPartsRecord* parts,
             ::RuleIdList* result) const override;
  int32_t write(::ByteWriter* writer) const override;
  void describeParams(::HostText* out) const override;
  int32_t readParams(const uint8_t* bytes, uint64_t size, uint64_t* cursor) override;
};

// Types 6 to 8. Parameters in record order: position, length, positionCount.
class PartPrefix final : public PositionedHashKeyedNode {
 public:
  explicit PartPrefix(uint8_t part) : PositionedHashKeyedNode(URLDB_NODE_PART_PREFIX, part) {}
  void match(const char* text, const ::UrlPartsRecord* parts,
             ::RuleIdList* result) const override;
  int32_t write(::ByteWriter* writer) const override;
  void describeParams(::HostText* out) const override;
  int32_t readParams(const uint8_t* bytes, uint64_t size, uint64_t* cursor) override;
};

class PartSuffix final : public PositionedHashKeyedNode {
 public:
  explicit PartSuffix(uint8_t part) : PositionedHashKeyedNode(URLDB_NODE_PART_SUFFIX, part) {}
  void match(const char* text, const ::UrlPartsRecord* parts,
             ::RuleIdList* result) const override;
  int32_t write(::ByteWriter* writer) const override;
  void describeParams(::HostText* out) const override;
  int32_t readParams(const uint8_t* bytes, uint64_t size, uint64_t* cursor) override;
};

class PartSubstring final : public PositionedHashKeyedNode {
 public:
  explicit PartSubstring(uint8_t part)
      : PositionedHashKeyedNode(URLDB_NODE_PART_SUBSTRING, part) {}
  void match(const char* text, const ::UrlPartsRecord* parts,
             ::RuleIdList* result) const override;
  int32_t write(::ByteWriter* writer) const override;
  void describeParams(::HostText* out) const override;
  int32_t readParams(const uint8_t* bytes, uint64_t size, uint64_t* cursor) override;
};

// A new node of the class of type (1 to 8) with part set, no entries, no
// elseNode and zero parameters, in host memory, with its (empty) entries
// set in the same block. Null for another type or when the host gives no
// memory.
RuleNode* makeNode(uint8_t type, uint8_t part);


// makeNode with roomBytes of room in the same block, behind the set, for
// entries (roomBytes a sum of entryRoomBytes, at most kMaxEntryRoomBytes):
// each entry addEntryFromRecord files while the rest of the room holds it
// goes there, right behind the one before, rather than into a block of its
// own. The tree reader knows a node's first entries before it makes the
// node, and a node's entries are written in level order, so they are the
// top of the set, where every search of the node starts: a search of a
// small node reads only its block. Entries filed any other way, or once
// the room is used up or the node cleared, get blocks of their own.
RuleNode* makeNodeWithEntryRoom(uint8_t type, uint8_t part, uint64_t roomBytes);

// What the tree reader calls in place of node->addEntry (same contract) for
// an entry record: the key at *cursor, child, and the record's idCount ids,
// little-endian 32-bit values at idBytes that the caller checked lie within
// the record. The ids go straight into the entry's block, with no list in
// between, and the call is not virtual.
int32_t addEntryFromRecord(RuleNode* node, const uint8_t* bytes, uint64_t size, uint64_t* cursor,
                           RuleNode* child, const uint8_t* idBytes, uint32_t idCount);

// node->readParams without the virtual call (the type says the class).
int32_t readNodeParams(RuleNode* node, const uint8_t* bytes, uint64_t size, uint64_t* cursor);

// The most bytes of entry room a node's block may have (what the room's
// 16-bit word counts can say).
inline constexpr uint64_t kMaxEntryRoomBytes = 0xFFFF * 8;

// True for the types of the hash-keyed family (2, 5 to 8).
inline bool isHashKeyedType(uint8_t type) {
  return type == URLDB_NODE_IS_HASH ||
         (type >= URLDB_NODE_HAS_HASH_ON_POSITION && type <= URLDB_NODE_PART_SUBSTRING);
}

// The bytes of one key of the family of type (1 to 8), as skipKey skips.
inline uint64_t keyRecordBytes(uint8_t type) { return isHashKeyedType(type) ? 9 : 1; }

// The bytes one entry of a node of type (1 to 8) with idCount ids takes
// in a node's room, as in a block of its own (ruletree/rule_entry.h: the
// entry, its list header, one element per id); 0 when that is more than
// kMaxEntryRoomBytes.
inline uint64_t entryRoomBytes(uint8_t type, uint64_t idCount) {
  const uint64_t fixed = (isHashKeyedType(type) ? sizeof(::HashRuleEntry) : sizeof(::ByteRuleEntry)) +
                         sizeof(::RuleIdList);
  if (idCount > (kMaxEntryRoomBytes - fixed) / sizeof(::RuleIdElement)) return 0;
  return fixed + idCount * sizeof(::RuleIdElement);
}

// Tells a node that `count` entries are about to be added, so that a large
// hash-keyed node sizes its index once (ruletree/hash_index.h). False when
// the host gives no memory for it; nothing for other nodes.
bool expectEntries(RuleNode* node, uint64_t count);

// The layouts callers read in place. offsetof on these classes is exact
// (single inheritance, no virtual bases); the compiler only warns that the
// classes are not standard-layout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(void*) == 8, "the node layouts are those of x86-64");
static_assert(offsetof(RuleNode, type) == offsetof(::RuleNode, type));
static_assert(offsetof(RuleNode, part) == offsetof(::RuleNode, part));
static_assert(offsetof(RuleNode, entries) == offsetof(::RuleNode, entries));
static_assert(offsetof(RuleNode, elseNode) == offsetof(::RuleNode, elseNode));
static_assert(sizeof(RuleNode) == sizeof(::RuleNode));
static_assert(offsetof(RuleNode, entryRoomWords) + 2 <= offsetof(::RuleNode, entries),
              "the room's fields lie in the padding before entries");
static_assert(offsetof(PartHasLength, position) == offsetof(::PartHasLengthNode, position));
static_assert(offsetof(HasHashOnPosition, length) == offsetof(::PositionedHashNode, length));
static_assert(offsetof(HasHashOnPosition, position) == offsetof(::PositionedHashNode, position));
static_assert(offsetof(HasHashOnPosition, positionCount) ==
              offsetof(::PositionedHashNode, positionCount));
static_assert(offsetof(PartSubstring, length) == offsetof(::PositionedHashNode, length));
static_assert(offsetof(PartSubstring, position) == offsetof(::PositionedHashNode, position));
static_assert(offsetof(PartSubstring, positionCount) ==
              offsetof(::PositionedHashNode, positionCount));
#pragma GCC diagnostic pop
static_assert(sizeof(::RuleNodeOps) == 11 * sizeof(void*), "eleven slots, no more");

}  // namespace urldb
