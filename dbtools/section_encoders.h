// Encoders for every database section format, from the writing side.
//
// Each encoder turns plain field values into the exact bytes a loader reads.
// They check nothing about meaning (a test may well want a header with a bad
// version or a digest count that does not match its digests); they refuse
// only values that cannot be written at all, such as a count that does not
// fit its field, by throwing std::length_error. Fields that a test may want
// to get wrong (reserved words, fixed words, counts) are plain members with
// the value a well-formed section carries as their default.
//
// Sections 4 to 7 are little-endian; section 1 has a big-endian header and a
// little-endian body; sections 2 and 3 are written in the byte order asked.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace urldb::dbtools {

using Bytes = std::vector<uint8_t>;

enum class ByteOrder { little, big };

// Appends fixed-width numbers to a byte vector.
class ByteSink {
 public:
  explicit ByteSink(Bytes& out) : out_(out) {}
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v, ByteOrder order) { put(v, 2, order); }
  void u32(uint32_t v, ByteOrder order) { put(v, 4, order); }
  void u64(uint64_t v, ByteOrder order) { put(v, 8, order); }
  void le16(uint16_t v) { put(v, 2, ByteOrder::little); }
  void le32(uint32_t v) { put(v, 4, ByteOrder::little); }
  void le64(uint64_t v) { put(v, 8, ByteOrder::little); }
  void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void text(const char* s);  // the characters of s, without its terminator
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }

 private:
  void put(uint64_t v, int width, ByteOrder order);
  Bytes& out_;
};

// ---- Section 1: signature table ("RULDBBSIG") -----------------------------

struct SignatureHeader {
  uint8_t reservedByte = 0;  // byte 9
  uint32_t reserved10 = 0;
  uint32_t reserved14 = 0;
  uint16_t headerVersion = 3;
  uint16_t formatVersion = 4;
  uint32_t dataVersion = 0;
  uint64_t stamp = 0;
};

struct SignatureEntry {
  uint32_t key = 0;
  uint32_t offset = 0;  // of an item within the payload area
};

// The 34-byte big-endian header.
Bytes encodeSignatureHeader(const SignatureHeader& header);
// Header, then the little-endian body: entryCount (entries.size() unless
// given), the entries and the payload. With no entries and no payload this
// is the empty form (a 4-byte body).
Bytes encodeSignatureTable(const SignatureHeader& header, std::span<const SignatureEntry> entries,
                           std::span<const uint8_t> payload,
                           std::optional<uint32_t> entryCount = std::nullopt);

// ---- Section 2: block header ("#URSYSBIN") --------------------------------

struct BlockSpan {
  uint64_t offset = 0;  // from the start of the section; 0 means no block
  uint64_t length = 0;
};

struct BlockHeaderFields {
  uint16_t byteOrderMark = 1234;  // written in the section's byte order
  uint16_t word11 = 0;
  uint16_t word13 = 1;
  uint16_t formatVersion = 1;
  uint16_t dataVersion = 0;
  std::array<BlockSpan, 5> blocks{};
};

inline constexpr size_t kBlockHeaderSize = 106;  // 99 bytes of fields, 7 not read

// The 106-byte header in the given byte order, then `tail` (the blocks'
// bytes, which follow the header).
Bytes encodeBlockHeaderSection(const BlockHeaderFields& fields, ByteOrder order,
                               std::span<const uint8_t> tail = {});

// ---- Section 3: URL table ("URSYSURDB") -----------------------------------

struct UrlTableHeaderFields {
  std::optional<uint8_t> orderByte;  // byte 9; by default 0 or 1 from the byte order
  uint16_t fixed10 = 0;
  uint16_t fixed12 = 1;
  uint16_t formatVersion = 1;
  uint16_t dataVersion = 0;
  uint32_t dataOffset = 42;
  std::optional<uint32_t> dataSize;  // by default what follows the header
};

struct UrlRecord {
  uint32_t number = 0;
  uint64_t key = 0;
};

inline constexpr size_t kUrlTableHeaderSize = 42;
inline constexpr size_t kUrlRecordSize = 12;

// The 42-byte header; dataSize defaults to 0 here.
Bytes encodeUrlTableHeader(const UrlTableHeaderFields& fields, ByteOrder order);
// The header, then the 12-byte records (number, key) in the same byte order;
// dataSize defaults to 12 × records.size().
Bytes encodeUrlTable(const UrlTableHeaderFields& fields, ByteOrder order,
                     std::span<const UrlRecord> records);

