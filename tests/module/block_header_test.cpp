// Kind 3 through the real module: the block header of section 2, converted
// to host byte order in place, and the caller SDK's block accessors.
#include <gtest/gtest.h>

#include "client/block_header.h"
#include "dbtools/container.h"
#include "tests/module/loaded_kind.h"
#include "tests/table_sections.h"

namespace urldb::testing {
namespace {

class BlockHeader : public ModuleFixture {
 protected:
  uint32_t load(Bytes& section, ViewDescriptor* d = nullptr) {
    return loadFrom(2, URLDB_KIND_BLOCK_HEADER, section, d);
  }
};

TEST_F(BlockHeader, LengthAndMagic) {
  struct Case {
    const char* name;
    size_t size;
    const char* magic;
    bool loads;
  };
  const Case cases[] = {
      {"105 bytes", 105, "#URSYSBIN", false},
      {"106 bytes", 106, "#URSYSBIN", true},
      {"9 bytes of magic", 9, "#URSYSBIN", false},
      {"1 byte", 1, "#URSYSBIN", false},
      {"other magic", 114, "#URSYSBIM", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockHeaderSection s;
    s.magic = c.magic;
    s.blocks = {};
    s.size = 114;
    Bytes bytes = s.bytes(false);
    bytes.resize(c.size);
    ViewDescriptor d{};
    ASSERT_EQ(load(bytes, &d), c.loads ? 0u : 5000u);
    if (c.loads) {
      const auto& r = recordOf<BlockHeaderRecord>(d);
      EXPECT_EQ(r.base, bytes.data());
      EXPECT_EQ(r.size, c.size);
      EXPECT_EQ(r.header, bytes.data());
    }
    expectNothingHeld();
  }
}

// Both byte orders publish the same values; the other order is converted
// where it lies, and a second load of the converted bytes changes nothing.
TEST_F(BlockHeader, BothByteOrders) {
  BlockHeaderSection s;
  s.word11 = 0x1122;
  s.word13 = 0x3344;
  s.formatVersion = 0x0102;
  s.dataVersion = 2539;
  s.blocks = {{{106, 2}, {0, 5}, {110, 3}, {108, 6}, {114, 0}}};
  const Bytes expected = s.bytes(false);
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    Bytes bytes = s.bytes(big);
    for (int pass = 0; pass < 2; ++pass) {
      ViewDescriptor d{};
      ASSERT_EQ(load(bytes, &d), 0u);
      EXPECT_EQ(bytes, expected);  // every field in host order, the mark reading 1234
      EXPECT_EQ(d.formatVersion, 0x0102u);
      EXPECT_EQ(d.dataVersion, 2539u);
      const auto& r = recordOf<BlockHeaderRecord>(d);
      EXPECT_EQ(r.block0, bytes.data() + 106);
      EXPECT_EQ(r.block1, nullptr);  // offset 0, whatever the length
      EXPECT_EQ(r.block3, bytes.data() + 108);
      const client::BlockHeaderFields f = client::blockHeaderFields(r);
      EXPECT_EQ(f.byteOrderMark, 1234);
      EXPECT_EQ(f.word11, 0x1122);
      EXPECT_EQ(f.word13, 0x3344);
      EXPECT_EQ(f.offsets[2], 110u);
      EXPECT_EQ(f.lengths[1], 5u);
      EXPECT_EQ(f.lengths[2], 3u);
      EXPECT_EQ(f.offsets[4], 114u);
      EXPECT_EQ(client::blockOf(r, 0)->size(), 2u);
      EXPECT_EQ(client::blockOf(r, 3)->data(), bytes.data() + 108);
      EXPECT_EQ(client::blockOf(r, 3)->size(), 6u);
      EXPECT_EQ(client::blockOf(r, 1), std::nullopt);
      EXPECT_EQ(client::blockOf(r, 2), std::nullopt);  // the module points at 0, 1, 3 only
      ASSERT_EQ(host->unload(URLDB_KIND_BLOCK_HEADER), 0u);
    }
    expectNothingHeld();
  }
}

// A mark that is neither 1234 nor its byte reverse is taken as the other
// order as well; the converted header then says 1234, so a second load does
// not convert it back.
TEST_F(BlockHeader, OddMarkIsConvertedOnce) {
  for (const uint16_t mark : {uint16_t{0}, uint16_t{0x1234}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(mark);
    BlockHeaderSection s;
    s.mark = mark;
    Bytes bytes = s.bytes(true);
    s.mark = 1234;
    const Bytes expected = s.bytes(false);
    for (int pass = 0; pass < 2; ++pass) {
      ViewDescriptor d{};
      ASSERT_EQ(load(bytes, &d), 0u);
      EXPECT_EQ(bytes, expected);
      EXPECT_EQ(d.dataVersion, 2539u);
      ASSERT_EQ(host->unload(URLDB_KIND_BLOCK_HEADER), 0u);
    }
    expectNothingHeld();
  }
}

// The reference host's writable copy lets a read-only original in the other
// byte order load: the copy is converted, the original stays as it was.
TEST_F(BlockHeader, HostCopyTakesTheConversion) {
  BlockHeaderSection s;
  const Bytes original = s.bytes(true);
  host->setSectionCopy(2, original);
  ASSERT_EQ(host->load(URLDB_KIND_BLOCK_HEADER), 0u);
  const ViewDescriptor d = descriptorOf(URLDB_KIND_BLOCK_HEADER);
  EXPECT_EQ(d.formatVersion, 1u);
  EXPECT_EQ(d.dataVersion, 2539u);
  const auto& r = recordOf<BlockHeaderRecord>(d);
  EXPECT_NE(r.base, original.data());
  EXPECT_EQ(Bytes(r.base, r.base + r.size), s.bytes(false));
  EXPECT_EQ(original, s.bytes(true));
  EXPECT_EQ(r.block3, r.base + 106);
  EXPECT_EQ(r.block0, nullptr);
  EXPECT_EQ(r.block1, nullptr);
  expectNothingHeld();
}

// A container whose section 2 is in the other byte order: the host lends
// its writable copy, which takes the conversion, and the container's own
// bytes stay as they were.
TEST_F(BlockHeader, ContainerSectionIsConvertedInTheHostsCopy) {
  BlockHeaderSection s;
  std::array<Bytes, 8> payloads;
  for (uint32_t i = 0; i < 8; ++i) payloads[i] = {uint8_t(i)};
  payloads[1] = s.bytes(true);
  host->useContainerBytes(dbtools::packContainer(payloads), "big-endian block header");
  ASSERT_EQ(host->load(URLDB_KIND_BLOCK_HEADER), 0u);
  const ViewDescriptor d = descriptorOf(URLDB_KIND_BLOCK_HEADER);
  EXPECT_EQ(d.formatVersion, 1u);
  EXPECT_EQ(d.dataVersion, 2539u);
  const auto& r = recordOf<BlockHeaderRecord>(d);
  EXPECT_EQ(Bytes(r.base, r.base + r.size), s.bytes(false));
  const auto original = host->containerSections()[1].payload;
  EXPECT_EQ(Bytes(original.begin(), original.end()), s.bytes(true));
  expectNothingHeld();
}

// A block that becomes a pointer (0, 1 or 3) and reaches past the section is
// refused, in either byte order, and the refused header is left unconverted.
// Blocks 2 and 4 are never pointed at: whatever they hold loads, converted
// with the rest of the header.
TEST_F(BlockHeader, PointedBlocksMustLieInsideTheSection) {
  struct Case {
    const char* name;
    int block;
    uint64_t offset, length;
    bool loads;
  };
  const Case cases[] = {
      {"block ending at the section's end", 3, 106, 8, true},
      {"empty block at the end", 4, 114, 0, true},
      {"no block, any length", 1, 0, UINT64_MAX, true},
      {"block one byte too long", 3, 106, 9, false},
      {"offset past the end", 0, 115, 0, false},
      {"offset plus length wraps", 1, 8, UINT64_MAX - 4, false},
      {"huge offset", 0, UINT64_MAX, 1, false},
      {"unused block 2 past the end", 2, 100, 15, true},
      {"unused block 4 past the end", 4, 114, 1, true},
      {"unused block 2 with a huge offset", 2, UINT64_MAX, UINT64_MAX, true},
      {"unused block 4 wrapping", 4, 8, UINT64_MAX - 4, true},
  };
  for (const Case& c : cases) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
      BlockHeaderSection s;
      s.blocks[c.block] = {c.offset, c.length};
      Bytes bytes = s.bytes(big);
      ViewDescriptor d{};
      ASSERT_EQ(load(bytes, &d), c.loads ? 0u : 5000u);
      EXPECT_EQ(bytes, s.bytes(c.loads ? false : big));
      if (c.loads) {
        const auto& r = recordOf<BlockHeaderRecord>(d);
        const client::BlockHeaderFields f = client::blockHeaderFields(r);
        EXPECT_EQ(f.byteOrderMark, 1234);
        EXPECT_EQ(f.offsets[c.block], c.offset);
        EXPECT_EQ(f.lengths[c.block], c.length);
        EXPECT_EQ(f.offsets[3], c.block == 3 ? c.offset : 106u);
        EXPECT_EQ(r.block3, bytes.data() + f.offsets[3]);
        EXPECT_EQ(d.dataVersion, 2539u);
        ASSERT_EQ(host->unload(URLDB_KIND_BLOCK_HEADER), 0u);
      }
      expectNothingHeld();
    }
  }
}

}  // namespace
}  // namespace urldb::testing
