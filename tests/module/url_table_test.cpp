// Kind 4 through the real module: the URL table header of section 3 and the
// caller SDK's lookup of a key's number.
#include <gtest/gtest.h>

#include "client/url_table.h"
#include "tests/module/loaded_kind.h"
#include "tests/table_sections.h"

namespace urldb::testing {
namespace {

// Builds URL table sections, loads them through the module in both byte orders and checks what
// comes back. One test applies a single change to a well-formed section and expects either a
// filled view or a refusal with 5000; the other looks up numbers by key in a table that loaded.
// Each pass ends by checking that nothing is still held, so one case cannot affect the next.
class UrlTable : public ModuleFixture {
 protected:
  uint32_t load(Bytes& section, ViewDescriptor* d = nullptr) {
    return loadFrom(3, URLDB_KIND_URL_TABLE, section, d);
  }
};

// The region may end at byte 54 but not beyond: 42 + 13 = 55 is refused, and an empty region loads
// at 54 but not at 55. In the sum case 42 + 0xFFFFFFFF wraps to 41 in 32 bits, which would pass a
// bound of 54, so the sum needs a wider type.
TEST_F(UrlTable, HeaderAndRegionChecks) {
  struct Case {
    const char* name;
    void (*change)(UrlTableSection&);
    bool loads;
  };
  // The sections below hold the header and one record: 54 bytes.
  const Case cases[] = {
      {"well formed", [](UrlTableSection&) {}, true},
      {"41 bytes", [](UrlTableSection& s) { s.records.clear(), s.dataSize = 0, s.size = 41; }, false},
      {"42 bytes, empty region", [](UrlTableSection& s) { s.records.clear(); }, true},
      {"magic", [](UrlTableSection& s) { s.magic = "URSYSURDC"; }, false},
      {"byte 9 is 2", [](UrlTableSection& s) { s.orderByte = 2; }, false},
      {"word at 10", [](UrlTableSection& s) { s.fixed10 = 1; }, false},
      {"word at 12", [](UrlTableSection& s) { s.fixed12 = 0; }, false},
      {"region at the very end", [](UrlTableSection& s) { s.dataOffset = 54, s.dataSize = 0; }, true},
      {"offset one past the end", [](UrlTableSection& s) { s.dataOffset = 55, s.dataSize = 0; }, false},
      {"region one byte too long", [](UrlTableSection& s) { s.dataSize = 13; }, false},
      {"sum beyond 2^32", [](UrlTableSection& s) { s.dataOffset = 42, s.dataSize = 0xFFFFFFFF; }, false},
      {"region inside the header", [](UrlTableSection& s) { s.dataOffset = 0, s.dataSize = 54; }, true},
  };
  for (const Case& c : cases) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
      UrlTableSection s;
      s.big = big;
      s.formatVersion = 0x0102;
      s.records = {{31004, 0x1122334455667788}};
      // Runs after the defaults are set, so a case can override any of them, even clear the
      // record.
      c.change(s);
      Bytes bytes = s.bytes();
      const Bytes before = bytes;
      ViewDescriptor d{};
      ASSERT_EQ(load(bytes, &d), c.loads ? 0u : 5000u);
      EXPECT_EQ(bytes, before);  // never written, in either order
      if (c.loads) {
        EXPECT_EQ(d.formatVersion, 0x0102u);
        EXPECT_EQ(d.dataVersion, 5067u);
        const auto& r = recordOf<UrlTableRecord>(d);
        // A negative offset or size means the case left it unset: the region then starts right
        // after the 42-byte header and holds 12 bytes per record.
        const uint64_t offset = s.dataOffset < 0 ? 42 : uint64_t(s.dataOffset);
        const uint64_t size = s.dataSize < 0 ? 12 * s.records.size() : uint64_t(s.dataSize);
        EXPECT_EQ(r.byteOrder, big ? 4321u : 1234u);
        // The record points into the caller's buffer, so the bytes must outlive the view.
        EXPECT_EQ(r.base, bytes.data());
        EXPECT_EQ(r.size, bytes.size());
        EXPECT_EQ(r.flags, 1u);
        EXPECT_EQ(r.header, bytes.data());
        EXPECT_EQ(r.dataBegin, bytes.data() + offset);
        EXPECT_EQ(r.dataEnd, bytes.data() + offset + size);
      }
      expectNothingHeld();
    }
  }
}

// The keys ascend while the numbers do not. The last two keys have the top bit set, so a signed
// comparison would order them before 3.
TEST_F(UrlTable, LookupFindsEveryKeyInEitherByteOrder) {
  const std::vector<std::pair<uint32_t, uint64_t>> records = {
      {500, 3}, {31004, 10}, {7, 11}, {2247900, 0x8000000000000000}, {9, UINT64_MAX - 1}};
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    UrlTableSection s;
    s.big = big;
    s.records = records;
    // The region is 5 * 12 + 7 = 67 bytes, and the count must still come out as 5.
    s.size = 42 + 12 * records.size() + 7;  // a partial record at the end is ignored
    s.dataSize = 12 * records.size() + 7;
    Bytes bytes = s.bytes();
    ViewDescriptor d{};
    ASSERT_EQ(load(bytes, &d), 0u);
    const auto& r = recordOf<UrlTableRecord>(d);
    ASSERT_EQ(client::urlRecordCount(r), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const auto [number, key] = records[i];
      EXPECT_EQ(client::urlRecordAt(r, i), (client::UrlEntry{number, key}));
      EXPECT_EQ(client::urlNumberOf(r, key), number) << key;
    }
    // These fall below the first key, in the gaps between keys, directly below the two large ones,
    // and above the last.
    for (uint64_t absent : {uint64_t{0}, uint64_t{4}, uint64_t{12}, uint64_t{0x7FFFFFFFFFFFFFFF},
                            UINT64_MAX - 2, UINT64_MAX}) {
      EXPECT_EQ(client::urlNumberOf(r, absent), std::nullopt) << absent;
    }
    expectNothingHeld();
  }
}

}  // namespace
}  // namespace urldb::testing
