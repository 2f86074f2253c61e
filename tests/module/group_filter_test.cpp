// Kind 2 through the real module: the grouped Bloom filter bank built from
// section 6, its refusals, and the SDK's probe of the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "client/filter_probes.h"
#include "dbtools/filter_reference.h"
#include "hashing/hash160.h"
#include "hashing/hex_encode.h"
#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"
#include "tests/module/filter_sections.h"

namespace {

using urldb::testing::GroupBank;

// Feeds hand-made versions of section 6 to a real module host and inspects the filter bank that
// the module publishes. A test fills a GroupBank, loads its bytes, reads the record and its
// matrix, and unloads. The encoded bytes stay in section6, because the digest helper and the
// reference build read the same section the module was given. Allocation and section counts are
// compared with the state after start, so both refused and completed loads must give everything
// back.
class GroupFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host.start(), 0u);
    // Taken after start, so that whatever the host and module keep from starting up is not counted
    // against a load.
    baseAllocations = host.liveAllocations();
  }

  uint32_t load(const GroupBank& bank) {
    section6 = bank.bytes();
    return loadBytes();
  }
  // Loads section6 as it stands. Tests that alter the encoded bytes call this directly, since
  // load() would encode the bank again and undo the change.
  uint32_t loadBytes() {
    host.setSection(6, section6);
    return host.load(URLDB_KIND_GROUP_FILTER);
  }

  // The published record of a load that succeeded (descriptor released).
  const GroupFilterRecord& record() {
    ViewDescriptor d{};
    d.descriptorVersion = 3;
    EXPECT_EQ(host.acquire(URLDB_KIND_GROUP_FILTER, &d), 0u);
    // Kept so that tests can still check the versions after the release. The returned record is
    // read after that release too, so finish with it before unloading the kind.
    descriptor = d;
    host.release(&d);
    return *static_cast<const GroupFilterRecord*>(descriptor.dataPointer);
  }
  // The slices lie one after another: 11 slices of 15642 bytes make 172062 cells of one byte each.
  // The size is 0 when either factor is 0.
  std::span<const uint8_t> matrixOf(const GroupFilterRecord& r) {
    return {r.matrix, size_t(r.sliceCount) * r.sliceSize};
  }
  // The index counts through all groups, not within one. Behind the 61-byte header, digest 3 of
  // size 4 starts at 61 + 12 = 73.
  std::span<const uint8_t> digest(size_t index, size_t size) {
    return std::span<const uint8_t>(section6).subspan(61 + index * size, size);
  }

  void unloadAndExpectNothingHeld() {
    EXPECT_EQ(host.unload(URLDB_KIND_GROUP_FILTER), 0u);
    expectNothingHeld();
  }
  void expectNothingHeld() {
    EXPECT_EQ(host.liveAllocations(), baseAllocations);
    EXPECT_EQ(host.counters().sectionsOutstanding(6), 0);
  }

  urldb::hosting::ModuleHost host{URLDB_MODULE_PATH, urldb::testing::suiteHostMode()};
  uint64_t baseAllocations = 0;
  std::vector<uint8_t> section6;
  ViewDescriptor descriptor{};
};

