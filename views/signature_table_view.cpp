/*
 * Checks a signature table's header and body and fills a record whose table and payload pointers
 * lead straight into the source's bytes. Loading acquires the bytes, clears the record, parses the
 * header, then the body from byte 34 on, and publishes only if both succeed; a failure releases
 * the source at once. Because the record borrows those bytes, the source stays acquired until
 * unloading.
 */
#include "views/signature_table_view.h"

#include "host/memory_ops.h"

namespace urldb {
namespace {

constexpr uint32_t kHeaderSize = 34;
constexpr uint32_t kCountSize = 4;
constexpr uint32_t kEntrySize = 8;
// A body of 5 to this many bytes is refused whatever its entryCount.
constexpr uint32_t kLongestRefusedBody = 12;
constexpr char kMagic[9] = {'R', 'U', 'L', 'D', 'B', 'B', 'S', 'I', 'G'};

}  // namespace

int32_t parseSignatureHeader(::SignatureTableRecord* record, const uint8_t* bytes,
                             uint32_t length) {
  if (record == nullptr || bytes == nullptr || length < kHeaderSize) return kSignatureShortHeader;
  copyBytes(record->magic, bytes, sizeof kMagic);
  if (!equalBytes(record->magic, kMagic, sizeof kMagic)) return kSignatureBadMagic;
  record->reserved0 = bytes[9];
  record->reserved1 = readBe32(bytes + 10);
  record->reserved2 = readBe32(bytes + 14);
  record->headerVersion = readBe16(bytes + 18);
  record->formatVersion = readBe16(bytes + 20);
  record->dataVersion = readBe32(bytes + 22);
  record->stamp = readBe64(bytes + 26);
  // The checks run after all fields are stored, so a record refused from here on still holds the
  // values that were read.
  if (record->reserved0 != 0) return kSignatureBadReservedByte;
  if (record->reserved1 != 0 || record->reserved2 != 0) return kSignatureBadReservedWord;
  if (record->headerVersion != 3) return kSignatureBadHeaderVersion;
  if (record->formatVersion < 2 || record->formatVersion > 4) return kSignatureBadFormatVersion;
  return 0;
}

int32_t parseSignatureBody(::SignatureTableRecord* record, const uint8_t* body, uint32_t length) {
  if (record == nullptr || body == nullptr) return kSignatureBadBody;
  if (length <= kLongestRefusedBody) {
    if (length != kCountSize || readLe32(body) != 0) return kSignatureBadBody;
    record->entryCount = 0;
    record->entrySize = 0;
    record->entryTable = nullptr;
    record->payload = nullptr;
    record->payloadSize = 0;
    return 0;
  }
  const uint32_t count = readLe32(body);
  // Computed in 64 bits, as 8 * count no longer fits 32 bits from a count of 2^29 on. A count of 1
  // gives 12, so a 13-byte body just fits, with a payload of 1 byte.
  const uint64_t tableEnd = kCountSize + uint64_t{kEntrySize} * count;
  if (length <= tableEnd) return kSignatureBadBody;
  // A count of 0 can also arrive here with a longer body; entryTable is then non-null and equal to
  // payload.
  record->entryCount = count;
  record->entrySize = kEntrySize;
  record->entryTable = body + kCountSize;
  record->payload = body + tableEnd;
  record->payloadSize = static_cast<uint32_t>(length - tableEnd);
  return 0;
}

bool SignatureTableView::loadParsed() {
  uint64_t length = 0;
  const uint8_t* bytes = source->acquire(&length);
  if (bytes == nullptr) return false;
  fillBytes(&record, 0, sizeof record);
  // A file may be longer than a u32 counts; its sizes would be cut short.
  const bool fits = length >= kHeaderSize + kCountSize && length <= UINT32_MAX;
  // The order matters: fits guards both narrowing casts and the subtraction of kHeaderSize, and
  // the body is parsed only after the header has passed.
  if (!fits || parseSignatureHeader(&record, bytes, static_cast<uint32_t>(length)) != 0 ||
      parseSignatureBody(&record, bytes + kHeaderSize,
                         static_cast<uint32_t>(length - kHeaderSize)) != 0) {
    source->release();
    return false;
  }
  publishParsed(&record, record.formatVersion, record.dataVersion);
  return true;
}

void SignatureTableView::unloadParsed() {
  clearPublished();
  source->release();
}

}  // namespace urldb