// ---- Sections 4 and 5: digest lists ----------------------------------------

struct DigestListHeader {
  uint8_t format = 2;
  uint16_t dataVersion = 0;
  uint8_t hashCount = 10;
  uint32_t filterBytes = 0;
  uint32_t digestSize = 4;
  std::optional<uint32_t> digestCount;  // by default digests.size() / digestSize
};

inline constexpr size_t kDigestListHeaderSize = 16;

// The 16-byte header, then the digests back to back.
Bytes encodeDigestList(const DigestListHeader& header, std::span<const uint8_t> digests);

// ---- Section 6: grouped filter ---------------------------------------------

struct GroupFilterHeaderFields {
  uint8_t format = 2;
  uint16_t dataVersion = 0;
  uint32_t reserved = 0;
  uint8_t digestSize = 4;
  uint8_t groupCount = 0;
  uint32_t sliceSize = 0;
  std::array<uint32_t, 8> groupSizes{};
  std::array<uint8_t, 8> groupHashCounts{};
  std::array<uint8_t, 8> groupTags{};
};

inline constexpr size_t kGroupFilterHeaderSize = 61;

Bytes encodeGroupFilterHeader(const GroupFilterHeaderFields& fields);
// The 61-byte header, then the digests of every group, group after group.
Bytes encodeGroupFilter(const GroupFilterHeaderFields& fields, std::span<const uint8_t> digests);

// ---- Section 7: rule database ("URSYSRLDB") --------------------------------

// A value-semantic owning pointer: copying copies the pointee. Lets the
// recursive node type below be built with aggregate initialisers.
template <class T>
class Box {
 public:
  Box() = default;
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  explicit operator bool() const { return bool(p_); }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  T* get() const { return p_.get(); }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<T> p_;
};

struct NodeRecord;

// One entry record. Which key fields are written depends on the node's
// family: hash and lowercased for the hash-keyed types (2, 5 to 8), keyByte
// for Exists and the count-keyed types (1, 3, 4).
struct EntryRecord {
  std::vector<uint32_t> ids;
  uint64_t hash = 0;
  uint8_t lowercased = 0;
  uint8_t keyByte = 0;
  Box<NodeRecord> child;                 // none: a leaf entry (leafFlag 1)
  std::optional<uint8_t> leafFlag;       // by default 0 with a child, 1 without
};

// One node record with its nested child and else records.
struct NodeRecord {
  uint8_t type = 0;  // 1 to 8, URLDB_NODE_*
  uint8_t part = 0;  // 1 to 5, URLDB_PART_*
  int8_t position = 0;
  uint8_t length = 0;
  uint8_t positionCount = 0;
  std::optional<uint8_t> hasParams;     // by default 1 for types 4 to 8, else 0
  std::vector<EntryRecord> entries;     // written in this order
  std::optional<uint32_t> entryCount;   // by default entries.size()
  Box<NodeRecord> elseNode;
  std::optional<uint8_t> hasElse;       // by default 1 with an else node, else 0
};

// True for the types whose entries carry a 9-byte hash key.
bool isHashKeyedType(uint8_t type);
// Number of parameter bytes type `type` reads (0, 1 or 3).
size_t parameterByteCount(uint8_t type);

// Appends the record of `node`, depth first with its subtrees.
void appendNodeRecord(const NodeRecord& node, Bytes& out);
Bytes encodeNodeRecord(const NodeRecord& node);
// Bytes of the record `appendNodeRecord` would write, without writing it.
size_t nodeRecordSize(const NodeRecord& node);

struct RuleRecordFields {
  uint32_t ruleId = 0;
  uint8_t tag = 0;
};

struct RuleDatabaseHeader {
  uint16_t formatVersion = 2;
  uint16_t dataVersion = 0;
  std::optional<uint16_t> keyCount;     // by default keys.size()
  std::optional<uint16_t> recordCount;  // by default records.size()
};

// Magic, header, key table and record table: everything before rootCount.
Bytes encodeRuleDatabaseTables(const RuleDatabaseHeader& header, std::span<const uint64_t> keys,
                               std::span<const RuleRecordFields> records);
// The whole section: tables, rootCount (roots.size() unless given), then
// every root's record back to back.
Bytes encodeRuleDatabase(const RuleDatabaseHeader& header, std::span<const uint64_t> keys,
                         std::span<const RuleRecordFields> records,
                         std::span<const NodeRecord> roots,
                         std::optional<uint8_t> rootCount = std::nullopt);

}  // namespace urldb::dbtools
