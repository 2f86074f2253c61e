// The exact results of the three table parsers, and the record states the
// views leave behind, seen from inside the module.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/table_sections.h"
#include "views/block_header_view.h"
#include "views/signature_table_view.h"
#include "views/url_table_view.h"

namespace urldb::testing {
namespace {

// Lends fixed bytes with a length of the test's choosing and counts what it
// lends.
class FakeSource final : public ByteSource {
 public:
  // Keeps the pointer, not a copy, so the bytes must outlive the source. The length is stored
  // unchecked and may claim more than the array holds, which lets a test offer over 4 GiB without
  // allocating it.
  FakeSource(const uint8_t* bytes, uint64_t length) : bytes_(bytes), length_(length) {}
  const uint8_t* acquire(uint64_t* length) override {
    // release takes this one away again, so a useCount of 0 after a load or unload shows that no
    // loan is left open.
    ++useCount;
    *length = length_;
    return bytes_;
  }
  void release() override { --useCount; }

 private:
  const uint8_t* bytes_;
  uint64_t length_;
};

// Returns the first nonzero result of the two stages. The body starts at byte 34, and the early
// return guards that: 33 bytes end in the header stage with -1, before b.size() - 34 could wrap to
// a huge unsigned length.
int32_t parseSignature(const Bytes& b, SignatureTableRecord& r) {
  const int32_t h = parseSignatureHeader(&r, b.data(), uint32_t(b.size()));
  if (h != 0) return h;
  return parseSignatureBody(&r, b.data() + 34, uint32_t(b.size() - 34));
}

TEST(SignatureParsers, ResultCodes) {
  struct Case {
    const char* name;
    void (*change)(SignatureSection&, Bytes&);
    int32_t result;
  };
  // Cases that damage two fields pin the order of the checks. With byte 9 and the word at 10 both
  // set the answer is -3, so byte 9 is tested first; a bad word at 14 likewise wins over a bad
  // version.
  const Case cases[] = {
      {"well formed", [](SignatureSection&, Bytes&) {}, 0},
      {"33 bytes", [](SignatureSection&, Bytes& b) { b.resize(33); }, -1},
      {"magic", [](SignatureSection& s, Bytes&) { s.magic = "XULDBBSIG"; }, -2},
      {"byte 9 before the words", [](SignatureSection& s, Bytes&) { s.reservedByte = 1, s.reserved10 = 1; }, -3},
      {"word at 10", [](SignatureSection& s, Bytes&) { s.reserved10 = 1; }, -4},
      {"word at 14 before the version", [](SignatureSection& s, Bytes&) { s.reserved14 = 1, s.headerVersion = 1; }, -4},
      {"headerVersion", [](SignatureSection& s, Bytes&) { s.headerVersion = 4; }, -5},
      {"formatVersion 1", [](SignatureSection& s, Bytes&) { s.formatVersion = 1; }, -6},
      {"formatVersion 5", [](SignatureSection& s, Bytes&) { s.formatVersion = 5; }, -6},
      {"body of 5 bytes", [](SignatureSection& s, Bytes&) { s.entries.clear(), s.payload = {1}; }, -7},
      {"entries without payload", [](SignatureSection& s, Bytes&) { s.payload.clear(); }, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignatureSection s;
    s.entries = {{1, 0}};
    s.payload = {4, 3, 2, 1};
    Bytes b;
    c.change(s, b);
    const Bytes built = s.bytes();
    // An empty b means the case wants the whole section. Otherwise only its size counts: the 33
    // zeros made by resize give way to the first 33 built bytes, a real header cut one byte short.
    if (b.empty()) b = built;
    else b.assign(built.begin(), built.begin() + b.size());
    SignatureTableRecord r{};
    EXPECT_EQ(parseSignature(b, r), c.result);
  }
}

TEST(SignatureView, RefusesBytesLongerThanAU32Counts) {
  SignatureSection s;
  s.entries = {{1, 0}};
  s.payload = {1};
  const Bytes b = s.bytes();
  // 2^32 + 47 would read as a 47-byte section, which parses.
  FakeSource source(b.data(), (uint64_t{1} << 32) + b.size());
  SignatureTableView view(source);
  EXPECT_FALSE(view.loadParsed());
  EXPECT_EQ(source.useCount, 0u);
  EXPECT_EQ(view.dataPointer, nullptr);

  FakeSource fits(b.data(), b.size());
  SignatureTableView good(fits);
  ASSERT_TRUE(good.loadParsed());
  EXPECT_EQ(good.dataPointer, &good.record);
  good.unloadParsed();
  EXPECT_EQ(fits.useCount, 0u);
  EXPECT_EQ(good.dataPointer, nullptr);
  // loaded still reads 1 after the unload; the null dataPointer is what shows that nothing is held
  // now.
  EXPECT_EQ(good.loaded, 1u);
}

TEST(BlockHeaderParser, ResultCodesAndRefusedRecords) {
  BlockHeaderRecord r{};
  uint8_t one = 0;
  EXPECT_EQ(parseBlockHeader(nullptr, &one, 1), -1);
  EXPECT_EQ(parseBlockHeader(&r, nullptr, 1), -1);
  EXPECT_EQ(parseBlockHeader(&r, &one, 0), -1);

  struct Case {
    const char* name;
    size_t size;
    const char* magic;
    uint64_t block3Offset;
    int32_t result;
  };
  // Block 3 is 8 bytes long: at offset 106 it ends at 114, exactly the section's size, and at 107
  // it would end at 115. The 105-byte case puts it at 0, where it fits, so only the short length
  // can be at fault.
  const Case cases[] = {
      {"8 bytes", 8, "#URSYSBIN", 106, -5},
      {"105 bytes", 105, "#URSYSBIN", 0, -5},
      {"magic", 114, "#URSYSBIX", 106, -5},
      {"block past the end", 114, "#URSYSBIN", 107, -6},
      {"well formed", 114, "#URSYSBIN", 106, 0},
  };
  for (const Case& c : cases) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ""));
      BlockHeaderSection s;
      s.magic = c.magic;
      s.blocks[3] = {c.block3Offset, 8};
      Bytes b = s.bytes(big);
      b.resize(c.size);
      // The parser converts in place, so a copy is needed to show that a refusal changed none of
      // the bytes.
      const Bytes before = b;
      // Garbage first, so that the zero size and null pointers expected below must be written by
      // the parser and cannot be left over from r{} or an earlier case.
      std::memset(&r, 0xAB, sizeof r);
      EXPECT_EQ(parseBlockHeader(&r, b.data(), b.size()), c.result);
      EXPECT_EQ(r.base, b.data());
      if (c.result != 0) {
        EXPECT_EQ(b, before);  // refused before any conversion
        EXPECT_EQ(r.size, 0u);
        EXPECT_EQ(r.header, nullptr);
        EXPECT_EQ(r.block0, nullptr);
        EXPECT_EQ(r.block1, nullptr);
        EXPECT_EQ(r.block3, nullptr);
      } else {
        EXPECT_EQ(r.size, 114u);
        EXPECT_EQ(r.block3, b.data() + 106);
      }
    }
  }
}

