// Kind 1: two Bloom filters built from the digest lists of sections 4 and 5.
// No raw mode (kinds 7 and 8 lend those sections raw).
//
// A digest list section is a 16-byte little-endian header (format u8 = 2,
// dataVersion u16, hashCount u8, filterBytes u32, digestSize u32,
// digestCount u32) followed by the digests back to back. The published
// BloomPairRecord is read in place by callers, who probe it with the rule
// of hashing/filter_positions.h; the view owns the record and both bit
// arrays from a successful loadParsed to its unloadParsed.
#pragma once

#include <stdint.h>

#include "urldb/abi.h"
#include "views/database_view.h"

namespace urldb {

inline constexpr uint64_t kDigestListHeaderSize = 16;
// 8 * filterBytes must fit the 32-bit bitCount.
inline constexpr uint32_t kMaxFilterBytes = (uint32_t{1} << 29) - 1;

// Builds one filter from one digest list section. Returns 0 and reports the
// header's format and dataVersion, or -1 when the section is null, shorter
// than its header, not format 2, has filterBytes or hashCount 0 or
// filterBytes above kMaxFilterBytes, cannot hold its digest list, announces
// digests of size 0, or no memory is had. filter->bits is set as soon as it
// is allocated and is never released here: on -1 the caller releases it.
// A header with no digests (digestSize 0 included) gives an all-zero filter.
int32_t buildBloomFilter(::BloomFilter* filter, const uint8_t* section, uint64_t sectionSize,
                         uint32_t* formatOut, uint32_t* dataVersionOut);

class BloomPairView final : public DatabaseView {
 public:
  BloomPairView(ByteSource& section5, ByteSource& section4)
      : DatabaseView(section5), secondSource(&section4) {}

  // Acquires section 4 (secondSource), then section 5 (source); refuses a
  // section shorter than 16 bytes or differing dataVersion values before
  // anything is allocated. On false nothing is held.
  bool loadParsed() override;
  void unloadParsed() override;
  bool loadRaw() override { return false; }
  void unloadRaw() override {}

  ByteSource* secondSource;  // section 4
  ::BloomPairRecord record{};

 private:
  void releaseBits();
};

}  // namespace urldb
