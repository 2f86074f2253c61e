// Reading a published signature table (kind 0) in place.
//
// The table holds entryCount entries of two little-endian u32, a key and the
// offset of an item within the payload, sorted by key and then by offset;
// keys repeat. An item begins with a little-endian u32 number. Every read is
// bounded by the record: an offset at or past payloadSize names no bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "urldb/abi.h"

namespace urldb::client {

struct SignatureEntry {
  uint32_t key = 0;
  uint32_t offset = 0;  // of the entry's item within the payload
  bool operator==(const SignatureEntry&) const = default;
};

// Entry `index` (below record.entryCount).
SignatureEntry signatureEntryAt(const SignatureTableRecord& record, uint32_t index);

// The index range [first, last) of the entries whose key is `key`, found by
// binary search; first == last when there are none.
struct EntryRange {
  uint32_t first = 0;
  uint32_t last = 0;
};
EntryRange signatureRangeOf(const SignatureTableRecord& record, uint32_t key);

// All entries of `key`, in table order.
std::vector<SignatureEntry> signatureEntriesOf(const SignatureTableRecord& record, uint32_t key);

// `length` payload bytes from `offset`, or nothing when they do not all lie
// inside the payload.
std::optional<std::span<const uint8_t>> signatureItemBytes(const SignatureTableRecord& record,
                                                           uint32_t offset, uint32_t length);

// The payload from `offset` to its end (an item and whatever follows it), or
// nothing when offset is not inside the payload.
std::optional<std::span<const uint8_t>> signatureItemRest(const SignatureTableRecord& record,
                                                          uint32_t offset);

// The u32 number the item at `offset` begins with, when its four bytes fit.
std::optional<uint32_t> signatureItemNumber(const SignatureTableRecord& record, uint32_t offset);

}  // namespace urldb::client
