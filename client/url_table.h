// Reading a published URL table (kind 4) in place.
//
// The data region holds 12-byte records, a u32 number followed by a u64 key,
// both in the record's byteOrder, sorted by key in strictly ascending order.
// A trailing part shorter than a record is ignored.
#pragma once

#include <cstdint>
#include <optional>

#include "urldb/abi.h"

namespace urldb::client {

inline constexpr uint64_t kUrlRecordSize = 12;

struct UrlEntry {
  uint32_t number = 0;
  uint64_t key = 0;
  bool operator==(const UrlEntry&) const = default;
};

// Whole records in the region; 0 for a record that holds no section.
uint64_t urlRecordCount(const UrlTableRecord& record);

// Record `index` (below urlRecordCount).
UrlEntry urlRecordAt(const UrlTableRecord& record, uint64_t index);

// The number of `key`, found by binary search; nothing when absent.
std::optional<uint32_t> urlNumberOf(const UrlTableRecord& record, uint64_t key);

}  // namespace urldb::client
