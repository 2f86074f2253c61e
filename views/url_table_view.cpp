/*
 * Validates the URL table header and records where its data region begins and ends. Multi-byte
 * numbers go through one pair of readers that follow the byte order named in byte 9, so that byte
 * is decoded before any number is read. The record's flags carry the loaded state: parsing sets it
 * only after the last check, and unloading clears it and the pointers before the section is
 * released.
 */
#include "views/url_table_view.h"

#include "host/memory_ops.h"

namespace urldb {
namespace {

constexpr uint64_t kHeaderSize = 42;
constexpr char kMagic[9] = {'U', 'R', 'S', 'Y', 'S', 'U', 'R', 'D', 'B'};
constexpr uint8_t kHeldBits = 0x03;  // bit 0: loaded; bit 1: never set, but refused all the same

bool bigEndian(const ::UrlTableRecord& record) { return record.byteOrder == URLDB_BYTE_ORDER_BIG; }
uint16_t read16(const uint8_t* p, bool big) { return big ? readBe16(p) : readLe16(p); }
uint32_t read32(const uint8_t* p, bool big) { return big ? readBe32(p) : readLe32(p); }

void empty(::UrlTableRecord& record) {
  record.byteOrder = URLDB_BYTE_ORDER_LITTLE;
  record.flags &= static_cast<uint8_t>(~kHeldBits);
  record.header = nullptr;
  record.dataBegin = nullptr;
  record.dataEnd = nullptr;
}

}  // namespace

int32_t parseUrlTableHeader(::UrlTableRecord* record, const uint8_t* bytes, uint64_t length) {
  if (record == nullptr || bytes == nullptr || length == 0) return kUrlTableNoBytes;
  if ((record->flags & kHeldBits) != 0) return kUrlTableAlreadyLoaded;
  // Stored before the remaining checks, so base and size describe the section even when its header
  // is then refused.
  record->base = bytes;
  record->size = length;
  record->flags &= static_cast<uint8_t>(~kHeldBits);
  if (length < kHeaderSize) return kUrlTableShort;

  record->header = bytes;
  if (!equalBytes(bytes, kMagic, sizeof kMagic)) return kUrlTableBadMagic;
  bool big = false;
  switch (bytes[9]) {
    case 0: record->byteOrder = URLDB_BYTE_ORDER_LITTLE; break;
    case 1: record->byteOrder = URLDB_BYTE_ORDER_BIG; big = true; break;
    default: return kUrlTableBadByteOrder;
  }
  if (read16(bytes + 10, big) != 0 || read16(bytes + 12, big) != 1) return kUrlTableBadFixedWords;

  const uint64_t dataOffset = read32(bytes + 34, big);
  const uint64_t dataSize = read32(bytes + 38, big);
  // Offsets count from the section's first byte. With a length of 100, offset 42 and size 58 end
  // exactly at 100 and pass, while size 59 is refused; offset 100 with size 0 gives an empty
  // region.
  if (dataOffset > length) return kUrlTableOffsetOutside;
  if (dataOffset + dataSize > length) return kUrlTableRegionOutside;  // no overflow in 64 bits

  record->flags |= URLDB_URL_TABLE_FLAG_LOADED;
  record->dataBegin = bytes + dataOffset;
  record->dataEnd = record->dataBegin + dataSize;
  return 0;
}

uint16_t urlTableFormatVersion(const ::UrlTableRecord& record) {
  return read16(record.header + 14, bigEndian(record));
}

uint16_t urlTableDataVersion(const ::UrlTableRecord& record) {
  return read16(record.header + 16, bigEndian(record));
}

bool UrlTableView::loadParsed() {
  uint64_t length = 0;
  const uint8_t* bytes = source->acquire(&length);
  if (bytes == nullptr) return false;
  // Cleared first because parseUrlTableHeader refuses a record whose held bits are set.
  record.flags = 0;
  empty(record);
  record.base = nullptr;
  record.size = 0;
  if (parseUrlTableHeader(&record, bytes, length) != 0) {
    source->release();
    return false;
  }
  publishParsed(&record, urlTableFormatVersion(record), urlTableDataVersion(record));
  return true;
}

void UrlTableView::unloadParsed() {
  clearPublished();
  if ((record.flags & kHeldBits) != 0) empty(record);
  source->release();
}

}  // namespace urldb
