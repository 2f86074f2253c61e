// Kind 1 through the real module: the pair of Bloom filters built from
// sections 4 and 5, its refusals, and the SDK's probe of the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/filter_probes.h"
#include "dbtools/filter_reference.h"
#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"
#include "tests/module/filter_sections.h"

namespace {

using urldb::testing::DigestList;

// Loads the module's Bloom filter pair from sections 4 and 5 in a fixture host and checks the
// record it hands out, the loads it refuses and what it still holds afterwards. A test fills
// DigestList objects, the fixture turns them into section bytes and lends them to the host, and
// acquire() yields a descriptor whose dataPointer leads to the record. Successful tests release
// that descriptor, then unload, and only then compare live allocations and outstanding sections
// with the idle state. A refused load has to reach that idle state by itself, with no unload.
class BloomPair : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test works with a host that did
    // not start.
    ASSERT_EQ(host.start(), 0u);
    // Taken after start(), so whatever the host holds once started counts as the idle level and
    // not as a leak of a load.
    baseAllocations = host.liveAllocations();
  }

  // Lends the two sections (kept alive here) and loads kind 1 parsed.
  uint32_t load(const DigestList& four, const DigestList& five) {
    section4 = four.bytes();
    section5 = five.bytes();
    return loadBytes();
  }
  // Works on the bytes already in the two fields, so a test can truncate them first or load the
  // same bytes repeatedly.
  uint32_t loadBytes() {
    host.setSection(4, section4);
    host.setSection(5, section5);
    return host.load(URLDB_KIND_BLOOM_PAIR);
  }

  ViewDescriptor acquire() {
    ViewDescriptor d{};
    d.descriptorVersion = 3;
    // EXPECT and not ASSERT, because the ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_EQ(host.acquire(URLDB_KIND_BLOOM_PAIR, &d), 0u);
    return d;
  }

  void expectNothingHeld() {
    EXPECT_EQ(host.liveAllocations(), baseAllocations);
    EXPECT_EQ(host.counters().sectionsOutstanding(4), 0);
    EXPECT_EQ(host.counters().sectionsOutstanding(5), 0);
  }

  urldb::hosting::ModuleHost host{URLDB_MODULE_PATH, urldb::testing::suiteHostMode()};
  uint64_t baseAllocations = 0;
  std::vector<uint8_t> section4, section5;
};

// Counts whole bytes, which covers the entire array because bitCount is 8 times the section's
// filterBytes.
uint64_t setBits(const BloomFilter& f) {
  uint64_t n = 0;
  for (uint32_t i = 0; i < f.bitCount / 8; ++i) n += std::popcount(f.bits[i]);
  return n;
}

TEST_F(BloomPair, WorkedExampleSetsExactlyItsTenBits) {
  DigestList four;
  four.header.filterBytes = 273588;
  four.header.digestCount = 1;
  four.digests = {0x03, 0x1A, 0x38, 0x15};
  DigestList five;
  five.withRandomDigests(20, 1);
  ASSERT_EQ(load(four, five), 0u);
  const ViewDescriptor d = acquire();
  EXPECT_EQ(d.formatVersion, 1u);
  EXPECT_EQ(d.dataVersion, 8426u);
  EXPECT_EQ(d.loaded, 1u);
  // The parsed view reports no raw size; its dataPointer leads to a BloomPairRecord.
  EXPECT_EQ(d.rawSize, 0u);

  const auto& record = *static_cast<const BloomPairRecord*>(d.dataPointer);
  EXPECT_EQ(record.format, 2);
  EXPECT_EQ(record.dataVersion, 8426);
  EXPECT_EQ(record.flags, URLDB_BLOOM_FLAG_OWNS_BITS);
  EXPECT_EQ(record.extra, nullptr);
  EXPECT_EQ(record.firstFilter.bitCount, 2188704u);
  EXPECT_EQ(record.firstFilter.hashCount, 10);
  EXPECT_EQ(setBits(record.firstFilter), 10u);
  // Each position is the one before it minus 334473, modulo the 2188704 bits: 54890 - 334473 +
  // 2188704 = 1909121.
  for (uint32_t p : {1392782u, 1058309u, 723836u, 389363u, 54890u, 1909121u, 1574648u, 1240175u,
                     905702u, 571229u}) {
    // Bits count from the top of each byte: position 54890 is byte 6861, bit 2, so the mask is
    // 0x20. Comparing the whole byte works because the ten positions fall into ten different
    // bytes.
    EXPECT_EQ(record.firstFilter.bits[p / 8], 0x80 >> (p % 8)) << "position " << p;
  }
  EXPECT_TRUE(urldb::client::mayContain(record.firstFilter, four.digests));

  host.release(const_cast<ViewDescriptor*>(&d));
  EXPECT_EQ(host.unload(URLDB_KIND_BLOOM_PAIR), 0u);
  expectNothingHeld();
}

