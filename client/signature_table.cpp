/*
 * Looks up keys in a sorted entry table and reads the payload items the entries point at. A lookup
 * yields an index range, the range yields entries, and an entry's offset goes to the item readers,
 * which check it against the payload size.
 */
#include "client/signature_table.h"

#include "client/byte_reads.h"

namespace urldb::client {

SignatureEntry signatureEntryAt(const SignatureTableRecord& record, uint32_t index) {
  // The 64-bit product keeps large indices from wrapping: index 0x20000000 times 8 would be 0 in
  // 32 bits.
  const uint8_t* p = record.entryTable + uint64_t{8} * index;
  return {readLe32(p), readLe32(p + 4)};
}

EntryRange signatureRangeOf(const SignatureTableRecord& record, uint32_t key) {
  if (record.entryTable == nullptr) return {};
  auto keyAt = [&](uint32_t i) { return readLe32(record.entryTable + uint64_t{8} * i); };
  // First entry whose key is not below `key`, then first whose key is above it.
  uint32_t lo = 0, hi = record.entryCount;
  // For keys 3, 5, 5, 9 and key 5 this search ends at 1 and the next at 3, giving [1, 3). Key 6
  // ends both at 3, an empty range.
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (keyAt(mid) < key) lo = mid + 1; else hi = mid;
  }
  const uint32_t first = lo;
  hi = record.entryCount;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (keyAt(mid) <= key) lo = mid + 1; else hi = mid;
  }
  return {first, lo};
}

std::vector<SignatureEntry> signatureEntriesOf(const SignatureTableRecord& record, uint32_t key) {
  const EntryRange range = signatureRangeOf(record, key);
  std::vector<SignatureEntry> out;
  out.reserve(range.last - range.first);
  for (uint32_t i = range.first; i < range.last; ++i) out.push_back(signatureEntryAt(record, i));
  return out;
}

std::optional<std::span<const uint8_t>> signatureItemBytes(const SignatureTableRecord& record,
                                                           uint32_t offset, uint32_t length) {
  // The sum is taken in 64 bits, so offset 0xFFFFFFFF with length 4 is refused instead of wrapping
  // to 3. A length of 0 at the very end of the payload gives an empty span.
  if (record.payload == nullptr || uint64_t{offset} + length > record.payloadSize) return {};
  return std::span<const uint8_t>(record.payload + offset, length);
}

std::optional<std::span<const uint8_t>> signatureItemRest(const SignatureTableRecord& record,
                                                          uint32_t offset) {
  if (record.payload == nullptr || offset >= record.payloadSize) return {};
  return std::span<const uint8_t>(record.payload + offset, record.payloadSize - offset);
}

std::optional<uint32_t> signatureItemNumber(const SignatureTableRecord& record, uint32_t offset) {
  // In a payload of 10 bytes, offset 6 is the last one accepted.
  const auto bytes = signatureItemBytes(record, offset, 4);
  if (!bytes) return {};
  return readLe32(bytes->data());
}

}  // namespace urldb::client
