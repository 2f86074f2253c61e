// Kind 2: the grouped Bloom filter bank built from section 6.
//
// Section 6 is a 61-byte little-endian header (format u8, any value;
// dataVersion u16; a reserved u32; digestSize u8; groupCount u8, at most 8;
// sliceSize u32; then eight u32 groupSizes, eight u8 groupHashCounts and
// eight u8 groupTags, of which only the first groupCount are used) and the
// digests of group 0, then group 1, and so on. Bytes after the last
// announced digest are ignored. Callers read the published
// GroupFilterRecord and its matrix in place with the cell rule of
// hashing/filter_positions.h.
#pragma once

#include <stdint.h>

#include "urldb/abi.h"
#include "views/database_view.h"

namespace urldb {

inline constexpr uint64_t kGroupFilterHeaderSize = 61;
inline constexpr uint32_t kMaxGroups = 8;

// The header values the build works from. Slots at and beyond groupCount
// are zero.
struct GroupFilterHeader {
  uint8_t format;
  uint16_t dataVersion;
  uint8_t digestSize;
  uint8_t groupCount;
  uint32_t sliceSize;
  uint32_t groupSizes[kMaxGroups];
  uint8_t groupHashCounts[kMaxGroups];
  uint8_t groupTags[kMaxGroups];
  uint64_t digestCount;    // sum of the used groupSizes
  uint64_t digestsOffset;  // where the first digest lies
};

// Reads and checks the header into *header (zeroed first): -1 for a null
// argument, a section shorter than 61 bytes or a groupCount above 8.
// Allocates nothing: digests are hashed straight from the section.
int32_t parseGroupFilterHeader(GroupFilterHeader* header, const uint8_t* bytes, uint64_t size);

// Zeroes *record, fills its fixed fields from the first groupCount entries
// and allocates the zeroed matrix of sliceCount * sliceSize bytes, where
// sliceCount is the largest used hash count. -1 for a groupCount of 0 or
// above 8, a matrix of 2^32 bytes or more (cell numbers are 32-bit), or no
// memory; then no matrix is held. An empty matrix still gets a one-byte
// block, so a published record always has a matrix.
int32_t initGroupFilterRecord(::GroupFilterRecord* record, uint32_t groupCount,
                              const uint8_t* groupTags, const uint8_t* groupHashCounts,
                              uint32_t sliceSize);

// Parses the header, fills *record and sets every digest's cells. -1 also
// for a section that ends before its last announced digest, digests of size
// 0, or a sliceSize of 0 with digests to place; on -1 no matrix remains and
// record->matrix is null.
int32_t buildGroupFilter(::GroupFilterRecord* record, const uint8_t* bytes, uint64_t size);

class GroupFilterView final : public DatabaseView {
 public:
  explicit GroupFilterView(ByteSource& source) : DatabaseView(source) {}

  bool loadParsed() override;
  void unloadParsed() override;
  bool loadRaw() override { return commonLoadRaw(); }
  void unloadRaw() override { commonUnloadRaw(); }

  ::GroupFilterRecord record{};
};

}  // namespace urldb
