/*
 * Builds the section bytes by appending fields in their stored order to one growing vector, so the
 * order of the calls is the format itself. Most sections have a header function and a fuller one
 * that adds the body after it. Counts and sizes are worked out from the data unless the caller
 * supplies a value, which is then written as given. Rule trees are written recursively, each
 * nested record directly behind the entry or flag that leads to it.
 */
#include "dbtools/section_encoders.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "urldb/abi.h"

namespace urldb::dbtools {

namespace {

// Narrows a count only after comparing it with the largest value of the target type: 65535 keys
// pass for a uint16_t, 65536 throw. The comparison needs unsigned arguments, as all the callers
// here pass.
template <class To, class From>
To checkedCount(From value, const char* what) {
  if (value > std::numeric_limits<To>::max()) {
    throw std::length_error(std::string(what) + " " + std::to_string(value) +
                            " does not fit its field");
  }
  return To(value);
}

}  // namespace

void ByteSink::put(uint64_t v, int width, ByteOrder order) {
  for (int i = 0; i < width; ++i) {
    // Little-endian shifts grow with i and big-endian ones shrink: 0x1234 at width 2 gives shifts
    // 0, 8 and bytes 34 12, or shifts 8, 0 and bytes 12 34.
    const int shift = order == ByteOrder::little ? 8 * i : 8 * (width - 1 - i);
    out_.push_back(uint8_t(v >> shift));
  }
}

void ByteSink::text(const char* s) {
  out_.insert(out_.end(), s, s + std::strlen(s));
}

// ---- Section 1 ----------------------------------------------------------

Bytes encodeSignatureHeader(const SignatureHeader& h) {
  Bytes out;
  ByteSink sink(out);
  const auto be = ByteOrder::big;
  sink.text("RULDBBSIG");
  sink.u8(h.reservedByte);
  sink.u32(h.reserved10, be);
  sink.u32(h.reserved14, be);
  sink.u16(h.headerVersion, be);
  sink.u16(h.formatVersion, be);
  sink.u32(h.dataVersion, be);
  sink.u64(h.stamp, be);
  return out;
}

Bytes encodeSignatureTable(const SignatureHeader& header, std::span<const SignatureEntry> entries,
                           std::span<const uint8_t> payload, std::optional<uint32_t> entryCount) {
  Bytes out = encodeSignatureHeader(header);
  out.reserve(out.size() + 4 + 8 * entries.size() + payload.size());
  ByteSink sink(out);
  // A given entryCount goes out even if it disagrees with the entries, which are written in the
  // caller's order without sorting.
  sink.le32(entryCount ? *entryCount : checkedCount<uint32_t>(entries.size(), "entry count"));
  for (const SignatureEntry& e : entries) {
    sink.le32(e.key);
    sink.le32(e.offset);
  }
  sink.bytes(payload);
  return out;
}

// ---- Section 2 ----------------------------------------------------------

Bytes encodeBlockHeaderSection(const BlockHeaderFields& f, ByteOrder order,
                               std::span<const uint8_t> tail) {
  Bytes out;
  out.reserve(kBlockHeaderSize + tail.size());
  ByteSink sink(out);
  sink.text("#URSYSBIN");
  sink.u16(f.byteOrderMark, order);
  sink.u16(f.word11, order);
  sink.u16(f.word13, order);
  sink.u16(f.formatVersion, order);
  sink.u16(f.dataVersion, order);
  for (const BlockSpan& b : f.blocks) {
    sink.u64(b.offset, order);
    sink.u64(b.length, order);
  }
  // Pads from the bytes written so far, 106 - 99 = 7, so it must come after the last field and
  // before the tail. The subtraction is unsigned and would wrap if the fields ever grew beyond
  // kBlockHeaderSize. The first tail byte therefore sits at offset 106, the value a block at its
  // start needs.
  sink.zeros(kBlockHeaderSize - out.size());
  sink.bytes(tail);
  return out;
}

// ---- Section 3 ----------------------------------------------------------

Bytes encodeUrlTableHeader(const UrlTableHeaderFields& f, ByteOrder order) {
  Bytes out;
  ByteSink sink(out);
  sink.text("URSYSURDB");
  // An explicit orderByte changes this byte alone; the numbers after it still follow `order`.
  sink.u8(f.orderByte ? *f.orderByte : (order == ByteOrder::little ? 0 : 1));
  sink.u16(f.fixed10, order);
  sink.u16(f.fixed12, order);
  sink.u16(f.formatVersion, order);
  sink.u16(f.dataVersion, order);
  sink.zeros(16);
  // Written as given: encodeUrlTable puts its records right behind the 42-byte header whatever
  // dataOffset says.
  sink.u32(f.dataOffset, order);
  sink.u32(f.dataSize.value_or(0), order);
  return out;
}

Bytes encodeUrlTable(const UrlTableHeaderFields& fields, ByteOrder order,
                     std::span<const UrlRecord> records) {
  UrlTableHeaderFields f = fields;
  if (!f.dataSize) {
    // Multiplied in 64 bits so that an oversized table is caught instead of wrapping: 357913941
    // records give 4294967292 bytes and fit, one more throws.
    f.dataSize = checkedCount<uint32_t>(uint64_t(kUrlRecordSize) * records.size(), "data size");
  }
  Bytes out = encodeUrlTableHeader(f, order);
  out.reserve(out.size() + kUrlRecordSize * records.size());
  ByteSink sink(out);
  for (const UrlRecord& r : records) {
    sink.u32(r.number, order);
    sink.u64(r.key, order);
  }
  return out;
}

// ---- Sections 4 and 5 ---------------------------------------------------

Bytes encodeDigestList(const DigestListHeader& h, std::span<const uint8_t> digests) {
  Bytes out;
  out.reserve(kDigestListHeaderSize + digests.size());
  ByteSink sink(out);
  sink.u8(h.format);
  sink.le16(h.dataVersion);
  sink.u8(h.hashCount);
  sink.le32(h.filterBytes);
  sink.le32(h.digestSize);
  uint32_t count = 0;
  // A given count wins. Otherwise the division rounds down, so 18 bytes of 4-byte digests count as
  // 4 although all 18 are written, and a digestSize of 0 leaves the count at 0 instead of dividing
  // by it.
  if (h.digestCount) {
    count = *h.digestCount;
  } else if (h.digestSize != 0) {
    count = checkedCount<uint32_t>(digests.size() / h.digestSize, "digest count");
  }
  sink.le32(count);
  sink.bytes(digests);
  return out;
}

// ---- Section 6 ----------------------------------------------------------

Bytes encodeGroupFilterHeader(const GroupFilterHeaderFields& f) {
  Bytes out;
  ByteSink sink(out);
  sink.u8(f.format);
  sink.le16(f.dataVersion);
  sink.le32(f.reserved);
  sink.u8(f.digestSize);
  sink.u8(f.groupCount);
  sink.le32(f.sliceSize);
  // All eight slots of the three arrays are written whatever groupCount holds, which keeps the
  // header at 13 + 32 + 8 + 8 = 61 bytes.
  for (uint32_t s : f.groupSizes) sink.le32(s);
  for (uint8_t k : f.groupHashCounts) sink.u8(k);
  for (uint8_t t : f.groupTags) sink.u8(t);
  return out;
}

Bytes encodeGroupFilter(const GroupFilterHeaderFields& fields, std::span<const uint8_t> digests) {
  Bytes out = encodeGroupFilterHeader(fields);
  out.insert(out.end(), digests.begin(), digests.end());
  return out;
}

// ---- Section 7 ----------------------------------------------------------

bool isHashKeyedType(uint8_t type) {
  return type == URLDB_NODE_IS_HASH || (type >= URLDB_NODE_HAS_HASH_ON_POSITION &&
                                        type <= URLDB_NODE_PART_SUBSTRING);
}

size_t parameterByteCount(uint8_t type) {
  if (type == URLDB_NODE_PART_HAS_LENGTH) return 1;
  if (type >= URLDB_NODE_HAS_HASH_ON_POSITION && type <= URLDB_NODE_PART_SUBSTRING) return 3;
  return 0;
}

namespace {

// Shared by appendNodeRecord and nodeRecordSize, so both take the same view of whether parameters
// are present.
uint8_t hasParamsOf(const NodeRecord& node) {
  return node.hasParams ? *node.hasParams : (parameterByteCount(node.type) ? 1 : 0);
}

}  // namespace

// Writes the node's fixed part, then each entry with its child's whole record before the next
// entry, and the else record last. The recursive calls append to the same vector; `sink` stays
// usable because it refers to the vector and not to its storage.
void appendNodeRecord(const NodeRecord& node, Bytes& out) {
  ByteSink sink(out);
  sink.u8(node.type);
  sink.u8(node.part);
  const uint8_t hasParams = hasParamsOf(node);
  sink.u8(hasParams);
  if (hasParams == 1) {
    if (node.type == URLDB_NODE_PART_HAS_LENGTH) {
      // The cast keeps the bit pattern of a negative position, so -1 is stored as FF and the
      // decoders turn it back through int8_t.
      sink.u8(uint8_t(node.position));
    } else if (node.type == URLDB_NODE_HAS_HASH_ON_POSITION) {
      sink.u8(node.length);
      sink.u8(uint8_t(node.position));
      sink.u8(node.positionCount);
    } else if (parameterByteCount(node.type) == 3) {
      sink.u8(uint8_t(node.position));
      sink.u8(node.length);
      sink.u8(node.positionCount);
    }
  }
  sink.le32(node.entryCount ? *node.entryCount
                            : checkedCount<uint32_t>(node.entries.size(), "entry count"));
  const bool hashKeyed = isHashKeyedType(node.type);
  for (const EntryRecord& e : node.entries) {
    sink.le32(checkedCount<uint32_t>(e.ids.size(), "id count"));
    for (uint32_t id : e.ids) sink.le32(id);
    // The flag and the child are independent when leafFlag is set: the child's record is written
    // if there is a child, whatever the flag says. hasElse and the else node work the same way.
    sink.u8(e.leafFlag ? *e.leafFlag : (e.child ? 0 : 1));
    if (hashKeyed) {
      sink.le64(e.hash);
      sink.u8(e.lowercased);
    } else {
      sink.u8(e.keyByte);
    }
    if (e.child) appendNodeRecord(*e.child, out);
  }
  sink.u8(node.hasElse ? *node.hasElse : (node.elseNode ? 1 : 0));
  if (node.elseNode) appendNodeRecord(*node.elseNode, out);
}

Bytes encodeNodeRecord(const NodeRecord& node) {
  Bytes out;
  appendNodeRecord(node, out);
  return out;
}

size_t nodeRecordSize(const NodeRecord& node) {
  // The constants are type, part and hasParams (3), the entry count (4) and hasElse (1). A type 2
  // node with one leaf entry of two ids takes 8 + (4 + 8 + 1 + 9) = 30 bytes. A change to the
  // layout in appendNodeRecord has to be made here too.
  size_t n = 3 + (hasParamsOf(node) == 1 ? parameterByteCount(node.type) : 0) + 4 + 1;
  const size_t keySize = isHashKeyedType(node.type) ? 9 : 1;
  for (const EntryRecord& e : node.entries) {
    n += 4 + 4 * e.ids.size() + 1 + keySize;
    if (e.child) n += nodeRecordSize(*e.child);
  }
  if (node.elseNode) n += nodeRecordSize(*node.elseNode);
  return n;
}

Bytes encodeRuleDatabaseTables(const RuleDatabaseHeader& h, std::span<const uint64_t> keys,
                               std::span<const RuleRecordFields> records) {
  Bytes out;
  // 17 is the 9-byte magic plus four 16-bit fields; each key takes 8 bytes and each record 5.
  out.reserve(17 + 8 * keys.size() + 5 * records.size());
  ByteSink sink(out);
  sink.text("URSYSRLDB");
  sink.le16(h.formatVersion);
  sink.le16(h.dataVersion);
  sink.le16(h.keyCount ? *h.keyCount : checkedCount<uint16_t>(keys.size(), "key count"));
  sink.le16(h.recordCount ? *h.recordCount
                          : checkedCount<uint16_t>(records.size(), "record count"));
  for (uint64_t k : keys) sink.le64(k);
  for (const RuleRecordFields& r : records) {
    sink.le32(r.ruleId);
    sink.u8(r.tag);
  }
  return out;
}

Bytes encodeRuleDatabase(const RuleDatabaseHeader& header, std::span<const uint64_t> keys,
                         std::span<const RuleRecordFields> records,
                         std::span<const NodeRecord> roots, std::optional<uint8_t> rootCount) {
  Bytes out = encodeRuleDatabaseTables(header, keys, records);
  // This byte is written even when there are no records, and more than 255 roots throw unless
  // rootCount is given.
  out.push_back(rootCount ? *rootCount : checkedCount<uint8_t>(roots.size(), "root count"));
  for (const NodeRecord& root : roots) appendNodeRecord(root, out);
  return out;
}

}  // namespace urldb::dbtools
