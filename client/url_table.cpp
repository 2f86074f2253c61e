/*
 * Reads fixed-size records straight out of a table's data region and binary-searches them by key.
 * The record count bounds the search, and a table not flagged as loaded counts as empty, so a
 * lookup in it ends before the data pointer is used.
 */
#include "client/url_table.h"

#include "client/byte_reads.h"

namespace urldb::client {
namespace {

bool bigEndian(const UrlTableRecord& record) { return record.byteOrder == URLDB_BYTE_ORDER_BIG; }

uint64_t keyAt(const uint8_t* p, bool big) { return big ? readBe64(p + 4) : readLe64(p + 4); }

}  // namespace

uint64_t urlRecordCount(const UrlTableRecord& record) {
  if ((record.flags & URLDB_URL_TABLE_FLAG_LOADED) == 0 || record.dataBegin == nullptr) return 0;
  return uint64_t(record.dataEnd - record.dataBegin) / kUrlRecordSize;
}

UrlEntry urlRecordAt(const UrlTableRecord& record, uint64_t index) {
  const uint8_t* p = record.dataBegin + index * kUrlRecordSize;
  const bool big = bigEndian(record);
  return {big ? readBe32(p) : readLe32(p), keyAt(p, big)};
}

std::optional<uint32_t> urlNumberOf(const UrlTableRecord& record, uint64_t key) {
  const bool big = bigEndian(record);
  uint64_t lo = 0, hi = urlRecordCount(record);
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const uint64_t k = keyAt(record.dataBegin + mid * kUrlRecordSize, big);
    if (k == key) return urlRecordAt(record, mid).number;
    // The key, if present, stays within [lo, hi), and both branches drop mid.
    if (k < key) lo = mid + 1; else hi = mid;
  }
  return {};
}

}  // namespace urldb::client
