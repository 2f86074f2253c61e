/*
 * Decodes rule tree records and compares trees, reporting bad input through empty results instead
 * of exceptions. ruleSectionLayout tells where the roots start and how many there are;
 * decodeNodeRecord, called once per root from that offset, carries the cursor from one root to the
 * next. The trees it returns own their nested nodes, and the counting functions walk them
 * recursively through children and else nodes.
 */
#include "dbtools/rule_record_reader.h"

#include "urldb/abi.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace urldb::dbtools {

namespace {

class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, size_t& cursor) : bytes_(bytes), at_(cursor) {}
  bool u8(uint8_t& v) {
    if (at_ >= bytes_.size()) return false;
    v = bytes_[at_++];
    return true;
  }
  bool u32(uint32_t& v) {
    if (at_ > bytes_.size() || bytes_.size() - at_ < 4) return false;
    v = uint32_t(bytes_[at_]) | uint32_t(bytes_[at_ + 1]) << 8 | uint32_t(bytes_[at_ + 2]) << 16 |
        uint32_t(bytes_[at_ + 3]) << 24;
    at_ += 4;
    return true;
  }
  // The low half comes first. If only that half is present the position has already moved 4 bytes,
  // which does not reach the caller because decodeNodeRecord drops the position on failure.
  bool u64(uint64_t& v) {
    uint32_t lo = 0, hi = 0;
    if (!u32(lo) || !u32(hi)) return false;
    v = uint64_t(hi) << 32 | lo;
    return true;
  }
  bool skip(size_t n) {
    if (at_ > bytes_.size() || bytes_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  size_t& at() { return at_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t& at_;
};

// Levels start at 1 for a root, and else links deepen the nesting just as children do, so a chain
// of 257 else-linked nodes is refused.
bool decode(Reader& r, NodeRecord& n, uint32_t level) {
  if (level > kMaxRecordNesting) return false;
  uint8_t hasParams = 0;
  if (!r.u8(n.type) || !r.u8(n.part) || !r.u8(hasParams)) return false;
  if (n.type == 0 || n.type > 8) return false;
  n.hasParams = hasParams;
  if (hasParams == 1 && n.type >= 4) {
    uint8_t a = 0, b = 0, c = 0;
    if (!r.u8(a)) return false;
    if (n.type == 4) {
      n.position = int8_t(a);
    } else {
      if (!r.u8(b) || !r.u8(c)) return false;
      // The same three bytes mean different things by type: 04 FE 01 is length 4, position -2,
      // count 1 for type 5, but position 4, length 254, count 1 for types 6 to 8.
      if (n.type == 5) {
        n.length = a;
        n.position = int8_t(b);
      } else {
        n.position = int8_t(a);
        n.length = b;
      }
      n.positionCount = c;
    }
  }
  uint32_t count = 0;
  if (!r.u32(count)) return false;
  const bool hashed = isHashKeyedType(n.type);
  for (uint32_t i = 0; i < count; ++i) {
    EntryRecord e;
    uint32_t ids = 0;
    if (!r.u32(ids)) return false;
    // Nothing is reserved from the stored count, so a false count costs no more memory than the
    // ids really present before the bytes run out.
    for (uint32_t j = 0; j < ids; ++j) {
      uint32_t id = 0;
      if (!r.u32(id)) return false;
      e.ids.push_back(id);
    }
    uint8_t leaf = 0;
    if (!r.u8(leaf)) return false;
    e.leafFlag = leaf;
    if (hashed) {
      if (!r.u64(e.hash) || !r.u8(e.lowercased)) return false;
    } else if (!r.u8(e.keyByte)) {
      return false;
    }
    if (leaf == 0) {
      NodeRecord child;
      if (!decode(r, child, level + 1)) return false;
      e.child = std::move(child);
    }
    n.entries.push_back(std::move(e));
  }
  uint8_t hasElse = 0;
  if (!r.u8(hasElse)) return false;
  n.hasElse = hasElse;
  if (hasElse == 1) {
    NodeRecord other;
    if (!decode(r, other, level + 1)) return false;
    n.elseNode = std::move(other);
  }
  return true;
}

// The key an entry is filed under, as the module files it.
std::pair<uint64_t, uint8_t> keyOf(const NodeRecord& n, const EntryRecord& e) {
  // The lowercased byte is part of the key: equal hashes with different bytes are two separate
  // entries.
  if (isHashKeyedType(n.type)) return {e.hash, e.lowercased};
  // All non-zero key bytes fold into one key, so entries with bytes 1 and 7 count as duplicates.
  if (n.type == URLDB_NODE_EXISTS) return {e.keyByte != 0 ? 1 : 0, 0};
  return {e.keyByte, 0};
}

}  // namespace

std::optional<NodeRecord> decodeNodeRecord(std::span<const uint8_t> bytes, size_t& cursor) {
  // Works on a copy, so the caller's cursor moves only when the whole record has been decoded.
  size_t at = cursor;
  Reader r(bytes, at);
  NodeRecord n;
  if (!decode(r, n, 1)) return std::nullopt;
  cursor = at;
  return n;
}

std::optional<RuleSectionLayout> ruleSectionLayout(std::span<const uint8_t> s) {
  static constexpr char kMagic[] = "URSYSRLDB";
  if (s.size() < 17 || !std::equal(kMagic, kMagic + 9, s.begin())) return std::nullopt;
  const uint64_t keys = s[13] | s[14] << 8;
  const uint64_t records = s[15] | s[16] << 8;
  // With 2 keys and 3 records this is 17 + 16 + 15 = 48, the place of the rootCount byte, and the
  // roots begin at 49.
  const uint64_t offset = 17 + 8 * keys + 5 * records;
  if (records == 0) return RuleSectionLayout{offset, 0};
  if (s.size() < offset + 1) return std::nullopt;
  return RuleSectionLayout{offset + 1, s[offset]};
}

TreeCounts countTree(const NodeRecord& root) {
  TreeCounts c{1, root.entries.size()};
  for (const EntryRecord& e : root.entries) {
    if (e.child) {
      const TreeCounts sub = countTree(*e.child);
      c.nodes += sub.nodes;
      c.entries += sub.entries;
    }
  }
  if (root.elseNode) {
    const TreeCounts sub = countTree(*root.elseNode);
    c.nodes += sub.nodes;
    c.entries += sub.entries;
  }
  return c;
}

// Compares the stored key order, less repeats, with the written one, then descends into the pairs.
// Stored keys 5, 3, 5, 9 reduce to 5, 3, 9; written as 3, 5, 9 they add 1 for this node, however
// many entries moved.
uint64_t countReorderedNodes(const NodeRecord& stored, const NodeRecord& written) {
  std::vector<std::pair<uint64_t, uint8_t>> a, b;
  std::map<std::pair<uint64_t, uint8_t>, const EntryRecord*> firstStored, inWritten;
  for (const EntryRecord& e : stored.entries) {
    // emplace refuses a key already seen, so the first entry of a repeated key wins and only its
    // child is compared further down.
    if (firstStored.emplace(keyOf(stored, e), &e).second) a.push_back(keyOf(stored, e));
  }
  for (const EntryRecord& e : written.entries) {
    b.push_back(keyOf(written, e));
    inWritten.emplace(keyOf(written, e), &e);
  }
  uint64_t count = a != b ? 1 : 0;
  for (const auto& [key, e] : firstStored) {
    // A child without a counterpart under the same key is passed over and adds nothing.
    auto it = inWritten.find(key);
    if (e->child && it != inWritten.end() && it->second->child)
      count += countReorderedNodes(*e->child, *it->second->child);
  }
  if (stored.elseNode && written.elseNode) count += countReorderedNodes(*stored.elseNode, *written.elseNode);
  return count;
}

}  // namespace urldb::dbtools