// Several digest sizes (odd ones hash a 2-character tail) and hash counts:
// the module's arrays equal the straightforward build bit for bit, and
// every digest of each list probes present in its own filter.
TEST_F(BloomPair, MatchesStraightforwardBuildAndFindsEveryDigest) {
  struct Shape {
    uint32_t digestSize, count, filterBytes;
    uint8_t hashCount;
  };
  // The last two reach the extremes: 255 is the largest hashCount its 8-bit field holds, and 700
  // digests share a filter of only 8 bits.
  const Shape shapes[] = {{4, 3000, 5625, 10}, {1, 300, 40, 3}, {3, 1000, 1875, 7},
                          {7, 500, 2000, 255}, {16, 700, 1, 1}};
  uint32_t seed = 100;
  for (const Shape& s : shapes) {
    SCOPED_TRACE("digest size " + std::to_string(s.digestSize));
    DigestList four, five;
    for (DigestList* list : {&four, &five}) {
      list->header.digestSize = s.digestSize;
      list->header.hashCount = s.hashCount;
      list->header.filterBytes = s.filterBytes;
      // The second list is 77 digests longer and has its own seed, so building a filter from the
      // wrong section would show.
      list->withRandomDigests(s.count + (list == &five ? 77 : 0), seed++);
    }
    ASSERT_EQ(load(four, five), 0u);
    const ViewDescriptor d = acquire();
    const auto& record = *static_cast<const BloomPairRecord*>(d.dataPointer);
    const std::pair<const BloomFilter*, const std::vector<uint8_t>*> built[] = {
        {&record.firstFilter, &section4}, {&record.secondFilter, &section5}};
    for (auto [filter, section] : built) {
      const auto expected = urldb::dbtools::referenceBloomBits(*section);
      ASSERT_TRUE(expected.has_value());
      // Has to stop the test on a mismatch, since std::equal below reads expected->size() bytes
      // from filter->bits.
      ASSERT_EQ(filter->bitCount, 8 * expected->size());
      EXPECT_TRUE(std::equal(expected->begin(), expected->end(), filter->bits));
      // The digests follow a 16-byte section header.
      const std::span<const uint8_t> digests(section->data() + 16, section->size() - 16);
      for (size_t at = 0; at < digests.size(); at += s.digestSize) {
        ASSERT_TRUE(urldb::client::mayContain(*filter, digests.subspan(at, s.digestSize)));
      }
    }
    // The one-hash probe of both filters answers as the two single probes,
    // for members and strangers alike.
    const auto strangers = urldb::testing::randomBytes(200 * s.digestSize, seed++);
    // A random stranger may equal a member or hit by chance, certainly with 1-byte digests, so the
    // loop compares the two ways of probing and never expects an absence.
    const std::span<const uint8_t> probes[] = {strangers, std::span(section4).subspan(16)};
    for (const auto bytes : probes) {
      // Limits the members to the first 200 digests; the shortest list has 300.
      for (size_t at = 0; at + s.digestSize <= std::min<size_t>(bytes.size(), 200 * s.digestSize);
           at += s.digestSize) {
        const auto digest = bytes.subspan(at, s.digestSize);
        const auto both = urldb::client::probePair(record, digest);
        ASSERT_EQ(both.first, urldb::client::mayContain(record.firstFilter, digest));
        ASSERT_EQ(both.second, urldb::client::mayContain(record.secondFilter, digest));
      }
    }
    host.release(const_cast<ViewDescriptor*>(&d));
    ASSERT_EQ(host.unload(URLDB_KIND_BLOOM_PAIR), 0u);
    expectNothingHeld();
  }
}

TEST_F(BloomPair, EmptyListsGiveAllZeroFilters) {
  DigestList four, five;  // no digests
  // A digestSize of 0 is accepted only because the count is 0 too; the refusal test covers the
  // same size with two digests.
  five.header.digestSize = 0;    // nothing to read, nothing refused
  five.header.filterBytes = 9;
  ASSERT_EQ(load(four, five), 0u);
  const ViewDescriptor d = acquire();
  const auto& record = *static_cast<const BloomPairRecord*>(d.dataPointer);
  EXPECT_EQ(setBits(record.firstFilter), 0u);
  EXPECT_EQ(setBits(record.secondFilter), 0u);
  // 9 filter bytes give 72 bits, even though no digest sets one.
  EXPECT_EQ(record.secondFilter.bitCount, 72u);
  EXPECT_FALSE(urldb::client::mayContain(record.firstFilter, std::vector<uint8_t>{1, 2, 3, 4}));
  host.release(const_cast<ViewDescriptor*>(&d));
  host.unload(URLDB_KIND_BLOOM_PAIR);
  expectNothingHeld();
}

