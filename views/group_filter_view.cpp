/*
 * Turns a section of grouped digests into a bank of Bloom filters that share one byte matrix, with
 * one bit per group. The header is decoded first, its counts are checked against the section's
 * size, and only then is the zeroed matrix allocated and each group's digests hashed into it. The
 * view acquires the section, runs that build and publishes the record; it keeps the section
 * acquired and owns the matrix until unloading gives both back.
 */
#include "views/group_filter_view.h"

#include "host/host_services.h"
#include "host/memory_ops.h"
#include "views/digest_placement.h"

namespace urldb {

namespace {
constexpr uint64_t kSizesOffset = 13;
constexpr uint64_t kHashCountsOffset = 45;
constexpr uint64_t kTagsOffset = 53;
}  // namespace

int32_t parseGroupFilterHeader(GroupFilterHeader* header, const uint8_t* bytes, uint64_t size) {
  if (header == nullptr || bytes == nullptr || size < kGroupFilterHeaderSize) return -1;
  fillBytes(header, 0, sizeof *header);
  header->format = bytes[0];
  header->dataVersion = readLe16(bytes + 1);
  header->digestSize = bytes[7];
  header->groupCount = bytes[8];
  header->sliceSize = readLe32(bytes + 9);
  // Checked before the loop, since g indexes arrays of kMaxGroups slots. The reads need no size
  // test of their own: the last possible tag, at 53 + 7 = 60, is the last byte of the 61-byte
  // header.
  if (header->groupCount > kMaxGroups) return -1;
  for (uint32_t g = 0; g < header->groupCount; ++g) {
    header->groupSizes[g] = readLe32(bytes + kSizesOffset + 4 * g);
    header->groupHashCounts[g] = bytes[kHashCountsOffset + g];
    header->groupTags[g] = bytes[kTagsOffset + g];
    header->digestCount += header->groupSizes[g];
  }
  header->digestsOffset = kGroupFilterHeaderSize;
  return 0;
}

int32_t initGroupFilterRecord(::GroupFilterRecord* record, uint32_t groupCount,
                              const uint8_t* groupTags, const uint8_t* groupHashCounts,
                              uint32_t sliceSize) {
  if (record == nullptr || groupCount > kMaxGroups) return -1;
  fillBytes(record, 0, sizeof *record);
  if (groupCount == 0) return -1;
  uint32_t sliceCount = 0;
  for (uint32_t g = 0; g < groupCount; ++g) {
    // The groups share the slices, so the largest hash count decides how many there are: counts of
    // 3 and 5 give 5 slices, of which the first group needs only three.
    if (groupHashCounts[g] > sliceCount) sliceCount = groupHashCounts[g];
  }
  const uint64_t matrixBytes = uint64_t(sliceCount) * sliceSize;
  if (matrixBytes > UINT32_MAX) return -1;
  void* matrix = host::allocateZeroed(matrixBytes == 0 ? 1 : matrixBytes);
  if (matrix == nullptr) return -1;

  for (uint32_t g = 0; g < groupCount; ++g) record->groupHashCounts[g] = groupHashCounts[g];
  // Copies all eight tags, so groupTags must have kMaxGroups readable bytes even when groupCount
  // is smaller.
  copyBytes(record->groupTags, groupTags, kMaxGroups);
  record->groupCount = uint8_t(groupCount);
  record->sliceCount = sliceCount;
  record->sliceSize = sliceSize;
  record->matrix = static_cast<const uint8_t*>(matrix);
  record->format = 2;
  return 0;
}

int32_t buildGroupFilter(::GroupFilterRecord* record, const uint8_t* bytes, uint64_t size) {
  if (record == nullptr) return -1;
  GroupFilterHeader header;
  if (parseGroupFilterHeader(&header, bytes, size) != 0) return -1;
  // Refused before the matrix exists: a list that runs past the section,
  // digests that cannot be read, and cells that would divide by zero.
  if (header.digestCount != 0 && (header.digestSize == 0 || header.sliceSize == 0)) return -1;
  // Neither side can wrap: at most 8 * (2^32 - 1) digests of at most 255 bytes stay far below
  // 2^64, and a parsed header means size is at least digestsOffset.
  if (header.digestCount * header.digestSize > size - header.digestsOffset) return -1;
  if (initGroupFilterRecord(record, header.groupCount, header.groupTags, header.groupHashCounts,
                            header.sliceSize) != 0) {
    return -1;
  }
  record->dataVersion = header.dataVersion;
  if (header.digestCount == 0) return 0;

  uint8_t* const matrix = const_cast<uint8_t*>(record->matrix);
  const uint8_t* digest = bytes + header.digestsOffset;
  for (uint32_t g = 0; g < header.groupCount; ++g) {
    // Group 0 takes bit 0x80 and group 7 bit 0x01, so groups can share a matrix byte without
    // disturbing each other.
    setGroupCells(matrix, header.sliceSize, header.groupHashCounts[g], uint8_t(0x80u >> g), digest,
                  header.digestSize, header.groupSizes[g]);
    digest += uint64_t(header.groupSizes[g]) * header.digestSize;
  }
  return 0;
}

bool GroupFilterView::loadParsed() {
  uint64_t size = 0;
  const uint8_t* bytes = source->acquire(&size);
  if (bytes == nullptr) return false;
  GroupFilterHeader header;
  if (parseGroupFilterHeader(&header, bytes, size) != 0 ||
      buildGroupFilter(&record, bytes, size) != 0) {
    source->release();
    return false;
  }
  publishParsed(&record, 1, header.dataVersion);
  return true;
}

void GroupFilterView::unloadParsed() {
  clearPublished();
  host::release(const_cast<uint8_t*>(record.matrix));
  record.matrix = nullptr;
  source->release();
}

}  // namespace urldb
