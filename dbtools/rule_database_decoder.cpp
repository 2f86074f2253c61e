/*
 * Parses the bytes of a rule database into records, going strictly forward through one cursor that
 * all the reads share. The header and the two tables come first, then each root is read by a
 * recursive descent in which a nested record lies directly inside its parent's bytes. The first
 * value that does not fit ends the decode with a DecodeError, so a caller gets a complete result
 * or an exception. Bytes after the last root are neither read nor reported.
 */
#include "dbtools/rule_database_decoder.h"

#include <cstring>
#include <string>

namespace urldb::dbtools {

namespace {

// Borrows the caller's cursor, so each successful read moves it at once; a DecodeError can leave
// it partway through a record.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, size_t& cursor) : bytes_(bytes), cursor_(cursor) {}

  uint64_t le(int width, const char* what) {
    // The cursor is tested first because the subtraction is unsigned and would wrap if the cursor
    // were already past the end.
    if (cursor_ > bytes_.size() || bytes_.size() - cursor_ < size_t(width)) {
      throw DecodeError(std::string("section ends inside ") + what + " at byte " +
                        std::to_string(cursor_));
    }
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint64_t(bytes_[cursor_ + size_t(i)]) << (8 * i);
    cursor_ += size_t(width);
    return v;
  }
  uint8_t u8(const char* what) { return uint8_t(le(1, what)); }
  size_t cursor() const { return cursor_; }

  NodeRecord node(int depthLeft) {
    if (depthLeft <= 0) {
      throw DecodeError("node records nested too deep at byte " + std::to_string(cursor_));
    }
    // Kept so that a bad type is reported at its own byte, not at the one after it.
    const size_t start = cursor_;
    NodeRecord n;
    n.type = u8("a node type");
    if (n.type < 1 || n.type > 8) {
      throw DecodeError("node type " + std::to_string(n.type) + " at byte " +
                        std::to_string(start));
    }
    n.part = u8("a node part");
    n.hasParams = u8("a node's hasParams");
    // Only the value 1 brings parameters, and types 1 to 3 read none even then. Type 5 stores its
    // length before its position, types 6 to 8 the other way round.
    if (*n.hasParams == 1) {
      if (n.type == 4) {
        n.position = int8_t(u8("a parameter"));
      } else if (n.type == 5) {
        n.length = u8("a parameter");
        n.position = int8_t(u8("a parameter"));
        n.positionCount = u8("a parameter");
      } else if (n.type >= 6) {
        n.position = int8_t(u8("a parameter"));
        n.length = u8("a parameter");
        n.positionCount = u8("a parameter");
      }
    }
    const uint32_t count = uint32_t(le(4, "an entry count"));
    const bool hashKeyed = isHashKeyedType(n.type);
    for (uint32_t i = 0; i < count; ++i) {
      EntryRecord e;
      const uint32_t ids = uint32_t(le(4, "an id count"));
      // Checked before the reserve, so a corrupt count cannot ask for a huge allocation: with 10
      // bytes left, at most 2 ids are accepted.
      if (ids > (bytes_.size() - cursor_) / 4) {
        throw DecodeError("id count " + std::to_string(ids) + " runs past the section at byte " +
                          std::to_string(cursor_ - 4));
      }
      e.ids.reserve(ids);
      for (uint32_t k = 0; k < ids; ++k) e.ids.push_back(uint32_t(le(4, "a rule id")));
      e.leafFlag = u8("a leaf flag");
      if (hashKeyed) {
        e.hash = le(8, "a hash key");
        e.lowercased = u8("a hash key");
      } else {
        e.keyByte = u8("a key");
      }
      if (*e.leafFlag == 0) e.child = node(depthLeft - 1);
      n.entries.push_back(std::move(e));
    }
    n.hasElse = u8("a node's hasElse");
    if (*n.hasElse == 1) n.elseNode = node(depthLeft - 1);
    return n;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t& cursor_;
};

}  // namespace

NodeRecord decodeNodeRecord(std::span<const uint8_t> bytes, size_t& cursor, int maxDepth) {
  Reader r(bytes, cursor);
  return r.node(maxDepth);
}

DecodedRuleDatabase decodeRuleDatabase(std::span<const uint8_t> bytes) {
  DecodedRuleDatabase db;
  if (bytes.size() < 9 || std::memcmp(bytes.data(), "URSYSRLDB", 9) != 0) {
    throw DecodeError("section does not begin with \"URSYSRLDB\"");
  }
  size_t cursor = 9;
  Reader r(bytes, cursor);
  db.formatVersion = uint16_t(r.le(2, "the header"));
  db.dataVersion = uint16_t(r.le(2, "the header"));
  db.keyCount = uint16_t(r.le(2, "the header"));
  db.recordCount = uint16_t(r.le(2, "the header"));
  for (uint32_t i = 0; i < db.keyCount; ++i) db.keys.push_back(r.le(8, "the key table"));
  for (uint32_t i = 0; i < db.recordCount; ++i) {
    RuleRecordFields rec;
    rec.ruleId = uint32_t(r.le(4, "the record table"));
    rec.tag = r.u8("the record table");
    db.records.push_back(rec);
  }
  // Without records the module reads nothing further, and neither do we.
  if (db.recordCount == 0) {
    // Both offsets stop after the tables, so the rootCount byte that encodeRuleDatabase writes
    // there stays unread: an empty database is 18 bytes long but ends at 17 here.
    db.rootsBegin = db.end = cursor;
    return db;
  }
  db.rootCount = r.u8("the root count");
  db.rootsBegin = cursor;
  for (uint32_t i = 0; i < db.rootCount; ++i) db.roots.push_back(r.node(256));
  db.end = cursor;
  return db;
}

}  // namespace urldb::dbtools