TEST(UrlTableParser, ResultCodes) {
  UrlTableRecord r{};
  uint8_t one = 0;
  EXPECT_EQ(parseUrlTableHeader(nullptr, &one, 1), -1);
  EXPECT_EQ(parseUrlTableHeader(&r, &one, 0), -1);

  struct Case {
    const char* name;
    void (*change)(UrlTableSection&);
    int32_t result;
  };
  // With 54 bytes, offset 55 fails by itself with -87, but 54, the very end, passes that check and
  // fails on the region's size with -88. In 32 bits 54 + 0xFFFFFFFF would wrap to 53 and seem to
  // fit, so the sum case catches narrow arithmetic.
  const Case cases[] = {
      {"well formed", [](UrlTableSection&) {}, 0},
      {"41 bytes", [](UrlTableSection& s) { s.size = 41; }, -81},
      {"magic", [](UrlTableSection& s) { s.magic = "URSYSURD_"; }, -82},
      {"byte 9 is 2", [](UrlTableSection& s) { s.orderByte = 2; }, -83},
      {"byte 9 is 255", [](UrlTableSection& s) { s.orderByte = 255; }, -83},
      {"word at 10", [](UrlTableSection& s) { s.fixed10 = 0x0100; }, -84},
      {"word at 12", [](UrlTableSection& s) { s.fixed12 = 0x0100; }, -84},
      {"offset one past", [](UrlTableSection& s) { s.dataOffset = 55, s.dataSize = 0; }, -87},
      {"offset at 2^32 - 1", [](UrlTableSection& s) { s.dataOffset = 0xFFFFFFFF, s.dataSize = 0; }, -87},
      {"region one too long", [](UrlTableSection& s) { s.dataSize = 13; }, -88},
      {"sum past 2^32", [](UrlTableSection& s) { s.dataOffset = 54, s.dataSize = 0xFFFFFFFF; }, -88},
  };
  for (const Case& c : cases) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ""));
      UrlTableSection s;
      s.big = big;
      s.records = {{1, 2}};  // 54 bytes
      c.change(s);
      const Bytes b = s.bytes();
      // A new record for each run, because success sets bit 0 of flags and a record in that state
      // is turned away with -91.
      UrlTableRecord rec{};
      rec.byteOrder = URLDB_BYTE_ORDER_LITTLE;
      EXPECT_EQ(parseUrlTableHeader(&rec, b.data(), b.size()), c.result);
      EXPECT_EQ(rec.flags & 1, c.result == 0 ? 1 : 0);
      EXPECT_EQ(rec.base, b.data());
      EXPECT_EQ(rec.size, b.size());
    }
  }
}

