// Writing a node back into its record format, with all subtrees.
//
// A condition class writes its header (type, part, hasParams, parameters in
// its record order), then its family writes the entry block (entry count,
// the entries in level order, each with its ids, leafFlag, key and child
// record) and hasElse with the else record. Any failure gives -1 and keeps
// what was appended; the caller discards the output.
#include "ruletree/byte_writer.h"
#include "ruletree/level_order.h"
#include "ruletree/rule_entry.h"
#include "ruletree/rule_id_list.h"
#include "ruletree/rule_node.h"

namespace urldb {

namespace {

// Gives hasParams as 0 or 1 rather than the number of parameters, so a reader has to know from the
// type how many bytes follow. With paramCount 0, params is not touched and may be null.
int32_t writeHeader(::ByteWriter* w, const RuleNode* node, const uint8_t* params,
                    uint32_t paramCount) {
  if (w == nullptr) return -1;
  if (putByte(w, node->type) != 0 || putByte(w, node->part) != 0) return -1;
  if (putByte(w, paramCount != 0 ? 1 : 0) != 0) return -1;
  for (uint32_t i = 0; i < paramCount; ++i) {
    if (putByte(w, params[i]) != 0) return -1;
  }
  return 0;
}

// Shifting out the lowest byte first fixes the byte order whatever the host's: hash
// 0x0102030405060708 goes out as 08 07 06 05 04 03 02 01, then the lowercased byte.
int32_t writeKey(::ByteWriter* w, const ::HashRuleEntry* e) {
  uint8_t key[9];
  for (int i = 0; i < 8; ++i) key[i] = uint8_t(e->hash >> (8 * i));
  key[8] = e->lowercased;
  return appendBytes(w, key, sizeof key);
}

int32_t writeKey(::ByteWriter* w, const ::ByteRuleEntry* e) { return putByte(w, e->key); }

template <typename Entry>
int32_t writeEntry(::ByteWriter* w, const Entry* e) {
  if (e->ids == nullptr) return -1;
  // The count goes out ahead of the ids and is not compared with the links walked below, so it
  // must equal the list's length or the record can't be read back.
  if (putU32(w, e->ids->count) != 0) return -1;
  for (const ::RuleIdLink* l = e->ids->first; l != nullptr; l = l->next) {
    if (putU32(w, elementOfLink(l)->id) != 0) return -1;
  }
  // The flag is 1 for a leaf and 0 when a child record follows the key.
  if (putByte(w, e->child != nullptr ? 0 : 1) != 0) return -1;
  if (writeKey(w, e) != 0) return -1;
  // Recurses through the child's own write, so call depth grows with the depth of the tree.
  if (e->child != nullptr && RuleNode::of(e->child)->write(w) != 0) return -1;
  return 0;
}

// Entry must be the type the node's set really holds, since the cast below is unchecked and also
// needs the set element at the entry's start. An empty set writes count 0 and goes straight on to
// hasElse.
template <typename Entry>
int32_t writeEntryBlock(const RuleNode* node, ::ByteWriter* w) {
  if (w == nullptr || node->entries == nullptr) return -1;
  if (putU32(w, uint32_t(node->entries->count)) != 0) return -1;
  uint32_t depth = 1;
  for (const ::OrderedSetElement* e = node->entries->root; e != nullptr;
       e = levelOrderNext(e, &depth)) {
    if (writeEntry(w, reinterpret_cast<const Entry*>(e)) != 0) return -1;
  }
  if (node->elseNode == nullptr) return putByte(w, 0) != 0 ? -1 : 0;
  if (putByte(w, 1) != 0) return -1;
  return node->elseNode->write(w) != 0 ? -1 : 0;
}

// Keeps the bit pattern of a negative value: -1 is written as 255.
uint8_t byteOf(int8_t v) { return uint8_t(v); }

}  // namespace

int32_t RuleNode::write(::ByteWriter*) const { return 0; }

int32_t HashKeyedNode::write(::ByteWriter* w) const {
  return writeEntryBlock<::HashRuleEntry>(this, w);
}
int32_t FlagKeyedNode::write(::ByteWriter* w) const {
  return writeEntryBlock<::ByteRuleEntry>(this, w);
}
int32_t CountKeyedNode::write(::ByteWriter* w) const {
  return writeEntryBlock<::ByteRuleEntry>(this, w);
}

// The qualified call picks the family's version; a plain write(w) would call this method again
// without end.
int32_t Exists::write(::ByteWriter* w) const {
  if (writeHeader(w, this, nullptr, 0) != 0) return -1;
  return FlagKeyedNode::write(w);
}
int32_t IsHash::write(::ByteWriter* w) const {
  if (writeHeader(w, this, nullptr, 0) != 0) return -1;
  return HashKeyedNode::write(w);
}
int32_t PartCountIs::write(::ByteWriter* w) const {
  if (writeHeader(w, this, nullptr, 0) != 0) return -1;
  return CountKeyedNode::write(w);
}
int32_t PartHasLength::write(::ByteWriter* w) const {
  const uint8_t params[1] = {byteOf(position)};
  if (writeHeader(w, this, params, 1) != 0) return -1;
  return CountKeyedNode::write(w);
}
// Length comes before position here, unlike in the Part classes below: length 6, position -1,
// positionCount 3 gives 06 FF 03, where PartPrefix gives FF 06 03.
int32_t HasHashOnPosition::write(::ByteWriter* w) const {
  const uint8_t params[3] = {length, byteOf(position), positionCount};
  if (writeHeader(w, this, params, 3) != 0) return -1;
  return HashKeyedNode::write(w);
}
int32_t PartPrefix::write(::ByteWriter* w) const {
  const uint8_t params[3] = {byteOf(position), length, positionCount};
  if (writeHeader(w, this, params, 3) != 0) return -1;
  return HashKeyedNode::write(w);
}
int32_t PartSuffix::write(::ByteWriter* w) const {
  const uint8_t params[3] = {byteOf(position), length, positionCount};
  if (writeHeader(w, this, params, 3) != 0) return -1;
  return HashKeyedNode::write(w);
}
int32_t PartSubstring::write(::ByteWriter* w) const {
  const uint8_t params[3] = {byteOf(position), length, positionCount};
  if (writeHeader(w, this, params, 3) != 0) return -1;
  return HashKeyedNode::write(w);
}

}  // namespace urldb
