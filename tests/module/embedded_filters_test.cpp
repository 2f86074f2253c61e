// Kinds 1 and 2 on the database embedded in the module, whatever its size:
// the shipped version values, every digest found by its own filter or
// group, and the arrays equal to the straightforward build. The share of
// set bits is reported, not asserted.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <span>

#include "client/filter_probes.h"
#include "dbtools/filter_reference.h"
#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"

namespace {

// Runs a real module host over the embedded data and checks both filter kinds against the raw
// section bytes they were built from. Each test loads a kind, acquires its descriptor, walks the
// digests in the section and probes the published record for them, then compares the whole bit
// array with a reference build. The descriptor is released before the kind is unloaded. The
// printed percentages are for the reader and decide nothing.
class EmbeddedFilters : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host.start(), 0u); }

  // A failed EXPECT here does not stop the test, so callers must assert dataPointer before they
  // read through it.
  ViewDescriptor loadAndAcquire(int32_t kind) {
    ViewDescriptor d{};
    d.descriptorVersion = 3;
    EXPECT_EQ(host.load(kind), 0u) << "kind " << kind;
    EXPECT_EQ(host.acquire(kind, &d), 0u) << "kind " << kind;
    return d;
  }

  urldb::hosting::ModuleHost host{URLDB_MODULE_PATH, urldb::testing::suiteHostMode()};
};

// Lowest byte first: EA 20 00 00 gives 0x20EA, which is 8426. The caller makes sure that four
// bytes exist from `at` on.
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint64_t setBits(const uint8_t* bytes, size_t count) {
  uint64_t set = 0;
  for (size_t i = 0; i < count; ++i) set += std::popcount(bytes[i]);
  return set;
}

double percent(uint64_t part, uint64_t whole) { return whole == 0 ? 0.0 : 100.0 * double(part) / double(whole); }

TEST_F(EmbeddedFilters, PairFindsEveryDigestOfBothSections) {
  ViewDescriptor d = loadAndAcquire(URLDB_KIND_BLOOM_PAIR);
  ASSERT_NE(d.dataPointer, nullptr);
  EXPECT_EQ(d.formatVersion, 1u);
  EXPECT_EQ(d.dataVersion, 8426u);
  const auto& record = *static_cast<const BloomPairRecord*>(d.dataPointer);
  uint64_t totalBits = 0, totalSet = 0;
  const std::pair<uint32_t, const BloomFilter*> filters[] = {{4, &record.firstFilter},
                                                             {5, &record.secondFilter}};
  for (auto [id, filter] : filters) {
    const auto section = host.section(id);
    ASSERT_GE(section.size(), 16u);
    const uint32_t digestSize = le32(section, 8), digestCount = le32(section, 12);
    // Digests follow the 16-byte header without gaps: with 4-byte digests, number 3 starts at 16 +
    // 12 = 28.
    for (uint32_t i = 0; i < digestCount; ++i) {
      ASSERT_TRUE(urldb::client::mayContain(*filter, section.subspan(16 + size_t(i) * digestSize, digestSize)))
          << "digest " << i << " of section " << id;
    }
    // Finding every digest does not show that no extra bits are set; only the comparison with the
    // reference bits does.
    const auto expected = urldb::dbtools::referenceBloomBits(section);
    ASSERT_TRUE(expected.has_value());
    EXPECT_TRUE(std::equal(expected->begin(), expected->end(), filter->bits)) << "section " << id;
    const uint64_t set = setBits(filter->bits, filter->bitCount / 8);
    std::printf("section %u: %u digests, %u bits, %.1f %% set\n", id, digestCount, filter->bitCount,
                percent(set, filter->bitCount));
    totalBits += filter->bitCount;
    totalSet += set;
  }
  std::printf("kind 1: %.1f %% of %llu bits set\n", percent(totalSet, totalBits),
              static_cast<unsigned long long>(totalBits));
  host.release(&d);
  EXPECT_EQ(host.unload(URLDB_KIND_BLOOM_PAIR), 0u);
}

TEST_F(EmbeddedFilters, BankFindsEveryDigestInItsOwnGroup) {
  ViewDescriptor d = loadAndAcquire(URLDB_KIND_GROUP_FILTER);
  ASSERT_NE(d.dataPointer, nullptr);
  EXPECT_EQ(d.formatVersion, 1u);
  EXPECT_EQ(d.dataVersion, 8426u);
  const auto& record = *static_cast<const GroupFilterRecord*>(d.dataPointer);
  const auto section = host.section(6);
  ASSERT_GE(section.size(), 61u);
  const uint32_t digestSize = section[7];
  // Digests lie group after group, so this offset runs on through all groups and is not reset for
  // each one.
  size_t at = 61;
  for (uint32_t g = 0; g < record.groupCount; ++g) {
    const uint32_t groupSize = le32(section, 13 + 4 * g);
    for (uint32_t i = 0; i < groupSize; ++i, at += digestSize) {
      // groupsOf reports group g as bit 1 << g, while a matrix cell holds it as 0x80 >> g: group 2
      // is 0x04 in the answer and 0x20 in a cell. Other groups may answer as well, so only the
      // digest's own bit is tested.
      ASSERT_NE(urldb::client::groupsOf(record, section.subspan(at, digestSize)) & (1u << g), 0u)
          << "digest " << i << " of group " << g;
    }
    // The group's share of cells holding its bit, over its own slices.
    const uint64_t cells = uint64_t(record.groupHashCounts[g]) * record.sliceSize;
    uint64_t set = 0;
    for (uint64_t c = 0; c < cells; ++c) set += (record.matrix[c] & (0x80 >> g)) != 0;
    std::printf("group %u (tag %u): %u digests, %.1f %% of its cells set\n", g,
                unsigned(record.groupTags[g]), groupSize, percent(set, cells));
  }
  const auto expected = urldb::dbtools::referenceGroupMatrix(section);
  ASSERT_TRUE(expected.has_value());
  // The sizes are compared separately because std::equal below walks only the expected length.
  EXPECT_EQ(expected->size(), size_t(record.sliceCount) * record.sliceSize);
  EXPECT_TRUE(std::equal(expected->begin(), expected->end(), record.matrix));
  host.release(&d);
  EXPECT_EQ(host.unload(URLDB_KIND_GROUP_FILTER), 0u);
}

}  // namespace