// A loaded record is refused and left as it was; the view's unload returns
// it to the empty state, keeping base and size.
TEST(UrlTableView, LoadedRecordIsRefusedUntilUnloaded) {
  UrlTableSection s;
  s.big = true;
  s.dataVersion = 5067;
  s.records = {{1, 2}};
  const Bytes b = s.bytes();
  FakeSource source(b.data(), b.size());
  UrlTableView view(source);
  ASSERT_TRUE(view.loadParsed());
  EXPECT_EQ(view.dataVersion, 5067u);
  const UrlTableRecord loaded = view.record;

  // This section is well formed, as the last parse shows with 0, so both -91 results come from the
  // record's state alone.
  const Bytes other = UrlTableSection{}.bytes();
  EXPECT_EQ(parseUrlTableHeader(&view.record, other.data(), other.size()), -91);
  EXPECT_EQ(std::memcmp(&view.record, &loaded, sizeof loaded), 0);
  view.record.flags = 2;  // bit 1 alone also counts as holding a section
  EXPECT_EQ(parseUrlTableHeader(&view.record, other.data(), other.size()), -91);
  view.record.flags = 1;

  view.unloadParsed();
  EXPECT_EQ(source.useCount, 0u);
  EXPECT_EQ(view.dataPointer, nullptr);
  EXPECT_EQ(view.record.flags, 0);
  EXPECT_EQ(view.record.byteOrder, URLDB_BYTE_ORDER_LITTLE);
  EXPECT_EQ(view.record.header, nullptr);
  EXPECT_EQ(view.record.dataBegin, nullptr);
  EXPECT_EQ(view.record.dataEnd, nullptr);
  EXPECT_EQ(view.record.base, b.data());
  EXPECT_EQ(view.record.size, b.size());
  // The base and size left behind do not count as loaded, so the same record can take another
  // section.
  EXPECT_EQ(parseUrlTableHeader(&view.record, other.data(), other.size()), 0);
}

}  // namespace
}  // namespace urldb::testing