TEST_F(GroupFilter, WorkedExampleSetsExactlyItsElevenCells) {
  GroupBank bank;
  bank.header.sliceSize = 15642;
  bank.header.groupSizes[0] = 1;
  bank.header.groupHashCounts[0] = 11;
  bank.header.groupTags[0] = 4;
  bank.digests = {0x00, 0x95, 0xA2, 0x1F};
  ASSERT_EQ(load(bank), 0u);
  const GroupFilterRecord& r = record();
  EXPECT_EQ(descriptor.formatVersion, 1u);
  EXPECT_EQ(descriptor.dataVersion, 8426u);
  EXPECT_EQ(r.format, 2);
  EXPECT_EQ(r.dataVersion, 8426);
  EXPECT_EQ(r.groupCount, 1);
  EXPECT_EQ(r.sliceCount, 11u);
  EXPECT_EQ(r.sliceSize, 15642u);
  EXPECT_EQ(r.groupHashCounts[0], 11u);
  EXPECT_EQ(r.groupTags[0], 4);
  // Null even though GroupBank gives the header's reserved field a non-zero value.
  EXPECT_EQ(r.reserved, nullptr);
  std::vector<uint32_t> cells;
  const auto matrix = matrixOf(r);
  for (size_t i = 0; i < matrix.size(); ++i) {
    if (matrix[i] != 0) {
      // Group 0 owns the top bit of a cell, and no other group is in use.
      EXPECT_EQ(matrix[i], 0x80) << "cell " << i;
      cells.push_back(uint32_t(i));
    }
  }
  // One cell falls in each slice, at j * 15642 plus a position below 15642: 1983 lies in slice 0,
  // 25308 = 15642 + 9666 in slice 1, and 159601 = 156420 + 3181 in slice 10.
  EXPECT_EQ(cells, (std::vector<uint32_t>{1983, 25308, 32991, 56316, 63999, 87324, 97585, 120910,
                                          128593, 151918, 159601}));
  EXPECT_EQ(urldb::client::groupsOf(r, bank.digests), 1u);
  unloadAndExpectNothingHeld();
}

