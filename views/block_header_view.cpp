#include "views/block_header_view.h"

#include "host/memory_ops.h"

namespace urldb {
namespace {

constexpr char kMagic[9] = {'#', 'U', 'R', 'S', 'Y', 'S', 'B', 'I', 'N'};
constexpr uint16_t kHostOrderMark = 1234;
constexpr uint64_t kMarkAt = 9;
constexpr uint64_t kWordsAt = 9;  // mark, two unused words, formatVersion, dataVersion
constexpr uint32_t kWordCount = 5;
constexpr uint64_t kFormatVersionAt = 15;
constexpr uint64_t kDataVersionAt = 17;
constexpr uint64_t kBlocksAt = 19;  // five (offset, length) pairs of u64
constexpr uint32_t kBlockCount = 5;

// Fields lie at odd offsets: assemble them from their bytes. The module runs
// on little-endian x86-64 only, so host order is little-endian.
uint16_t readHost16(const uint8_t* p) { return readLe16(p); }
uint64_t readField64(const uint8_t* p, bool hostOrder) {
  return hostOrder ? readLe64(p) : readBe64(p);
}

void reverseInPlace(uint8_t* p, uint32_t width) {
  for (uint32_t i = 0, j = width - 1; i < j; ++i, --j) {
    const uint8_t t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

// Blocks 0, 1 and 3 become pointers in the record; blocks 2 and 4 are only
// converted, so whatever they hold is the caller's to judge.
constexpr uint32_t kPointedBlocks[] = {0, 1, 3};

bool pointedBlocksInside(const uint8_t* bytes, uint64_t length, bool hostOrder) {
  for (const uint32_t i : kPointedBlocks) {
    const uint64_t offset = readField64(bytes + kBlocksAt + 16 * i, hostOrder);
    const uint64_t size = readField64(bytes + kBlocksAt + 16 * i + 8, hostOrder);
    if (offset == 0) continue;
    if (offset > length || size > length - offset) return false;
  }
  return true;
}

const uint8_t* blockPointer(const uint8_t* base, uint32_t index) {
  const uint64_t offset = readLe64(base + kBlocksAt + 16 * index);
  return offset == 0 ? nullptr : base + offset;
}

}  // namespace

int32_t parseBlockHeader(::BlockHeaderRecord* record, uint8_t* bytes, uint64_t length) {
  if (record == nullptr || bytes == nullptr || length == 0) return kBlockHeaderNoBytes;
  record->base = bytes;
  record->size = length;

  int32_t refused = 0;
  bool hostOrder = false;
  if (length < sizeof kMagic || !equalBytes(bytes, kMagic, sizeof kMagic) ||
      length < kBlockHeaderMinimumSize) {
    refused = kBlockHeaderMalformed;
  } else {
    hostOrder = readHost16(bytes + kMarkAt) == kHostOrderMark;
    if (!pointedBlocksInside(bytes, length, hostOrder)) refused = kBlockHeaderBlockOutside;
  }
  if (refused != 0) {
    record->size = 0;
    record->header = nullptr;
    record->block3 = nullptr;
    record->block1 = nullptr;
    record->block0 = nullptr;
    return refused;
  }

  record->header = bytes;
  if (!hostOrder) {
    for (uint32_t i = 0; i < kWordCount; ++i) reverseInPlace(bytes + kWordsAt + 2 * i, 2);
    for (uint32_t i = 0; i < 2 * kBlockCount; ++i) reverseInPlace(bytes + kBlocksAt + 8 * i, 8);
    // A mark that was not 1234 byte-reversed (any other value is taken as
    // the other order too) would not read 1234 now, and the next parse of
    // these bytes would convert them back. Converted bytes always say so.
    bytes[kMarkAt] = uint8_t(kHostOrderMark & 0xFF);
    bytes[kMarkAt + 1] = uint8_t(kHostOrderMark >> 8);
  }
  record->block3 = blockPointer(bytes, 3);
  record->block1 = blockPointer(bytes, 1);
  record->block0 = blockPointer(bytes, 0);
  return 0;
}

bool BlockHeaderView::loadParsed() {
  uint64_t length = 0;
  const uint8_t* lent = source->acquire(&length);
  if (lent == nullptr) return false;
  fillBytes(&record, 0, sizeof record);
  // The host lends section 2 writable (see BlockHeaderRecord in urldb/abi.h):
  // the header is converted where it lies.
  uint8_t* bytes = const_cast<uint8_t*>(lent);
  if (parseBlockHeader(&record, bytes, length) != 0) {
    source->release();
    return false;
  }
  publishParsed(&record, readHost16(bytes + kFormatVersionAt), readHost16(bytes + kDataVersionAt));
  return true;
}

}  // namespace urldb
