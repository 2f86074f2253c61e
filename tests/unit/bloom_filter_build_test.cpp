// Building one Bloom filter from a digest list section: a section the build
// refuses costs the host nothing, and a good one gives the straightforward
// build's bits.
#include <gtest/gtest.h>

#include <vector>

#include "dbtools/filter_reference.h"
#include "dbtools/section_encoders.h"
#include "host/host_services.h"
#include "tests/unit/heap_host.h"
#include "views/bloom_pair_view.h"

namespace {

using urldb::dbtools::Bytes;
using urldb::dbtools::DigestListHeader;
using urldb::dbtools::encodeDigestList;

TEST(BloomFilterBuild, RefusesBadSectionsBeforeAskingForMemory) {
  const uint8_t oneDigest[] = {1, 2, 3, 4};
  // A header of 16 bytes may announce a filter of half a gigabyte; the
  // refusal must come before the array is asked for.
  constexpr uint32_t kHuge = urldb::kMaxFilterBytes;
  struct Case {
    const char* name;
    Bytes section;
  };
  // Most rows announce the largest filter size still allowed, so the named flaw alone must cause
  // the refusal; "filter too large" goes one byte over. The row with two counts of 0xFFFFFFFF has
  // a product that wraps to 1 in 32 bits and would then seem to fit. A digest size of 0 gives a
  // list of length 0, which fits any section, so a bounds check alone would not catch it.
  const Case cases[] = {
      {"shorter than its header", Bytes(15, 0)},
      {"format 3", encodeDigestList({.format = 3, .filterBytes = kHuge}, oneDigest)},
      {"no filter bytes", encodeDigestList({.filterBytes = 0}, oneDigest)},
      {"no hashes", encodeDigestList({.hashCount = 0, .filterBytes = kHuge}, oneDigest)},
      {"filter too large", encodeDigestList({.filterBytes = kHuge + 1}, oneDigest)},
      {"list runs past the section",
       encodeDigestList({.filterBytes = kHuge, .digestCount = 2}, oneDigest)},
      {"digest count beyond any section",
       encodeDigestList({.filterBytes = kHuge, .digestSize = 0xFFFFFFFF, .digestCount = 0xFFFFFFFF},
                        {})},
      {"digests of size 0",
       encodeDigestList({.filterBytes = kHuge, .digestSize = 0, .digestCount = 1}, {})},
  };
  for (const Case& c : cases) {
    // A new host for each case, so the request count below belongs to that case alone.
    urldb::unit::HeapHost host;
    ::BloomFilter filter{};
    uint32_t format = 0, dataVersion = 0;
    EXPECT_EQ(urldb::buildBloomFilter(&filter, c.section.data(), c.section.size(), &format,
                                      &dataVersion),
              -1)
        << c.name;
    EXPECT_EQ(host.requests(), 0u) << c.name;
    // After a refusal the filter owns nothing, so the caller has nothing to release.
    EXPECT_EQ(filter.bits, nullptr) << c.name;
  }
}

TEST(BloomFilterBuild, GivesTheStraightforwardBits) {
  const uint8_t digests[] = {0x03, 0x1A, 0x38, 0x15, 0xDE, 0xAD, 0xBE, 0xEF, 9, 8, 7, 6};
  // Nine filter bytes make the 72 bits expected below; the format is left at its default, which
  // the build reports as 2.
  const Bytes section = encodeDigestList({.dataVersion = 77, .hashCount = 5, .filterBytes = 9},
                                         digests);
  urldb::unit::HeapHost host;
  ::BloomFilter filter{};
  uint32_t format = 0, dataVersion = 0;
  ASSERT_EQ(urldb::buildBloomFilter(&filter, section.data(), section.size(), &format,
                                    &dataVersion),
            0);
  EXPECT_EQ(format, 2u);
  EXPECT_EQ(dataVersion, 77u);
  EXPECT_EQ(filter.bitCount, 72u);
  EXPECT_EQ(filter.hashCount, 5u);
  // The reference works from the same encoded section, so both builds see identical header values
  // and digests. It returns an optional, which must be checked before it is read.
  const auto expected = urldb::dbtools::referenceBloomBits(section);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(std::vector<uint8_t>(filter.bits, filter.bits + 9), *expected);
  // After a successful build the bit array belongs to the caller and goes back through the host.
  // The cast is needed because the field points to const bytes. A live count of zero then shows
  // that the build kept no other block.
  urldb::host::release(const_cast<uint8_t*>(filter.bits));
  EXPECT_EQ(host.liveAllocations(), 0u);
}

}  // namespace