TEST_F(BloomPair, RefusesBadSectionsAndHoldsNothing) {
  struct Case {
    const char* name;
    void (*spoil)(DigestList& four, DigestList& five);
    size_t keep4, keep5;  // bytes of each section kept (0: all)
    // True where the load must fail before it requests any bit array; false leaves the number of
    // requests unchecked.
    bool refusedBeforeAllocating;
  };
  const auto none = [](DigestList&, DigestList&) {};
  // Two cases guard 32-bit arithmetic. 2^29 filter bytes are 2^32 bits, which would wrap to 0.
  // 0x40000001 digests of 4 bytes are 2^32 + 4 bytes, which would wrap to 4 and seem to fit. A
  // count of 41 is just one more than the 40 digests present.
  const Case cases[] = {
      {"different data versions", [](DigestList&, DigestList& five) { five.header.dataVersion = 8427; }, 0, 0, true},
      {"section 4 shorter than its header", none, 15, 0, true},
      {"section 5 shorter than its header", none, 0, 15, true},
      {"format other than 2", [](DigestList& four, DigestList&) { four.header.format = 3; }, 0, 0, false},
      {"filterBytes 0", [](DigestList&, DigestList& five) { five.header.filterBytes = 0; }, 0, 0, false},
      {"hashCount 0", [](DigestList& four, DigestList&) { four.header.hashCount = 0; }, 0, 0, false},
      {"filterBytes 2^29, too many bits for 32", [](DigestList&, DigestList& five) { five.header.filterBytes = 1u << 29; }, 0, 0, false},
      {"section 5 list runs past its end", [](DigestList&, DigestList& five) { five.header.digestCount = 41; }, 0, 0, false},
      {"count whose bytes overflow 32 bits", [](DigestList&, DigestList& five) { five.header.digestCount = 0x40000001; }, 0, 0, false},
      {"digestSize 0 with digests", [](DigestList& four, DigestList&) { four.header.digestSize = 0; four.header.digestCount = 2; }, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DigestList four, five;
    four.withRandomDigests(30, 5);
    five.withRandomDigests(40, 6);
    // Spoils the header after the digests are filled in, so that a false digestCount stays, and
    // before bytes() writes it out.
    c.spoil(four, five);
    section4 = four.bytes();
    section5 = five.bytes();
    if (c.keep4 != 0) section4.resize(c.keep4);
    if (c.keep5 != 0) section5.resize(c.keep5);
    // The counter keeps running across cases, so only the difference belongs to this load.
    const uint64_t requestsBefore = host.counters().allocationRequests;
    EXPECT_EQ(loadBytes(), URLDB_NOT_LOADED);
    if (c.refusedBeforeAllocating && urldb::testing::auditedHost()) {
      EXPECT_EQ(host.counters().allocationRequests - requestsBefore, 1u) << "only the view itself";
    }
    ViewDescriptor d{};
    d.descriptorVersion = 3;
    // A refused load must leave nothing to acquire either, so there is no descriptor to release
    // here.
    EXPECT_EQ(host.acquire(URLDB_KIND_BLOOM_PAIR, &d), URLDB_NOT_LOADED);
    expectNothingHeld();
  }
}

TEST_F(BloomPair, MissingSectionFailsTheLoad) {
  DigestList list;
  list.withRandomDigests(10, 9);
  // Both sections are valid and share a data version, which leaves the removed one as the only
  // reason to fail.
  section4 = section5 = list.bytes();
  for (uint32_t missing : {4u, 5u}) {
    // Lends both again on each pass, because the pass before removed one.
    host.setSection(4, section4);
    host.setSection(5, section5);
    host.removeSection(missing);
    EXPECT_EQ(host.load(URLDB_KIND_BLOOM_PAIR), URLDB_NOT_LOADED) << "section " << missing;
    expectNothingHeld();
  }
}

TEST_F(BloomPair, SurvivesEveryAllocationFailure) {
  URLDB_NEEDS_AUDITED_HOST();
  DigestList four, five;
  four.withRandomDigests(100, 21);
  five.withRandomDigests(200, 22);
  section4 = four.bytes();
  section5 = five.bytes();
  uint64_t n = 1;
  // Fails the first allocation, then the second, and so on, until n lies beyond the last one the
  // load makes and the load succeeds. With three allocations, passes 1 to 3 fail and pass 4
  // succeeds, hence the lower bound of 4 below.
  for (;; ++n) {
    host.failAllocation(n);
    const uint32_t r = loadBytes();
    // Cleared before the result is examined, so a failure that never fired cannot hit a later
    // allocation.
    host.clearAllocationFailure();
    if (r == 0) break;
    ASSERT_EQ(r, URLDB_NOT_LOADED) << "failing allocation " << n;
    expectNothingHeld();
    // Ends the test if the load keeps failing whatever n is.
    ASSERT_LT(n, 100u);
  }
  EXPECT_GE(n, 4u) << "the view and both bit arrays are allocation points";
  // The last pass left the pair loaded, so unlike the failed ones it needs an unload.
  EXPECT_EQ(host.unload(URLDB_KIND_BLOOM_PAIR), 0u);
  expectNothingHeld();
}

}  // namespace