// Groups of different sizes (one empty), hash counts and tags, with even
// and odd digest sizes: the matrix equals the straightforward build, every
// digest is found in its own group, and groups leave alone what they do not
// own (an empty group's bit, a short group's higher slices, unused slots).
TEST_F(GroupFilter, MatchesStraightforwardBuildAndFindsEveryDigest) {
  struct Shape {
    uint8_t digestSize;
    uint8_t groupCount;
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> hashCounts;
    uint32_t sliceSize;
  };
  // The second shape gives its largest hash count, 9, to the empty group. The last has slices of
  // one byte, so every probe falls on the same cell and any digest at all is reported as found.
  const Shape shapes[] = {
      {4, 8, {300, 301, 0, 299, 300, 1, 300, 302}, {11, 11, 11, 11, 11, 11, 11, 11}, 550},
      {5, 3, {2, 0, 3}, {4, 9, 6}, 17},
      {4, 2, {400, 400}, {3, 7}, 700},
      {1, 1, {50}, {1}, 1},
  };
  // Raised at each use, so every shape gets different digests and strangers while each run repeats
  // the same ones.
  uint32_t seed = 40;
  for (const Shape& s : shapes) {
    SCOPED_TRACE("groups " + std::to_string(s.groupCount) + ", digest size " + std::to_string(s.digestSize));
    GroupBank bank;
    bank.header.digestSize = s.digestSize;
    bank.header.groupCount = s.groupCount;
    bank.header.sliceSize = s.sliceSize;
    // Slots beyond groupCount get a tag as well, so the check for 0 below shows that the record
    // does not copy them.
    for (int g = 0; g < 8; ++g) bank.header.groupTags[g] = uint8_t(10 + g);  // unused slots too
    for (int g = 0; g < s.groupCount; ++g) {
      bank.header.groupSizes[g] = s.sizes[g];
      bank.header.groupHashCounts[g] = s.hashCounts[g];
    }
    bank.withRandomDigests(seed++);
    bank.digests.push_back(0xEE);  // bytes after the last digest are ignored
    ASSERT_EQ(load(bank), 0u);
    const GroupFilterRecord& r = record();
    const auto matrix = matrixOf(r);
    const auto expected = urldb::dbtools::referenceGroupMatrix(section6);
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(matrix.size(), expected->size());
    EXPECT_TRUE(std::equal(matrix.begin(), matrix.end(), expected->begin()));
    // The largest count of any group in use sets the number of slices, even if that group is
    // empty: {4, 9, 6} gives 9 slices, of which the last three stay zero.
    EXPECT_EQ(r.sliceCount, *std::max_element(s.hashCounts.begin(), s.hashCounts.end()));

    // Runs on across the groups, in the order in which their digests are stored.
    size_t index = 0;
    for (uint32_t g = 0; g < 8; ++g) {
      const uint8_t bit = uint8_t(0x80 >> g);
      const bool used = g < s.groupCount;
      EXPECT_EQ(r.groupTags[g], used ? 10 + g : 0) << "group " << g;
      EXPECT_EQ(r.groupHashCounts[g], used ? s.hashCounts[g] : 0u) << "group " << g;
      const uint32_t k = used ? s.hashCounts[g] : 0;
      const bool groupSetsBits = used && s.sizes[g] != 0 && k != 0;
      // A group's bit appears exactly in the slices below its hash count.
      for (uint32_t j = 0; j < r.sliceCount; ++j) {
        const auto slice = matrix.subspan(size_t(j) * r.sliceSize, r.sliceSize);
        const bool anySet = std::any_of(slice.begin(), slice.end(), [&](uint8_t c) { return c & bit; });
        // This works in both directions: with hash count 4 in a bank of 9 slices, a group with
        // digests must show its bit in slices 0 to 3 and nowhere in 4 to 8.
        EXPECT_EQ(anySet, groupSetsBits && j < k) << "group " << g << " slice " << j;
      }
      // Testing `used` first matters, because s.sizes has no element for the slots past
      // groupCount.
      for (uint32_t i = 0; used && i < s.sizes[g]; ++i, ++index) {
        ASSERT_NE(urldb::client::groupsOf(r, digest(index, s.digestSize)) & (1u << g), 0u)
            << "digest " << index << " of group " << g;
      }
    }
    // Strangers: groupsOf reports exactly the groups whose cells, read
    // straight off the matrix, all hold the group's bit.
    const auto strangers = urldb::testing::randomBytes(300 * s.digestSize, seed++);
    // A stranger may well be reported by chance, as in any Bloom filter, so the test works out the
    // exact answer instead of expecting none.
    for (size_t at = 0; at < strangers.size(); at += s.digestSize) {
      const std::span<const uint8_t> d(strangers.data() + at, s.digestSize);
      // The hash is taken over the digest's hex text, not its raw bytes: 4 bytes become 8
      // characters. The extra character at the end of the string is not hashed.
      std::string text(2 * s.digestSize + 1, '\0');
      urldb::hexEncode(d.data(), s.digestSize, text.data());
      const auto h = urldb::hash160(reinterpret_cast<const uint8_t*>(text.data()), 2 * s.digestSize);
      uint32_t expected = 0;
      for (uint32_t g = 0; g < s.groupCount; ++g) {
        bool all = true;
        for (uint32_t j = 0; j < s.hashCounts[g]; ++j) {
          // Probe j looks in slice j only. The sum is reduced to 32 bits before the remainder is
          // taken; the remainder of a wider sum would generally name another cell.
          all = all && (matrix[j * r.sliceSize + uint32_t(h.h[0] + j * h.h[1]) % r.sliceSize] & (0x80 >> g));
        }
        if (all) expected |= 1u << g;
      }
      ASSERT_EQ(urldb::client::groupsOf(r, d), expected) << "stranger at " << at;
    }
    unloadAndExpectNothingHeld();
  }
}

