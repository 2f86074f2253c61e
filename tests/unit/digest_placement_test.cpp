// Both forms of the filter builds' per-digest work (eight digests at a time
// and one at a time) against the straightforward build, over digest sizes,
// counts that leave a partial batch, hash counts and array sizes.
#include <gtest/gtest.h>

#include <vector>

#include "dbtools/filter_reference.h"
#include "dbtools/section_encoders.h"
#include "tests/module/filter_sections.h"
#include "views/digest_placement.h"

namespace {

using urldb::testing::randomBytes;

TEST(DigestPlacement, PairBitsMatchStraightforwardBuild) {
  struct Shape {
    uint32_t digestSize, count, filterBytes;
    uint8_t hashCount;
  };
  const Shape shapes[] = {{4, 4099, 7000, 10}, {4, 7, 50, 10},  {1, 200, 1, 3},
                          {3, 333, 900, 255},  {9, 85, 300, 17}, {2, 64, 1 << 21, 1}};
  uint32_t seed = 1;
  for (const Shape& s : shapes) {
    const auto digests = randomBytes(size_t(s.count) * s.digestSize, seed++);
    const auto section = urldb::dbtools::encodeDigestList(
        {.hashCount = s.hashCount, .filterBytes = s.filterBytes, .digestSize = s.digestSize}, digests);
    const auto expected = urldb::dbtools::referenceBloomBits(section);
    ASSERT_TRUE(expected.has_value());
    for (bool vector : {false, true}) {
      std::vector<uint8_t> bits(s.filterBytes, 0);
      urldb::setPairBits(bits.data(), 8 * s.filterBytes, s.hashCount, digests.data(), s.digestSize,
                         s.count, vector);
      EXPECT_EQ(bits, *expected) << "digest size " << s.digestSize << ", count " << s.count
                                 << (vector ? ", vector form" : ", one at a time");
    }
  }
}

TEST(DigestPlacement, GroupCellsMatchStraightforwardBuild) {
  struct Shape {
    uint8_t digestSize;
    uint32_t count, sliceSize;
    uint8_t hashCount;
  };
  // Slices of 2^20 bytes divide 2^32 (no correction when a sum wraps); the
  // others do not.
  const Shape shapes[] = {{4, 1000, 15642, 11}, {4, 13, 1, 5},    {5, 300, 1 << 20, 3},
                          {1, 90, 3, 255},      {7, 41, 65537, 2}, {4, 8, 40000, 40}};
  uint32_t seed = 50;
  for (const Shape& s : shapes) {
    const auto digests = randomBytes(size_t(s.count) * s.digestSize, seed++);
    urldb::dbtools::GroupFilterHeaderFields fields{
        .digestSize = s.digestSize, .groupCount = 3, .sliceSize = s.sliceSize};
    fields.groupSizes[2] = s.count;  // the last group: bit 0x20
    fields.groupHashCounts = {1, 1, s.hashCount};
    const auto expected =
        urldb::dbtools::referenceGroupMatrix(urldb::dbtools::encodeGroupFilter(fields, digests));
    ASSERT_TRUE(expected.has_value());
    for (bool vector : {false, true}) {
      std::vector<uint8_t> matrix(size_t(s.hashCount) * s.sliceSize, 0);
      urldb::setGroupCells(matrix.data(), s.sliceSize, s.hashCount, 0x20, digests.data(),
                           s.digestSize, s.count, vector);
      EXPECT_EQ(matrix, *expected) << "slice size " << s.sliceSize << ", count " << s.count
                                   << (vector ? ", vector form" : ", one at a time");
    }
  }
}

}  // namespace
