/*
 * Turns the digest lists of two sections into two Bloom filters and publishes them as one record.
 * loadParsed borrows both sections, insists that their data versions agree, then has
 * buildBloomFilter check each header and hash its digests into a newly allocated bit array. A
 * failure at any step gives back what was taken up to then. After a success both sections stay
 * acquired until unloadParsed, although the filters no longer read from them.
 */
#include "views/bloom_pair_view.h"

#include "host/host_services.h"
#include "host/memory_ops.h"
#include "views/digest_placement.h"

namespace urldb {

int32_t buildBloomFilter(::BloomFilter* filter, const uint8_t* section, uint64_t sectionSize,
                         uint32_t* formatOut, uint32_t* dataVersionOut) {
  if (filter == nullptr || section == nullptr || sectionSize < kDigestListHeaderSize) return -1;
  const uint8_t format = section[0];
  const uint16_t dataVersion = readLe16(section + 1);
  const uint8_t hashCount = section[3];
  const uint32_t filterBytes = readLe32(section + 4);
  const uint32_t digestSize = readLe32(section + 8);
  const uint32_t digestCount = readLe32(section + 12);
  if (format != 2) return -1;

  // Digests are hashed straight from the section (hash160OfHex), so no
  // per-filter text or digest buffer is needed.
  if (filterBytes == 0 || hashCount == 0 || filterBytes > kMaxFilterBytes) return -1;
  // Every check on the section runs before the array exists: a header of a
  // few bytes must not make the host hand out filterBytes for nothing.
  // Both factors are below 2^32, so the product cannot overflow 64 bits.
  const uint64_t listBytes = uint64_t(digestCount) * digestSize;
  // The length test at the top keeps this subtraction from wrapping. Three digests of 4 bytes need
  // 12 bytes, so a section of 28 bytes just passes.
  if (listBytes > sectionSize - kDigestListHeaderSize) return -1;
  // With digestSize 0, listBytes is 0 whatever digestCount says, so the length test alone would
  // let it through.
  if (digestSize == 0 && digestCount != 0) return -1;

  uint8_t* bits = static_cast<uint8_t*>(host::allocateZeroed(filterBytes));
  if (bits == nullptr) return -1;
  filter->bits = bits;
  filter->hashCount = hashCount;
  filter->bitCount = 8 * filterBytes;

  setPairBits(bits, filter->bitCount, hashCount, section + kDigestListHeaderSize, digestSize,
              digestCount);

  *formatOut = format;
  *dataVersionOut = dataVersion;
  return 0;
}

void BloomPairView::releaseBits() {
  host::release(const_cast<uint8_t*>(record.firstFilter.bits));
  host::release(const_cast<uint8_t*>(record.secondFilter.bits));
  record.firstFilter.bits = nullptr;
  record.secondFilter.bits = nullptr;
}

bool BloomPairView::loadParsed() {
  uint64_t size4 = 0;
  const uint8_t* section4 = secondSource->acquire(&size4);
  if (section4 == nullptr) return false;
  if (size4 < kDigestListHeaderSize) {
    secondSource->release();
    return false;
  }
  uint64_t size5 = 0;
  const uint8_t* section5 = source->acquire(&size5);
  if (section5 == nullptr) {
    secondSource->release();
    return false;
  }
  const uint16_t version = readLe16(section4 + 1);
  // The length test must come first: the version is read from bytes 1 and 2 of the section.
  if (size5 < kDigestListHeaderSize || readLe16(section5 + 1) != version) {
    source->release();
    secondSource->release();
    return false;
  }

  // Clears both bits pointers, because releaseBits hands over both even when the first build
  // failed and the second did not run.
  fillBytes(&record, 0, sizeof record);
  uint32_t format = 0;
  uint32_t dataVersion4 = 0;
  uint32_t dataVersion5 = 0;
  if (buildBloomFilter(&record.firstFilter, section4, size4, &format, &dataVersion4) != 0 ||
      buildBloomFilter(&record.secondFilter, section5, size5, &format, &dataVersion5) != 0) {
    releaseBits();
    source->release();
    secondSource->release();
    return false;
  }

  // Set only once both arrays exist; unloadParsed frees them on the strength of this flag.
  record.flags = URLDB_BLOOM_FLAG_OWNS_BITS;
  record.dataVersion = version;
  record.format = 2;
  publishParsed(&record, 1, version);
  return true;
}

void BloomPairView::unloadParsed() {
  // Withdraws the published pointer before the arrays behind it are freed.
  clearPublished();
  if ((record.flags & URLDB_BLOOM_FLAG_OWNS_BITS) != 0) releaseBits();
  source->release();
  secondSource->release();
}

}  // namespace urldb