TEST_F(GroupFilter, AcceptsEmptyGroupsAndAnyFormat) {
  struct Case {
    const char* name;
    uint8_t format;
    uint32_t sliceSize;
    uint8_t hashCount;
  };
  const Case cases[] = {
      {"one group of k 11 and no digests", 2, 64, 11},
      {"format 7 is accepted", 7, 64, 11},
      {"slices of 0 bytes and no digests", 2, 0, 11},
      {"hash count 0: no slices", 2, 64, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupBank bank;
    bank.header.format = c.format;
    bank.header.sliceSize = c.sliceSize;
    bank.header.groupHashCounts[0] = c.hashCount;
    ASSERT_EQ(load(bank), 0u);
    const GroupFilterRecord& r = record();
    // The record publishes format 2 whatever the section says, including the case that passes in
    // 7.
    EXPECT_EQ(r.format, 2);
    EXPECT_EQ(r.sliceCount, c.hashCount);
    EXPECT_EQ(r.sliceSize, c.sliceSize);
    // Required even for the two cases whose matrix has no bytes, 11 slices of 0 and 0 slices of
    // 64.
    ASSERT_NE(r.matrix, nullptr);
    const auto matrix = matrixOf(r);
    EXPECT_TRUE(std::all_of(matrix.begin(), matrix.end(), [](uint8_t b) { return b == 0; }));
    unloadAndExpectNothingHeld();
  }
}

TEST_F(GroupFilter, RefusesBadSectionsAndHoldsNothing) {
  struct Case {
    const char* name;
    void (*spoil)(GroupBank&);
    size_t cut;  // bytes taken off the end of the section
  };
  // Each case starts from a valid bank of two groups with 3 and 2 digests. `spoil` changes it
  // before encoding and `cut` shortens the result: with the digests cleared only the 61-byte
  // header is left, and cutting 1 makes it 60.
  const Case cases[] = {
      {"one digest fewer than announced", [](GroupBank&) {}, 4},
      {"shorter than the header", [](GroupBank& b) { b.digests.clear(); }, 1},
      {"nine groups", [](GroupBank& b) { b.header.groupCount = 9; }, 0},
      {"no groups", [](GroupBank& b) { b.header.groupCount = 0; }, 0},
      {"digestSize 0 with digests", [](GroupBank& b) { b.header.digestSize = 0; }, 0},
      {"slices of 0 bytes with digests", [](GroupBank& b) { b.header.sliceSize = 0; }, 0},
      {"matrix of 2^32 bytes", [](GroupBank& b) { b.header.sliceSize = 0x80000000u; b.header.groupHashCounts[1] = 2; }, 0},
      {"digest count overflowing 32 bits", [](GroupBank& b) { b.header.groupSizes[0] = b.header.groupSizes[1] = 0xFFFFFFFFu; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupBank bank;
    bank.header.groupCount = 2;
    bank.header.groupSizes[0] = 3;
    bank.header.groupSizes[1] = 2;
    bank.header.groupHashCounts[0] = 5;
    bank.header.groupHashCounts[1] = 1;
    bank.withRandomDigests(3);
    c.spoil(bank);
    // Encoded here rather than through load(), so that the cut bytes are what the module receives.
    section6 = bank.bytes();
    section6.resize(section6.size() - c.cut);
    EXPECT_EQ(loadBytes(), URLDB_NOT_LOADED);
    // All cases share one host, so anything a refused load kept would also distort the cases after
    // it.
    expectNothingHeld();
  }
}

TEST_F(GroupFilter, SurvivesEveryAllocationFailure) {
  URLDB_NEEDS_AUDITED_HOST();
  GroupBank bank;
  bank.header.groupCount = 3;
  bank.header.groupSizes[0] = bank.header.groupSizes[1] = bank.header.groupSizes[2] = 50;
  bank.header.groupHashCounts[0] = bank.header.groupHashCounts[1] = bank.header.groupHashCounts[2] = 6;
  bank.withRandomDigests(8);
  section6 = bank.bytes();
  uint64_t n = 1;
  // Fails the first allocation, then the second, and so on, with a fresh load each time. The loop
  // ends when a load succeeds because it no longer reaches the nth allocation.
  for (;; ++n) {
    host.failAllocation(n);
    const uint32_t r = loadBytes();
    // Cleared before the result is looked at, so the failure cannot strike any later step.
    host.clearAllocationFailure();
    if (r == 0) break;
    ASSERT_EQ(r, URLDB_NOT_LOADED) << "failing allocation " << n;
    expectNothingHeld();
    // Stops the loop if loads keep failing whatever n is.
    ASSERT_LT(n, 100u);
  }
  // Ending at 3 or later means that failing allocation 1 and failing allocation 2 were each
  // refused.
  EXPECT_GE(n, 3u) << "the view and the matrix are allocation points";
  // The round that ended the loop left the kind loaded, so it still has to be unloaded.
  unloadAndExpectNothingHeld();
}

}  // namespace
