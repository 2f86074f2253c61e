// Kind 0 through the real module: the signature table of section 1 and of a
// file loaded through 19703, and the caller SDK's lookups over it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "client/signature_table.h"
#include "tests/module/loaded_kind.h"
#include "tests/table_sections.h"

namespace urldb::testing {
namespace {

namespace fs = std::filesystem;
using client::SignatureEntry;

class SignatureTable : public ModuleFixture {
 protected:
  // The published record points into the section's own bytes, so the caller's buffer has to stay
  // alive and unresized while the view is in use.
  uint32_t load(Bytes& section, ViewDescriptor* d = nullptr) {
    return loadFrom(1, URLDB_KIND_SIGNATURES, section, d);
  }
  // The process id and test name keep parallel runs apart. Only the directory is created, so a
  // path that is not written afterwards is a missing file.
  fs::path tempPath(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() /
                         ("urldb_sig_" + std::to_string(::getpid()) + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    dirs_.push_back(dir);
    return dir / name;
  }
  // The stream is a temporary, flushed and closed at the end of the statement, so the file is
  // complete before a load opens it.
  static void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
  }
  // The files stay in place until the base fixture's own teardown has run.
  void TearDown() override {
    ModuleFixture::TearDown();
    for (const auto& d : dirs_) fs::remove_all(d);
  }

 private:
  std::vector<fs::path> dirs_;
};

// The body's two forms: exactly 4 bytes holding a count of 0, or at least 13
// bytes with room for the entries and at least one payload byte.
TEST_F(SignatureTable, BodyLengthDecidesTheForm) {
  struct Case {
    const char* name;
    int64_t entryCount;  // as written
    size_t entries;      // entries actually present
    size_t payload;
    bool loads;
    uint32_t payloadSize;
  };
  // The header takes 34 bytes, and a body is 4 + 8 * entries + payload bytes long. Count 1 with
  // one entry and no payload gives 12 and is refused; one payload byte makes it 13 and it loads.
  // Two entries need at least 4 + 16 + 1 = 21. A count of 0xFFFFFFFF would need over 34 billion
  // bytes where the body has 24.
  const Case cases[] = {
      {"empty form", 0, 0, 0, true, 0},
      {"body of 3 bytes", 0, 0, 0, false, 0},  // cut below
      {"body of 5 bytes", 0, 0, 1, false, 0},
      {"body of 12 bytes, count 0", 0, 0, 8, false, 0},
      {"body of 12 bytes, count 1", 1, 1, 0, false, 0},
      {"body of 13 bytes, count 0", 0, 0, 9, true, 9},
      {"body of 13 bytes, count 1", 1, 1, 1, true, 1},
      {"two entries, no payload", 2, 2, 0, false, 0},
      {"two entries, one payload byte", 2, 2, 1, true, 1},
      {"count far beyond the body", 0xFFFFFFFF, 0, 20, false, 0},
      {"empty form with a non-zero count", 1, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignatureSection s;
    for (size_t i = 0; i < c.entries; ++i) s.entries.push_back({uint32_t(i), 0});
    s.payload.assign(c.payload, 0x5A);
    s.entryCount = c.entryCount;
    Bytes bytes = s.bytes();
    // 34 header bytes and 3 of the count's 4: a body too short to hold even its count.
    if (std::string(c.name) == "body of 3 bytes") bytes.resize(37);
    const Bytes before = bytes;
    ViewDescriptor d{};
    ASSERT_EQ(load(bytes, &d), c.loads ? 0u : 5000u);
    EXPECT_EQ(bytes, before);  // the section is never written
    if (c.loads) {
      const auto& r = recordOf<SignatureTableRecord>(d);
      EXPECT_EQ(r.payloadSize, c.payloadSize);
      // A count of 0 does not by itself mean the empty form. The 4-byte body publishes entry size
      // 0 and null pointers, while the 13-byte body with count 0 publishes entry size 8 and both
      // pointers at byte 38, since its table takes no room.
      const bool empty = std::string(c.name) == "empty form";
      EXPECT_EQ(r.entryCount, uint32_t(c.entries));
      EXPECT_EQ(r.entrySize, empty ? 0u : 8u);
      EXPECT_EQ(r.entryTable, empty ? nullptr : bytes.data() + 38);
      EXPECT_EQ(r.payload, empty ? nullptr : bytes.data() + 38 + 8 * c.entries);
    }
    expectNothingHeld();
  }
}

TEST_F(SignatureTable, HeaderChecks) {
  struct Case {
    const char* name;
    void (*change)(SignatureSection&);
    bool loads;
  };
  // Each row changes at most one field of a section that otherwise loads, so a refusal can be put
  // down to that field. 0x0300 and 0x0400 are the accepted values 3 and 4 with their bytes
  // swapped: reading the header in the wrong byte order would let them through.
  const Case cases[] = {
      {"well formed", [](SignatureSection&) {}, true},
      {"magic", [](SignatureSection& s) { s.magic = "RULDBBSIH"; }, false},
      {"byte 9", [](SignatureSection& s) { s.reservedByte = 1; }, false},
      {"reserved word at 10", [](SignatureSection& s) { s.reserved10 = 0x01000000; }, false},
      {"reserved word at 14", [](SignatureSection& s) { s.reserved14 = 1; }, false},
      {"headerVersion 2", [](SignatureSection& s) { s.headerVersion = 2; }, false},
      {"headerVersion 0x0300", [](SignatureSection& s) { s.headerVersion = 0x0300; }, false},
      {"formatVersion 1", [](SignatureSection& s) { s.formatVersion = 1; }, false},
      {"formatVersion 2", [](SignatureSection& s) { s.formatVersion = 2; }, true},
      {"formatVersion 3", [](SignatureSection& s) { s.formatVersion = 3; }, true},
      {"formatVersion 4", [](SignatureSection& s) { s.formatVersion = 4; }, true},
      {"formatVersion 5", [](SignatureSection& s) { s.formatVersion = 5; }, false},
      {"formatVersion 0x0400", [](SignatureSection& s) { s.formatVersion = 0x0400; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignatureSection s;
    c.change(s);
    Bytes bytes = s.bytes();
    ViewDescriptor d{};
    ASSERT_EQ(load(bytes, &d), c.loads ? 0u : 5000u);
    if (c.loads) {
      EXPECT_EQ(d.formatVersion, s.formatVersion);
    }
    expectNothingHeld();
  }
}

// The header is big-endian and the body little-endian.
TEST_F(SignatureTable, PublishesHeaderInHostOrderAndLocatesTheBody) {
  SignatureSection s;
  // Left at 0 here and written by hand below, so that the expected byte order does not rest on the
  // section builder.
  s.dataVersion = 0;
  s.stamp = 0x0102030405060708;
  s.entries.resize(38197);
  s.payload = {7, 0, 0, 0};
  Bytes bytes = s.bytes();
  // Most significant byte first: 0x0949 is 9 * 256 + 73 = 2377.
  const uint8_t dataVersionBytes[] = {0x00, 0x00, 0x09, 0x49};
  std::memcpy(bytes.data() + 22, dataVersionBytes, 4);
  const uint8_t countBytes[] = {0x35, 0x95, 0x00, 0x00};
  ASSERT_EQ(std::memcmp(bytes.data() + 34, countBytes, 4), 0);

  const uint64_t allocationsBefore = host->counters().callsOf(URLDB_HOST_ALLOC);
  ViewDescriptor d{};
  ASSERT_EQ(load(bytes, &d), 0u);
  // The view's own block is the only allocation: the body is used in place.
  if (auditedHost()) {
    EXPECT_EQ(host->counters().callsOf(URLDB_HOST_ALLOC) - allocationsBefore, 1u);
  }
  EXPECT_EQ(d.formatVersion, 4u);
  EXPECT_EQ(d.dataVersion, 2377u);
  EXPECT_EQ(d.loaded, 1u);
  EXPECT_EQ(d.rawSize, 0u);
  const auto& r = recordOf<SignatureTableRecord>(d);
  EXPECT_EQ(std::string(r.magic, 9), "RULDBBSIG");
  EXPECT_EQ(r.headerVersion, 3);
  EXPECT_EQ(r.formatVersion, 4);
  EXPECT_EQ(r.dataVersion, 2377u);
  EXPECT_EQ(r.stamp, 0x0102030405060708u);
  EXPECT_EQ(r.entryCount, 38197u);
  EXPECT_EQ(r.entrySize, 8u);
  EXPECT_EQ(r.entryTable, bytes.data() + 38);
  EXPECT_EQ(r.payload, bytes.data() + 38 + 8 * 38197);
  EXPECT_EQ(r.payloadSize, 4u);
  EXPECT_EQ(r.reserved3, nullptr);
  EXPECT_EQ(r.reserved4, 0u);
  EXPECT_EQ(host->counters().sectionsOutstanding(1), 1);
  expectNothingHeld();
}

TEST_F(SignatureTable, FileGivesTheSameRecordAsTheSection) {
  SignatureSection s;
  s.formatVersion = 3;
  s.dataVersion = 77;
  s.stamp = 99;
  s.entries = {{5, 0}, {5, 4}, {9, 8}};
  s.payload = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  Bytes bytes = s.bytes();
  const fs::path file = tempPath("signatures.bin");
  writeFile(file, bytes);

  ViewDescriptor fromSection{};
  ASSERT_EQ(load(bytes, &fromSection), 0u);
  // Copied by value, because the view behind the descriptor is unloaded in the next step.
  const SignatureTableRecord a = recordOf<SignatureTableRecord>(fromSection);
  ASSERT_EQ(host->unload(URLDB_KIND_SIGNATURES), 0u);

  // With the section gone from the host, the second record can only come from the file.
  host->removeSection(1);
  ASSERT_EQ(host->loadFile(URLDB_KIND_SIGNATURES, file.string()), 0u);
  const ViewDescriptor fromFile = descriptorOf(URLDB_KIND_SIGNATURES);
  const SignatureTableRecord b = recordOf<SignatureTableRecord>(fromFile);
  EXPECT_EQ(fromFile.formatVersion, fromSection.formatVersion);
  EXPECT_EQ(fromFile.dataVersion, fromSection.dataVersion);
  EXPECT_EQ(host->counters().callsOf(URLDB_HOST_FILE_READ), 1u);

  // Equal field by field; the pointers at the same places of their bytes.
  const uint8_t* fileBase = b.entryTable - 38;
  // The whole file has to be in memory ahead of and behind the table, header included.
  EXPECT_EQ(std::memcmp(fileBase, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(b.payload - fileBase, a.payload - bytes.data());
  // The records point into different buffers, so their addresses differ by nature. With the
  // pointers cleared in copies, one memcmp covers the remaining fields, reserved ones too.
  SignatureTableRecord a2 = a, b2 = b;
  a2.entryTable = b2.entryTable = nullptr;
  a2.payload = b2.payload = nullptr;
  EXPECT_EQ(std::memcmp(&a2, &b2, sizeof a2), 0);
  EXPECT_EQ(client::signatureEntriesOf(b, 5),
            (std::vector<SignatureEntry>{{5, 0}, {5, 4}}));
  expectNothingHeld();
}

// A replacing file load reads its own path, even while a descriptor of the
// replaced file view is held; that view keeps its record and file bytes
// until the descriptor is released, and they are freed with it.
TEST_F(SignatureTable, AReplacingFileLoadReadsItsPathWhileTheOldFileIsHeld) {
  SignatureSection first;
  first.dataVersion = 1;
  first.entries = {{1, 0}};
  first.payload = {1, 0, 0, 0};
  SignatureSection second = first;
  second.dataVersion = 2;
  const fs::path a = tempPath("a.bin");
  const fs::path b = tempPath("b.bin");
  writeFile(a, first.bytes());
  writeFile(b, second.bytes());

  ASSERT_EQ(host->loadFile(URLDB_KIND_SIGNATURES, a.string()), 0u);
  const uint64_t oneLoad = host->liveAllocations();
  ViewDescriptor fromA{};
  fromA.descriptorVersion = 3;
  ASSERT_EQ(host->acquire(URLDB_KIND_SIGNATURES, &fromA), 0u);

  // a.bin comes round again while a view of its first load is still held, which would expose a
  // load that reused the held bytes.
  const fs::path* order[] = {&b, &a, &b};
  uint32_t expected[] = {2, 1, 2};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(order[i]->string());
    ASSERT_EQ(host->loadFile(URLDB_KIND_SIGNATURES, order[i]->string()), 0u);
    EXPECT_EQ(descriptorOf(URLDB_KIND_SIGNATURES).dataVersion, expected[i]);
    // The held view's record and bytes stay readable; the unheld replaced
    // ones are gone: two loads' worth is held, and the held view's set-aside
    // file lend, with one registry between them.
    const auto& held = recordOf<SignatureTableRecord>(fromA);
    EXPECT_EQ(held.dataVersion, 1u);
    EXPECT_EQ(client::signatureEntriesOf(held, 1), (std::vector<SignatureEntry>{{1, 0}}));
    // One load leaves the registry, a view and its file block. Here there are one registry, two
    // views, two file blocks and the set-aside lend: 6 blocks against 3 for one load. The lend
    // takes the place of the second registry that doubling counts.
    EXPECT_EQ(host->liveAllocations(), 2 * oneLoad);
  }
  EXPECT_EQ(host->counters().callsOf(URLDB_HOST_FILE_READ), 4u);
  // Releasing the old view's descriptor leaves just what one load holds: the current view's blocks
  // and the registry.
  ASSERT_EQ(host->release(&fromA), 0u);
  EXPECT_EQ(host->liveAllocations(), oneLoad);
  EXPECT_EQ(host->counters().filesOpened.load(), host->counters().filesClosed.load());
  expectNothingHeld();
}

// Every unusable file answers 5000 and leaves nothing held: no memory, no
// open handle, no kind 0.
TEST_F(SignatureTable, UnusableFilesAreRefused) {
  SignatureSection s;
  s.entries = {{1, 0}};
  s.payload = {1, 0, 0, 0};
  const Bytes good = s.bytes();
  const fs::path empty = tempPath("empty.bin");
  writeFile(empty, {});
  const fs::path truncated = tempPath("truncated.bin");
  // Of the 50 bytes, 40 remain: 34 of header, the count of 1, and 2 of the first entry's 8 bytes.
  writeFile(truncated, Bytes(good.begin(), good.begin() + 40));
  const fs::path valid = tempPath("valid.bin");
  writeFile(valid, good);
  const fs::path directory = tempPath("directory");
  fs::create_directories(directory);

  struct Case {
    const char* name;
    fs::path path;
    uint64_t readLimit;
  };
  const Case cases[] = {
      {"missing path", tempPath("absent.bin"), UINT64_MAX},
      {"directory", directory, UINT64_MAX},
      {"empty file", empty, UINT64_MAX},
      {"truncated file", truncated, UINT64_MAX},
      {"short read", valid, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host->limitFileReads(c.readLimit);
    EXPECT_EQ(host->loadFile(URLDB_KIND_SIGNATURES, c.path.string()), 5000u);
    // The limit outlasts the load; left at 10 bytes, it would spoil the load of the valid file
    // after the loop.
    host->clearFileReadLimit();
    ViewDescriptor d{};
    d.descriptorVersion = 1;
    EXPECT_EQ(host->acquire(URLDB_KIND_SIGNATURES, &d), 5000u);
    expectNothingHeld();
  }
  // The same source then reads a good file.
  EXPECT_EQ(host->loadFile(URLDB_KIND_SIGNATURES, valid.string()), 0u);
  expectNothingHeld();
}

TEST_F(SignatureTable, LookupFindsEveryEntryOfAKey) {
  SignatureSection s;
  // Sorted by key, with runs of equal keys and offsets shared between keys. 0xFFFFFFFF is the
  // largest key, so a search that looked for key + 1 to find the end of a run would wrap to 0.
  s.entries = {{2, 0}, {2, 4}, {2, 8}, {7, 4}, {9, 0}, {9, 12}, {0xFFFFFFFF, 8}};
  s.payload = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0};
  Bytes bytes = s.bytes();
  ViewDescriptor d{};
  ASSERT_EQ(load(bytes, &d), 0u);
  const auto& r = recordOf<SignatureTableRecord>(d);

  struct Case {
    uint32_t key;
    std::vector<uint32_t> offsets;
  };
  // Key 9 still lists offset 12, whose item does not fit the payload: the lookup does not check
  // offsets.
  const Case cases[] = {
      {0, {}}, {2, {0, 4, 8}}, {3, {}}, {7, {4}}, {9, {0, 12}}, {10, {}}, {0xFFFFFFFF, {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<uint32_t> offsets;
    for (const auto& e : client::signatureEntriesOf(r, c.key)) {
      EXPECT_EQ(e.key, c.key);
      offsets.push_back(e.offset);
    }
    EXPECT_EQ(offsets, c.offsets);
  }
  // Items are bounded by the payload: 15 bytes, the last item cut short.
  EXPECT_EQ(client::signatureItemNumber(r, 8), 3u);
  // 12 + 4 = 16 exceeds the 15 bytes, so there is no number, though 3 bytes can still be had.
  EXPECT_EQ(client::signatureItemNumber(r, 12), std::nullopt);
  // An item need not be aligned. 11 + 4 = 15 ends exactly at the payload's end, and the 6 in the
  // second byte counts 6 * 256.
  EXPECT_EQ(client::signatureItemNumber(r, 11), 0x0600u);  // bytes 0, 6, 0, 0
  EXPECT_EQ(client::signatureItemRest(r, 12)->size(), 3u);
  EXPECT_EQ(client::signatureItemRest(r, 15), std::nullopt);
  EXPECT_EQ(client::signatureItemBytes(r, 0, 15)->size(), 15u);
  // In 32-bit arithmetic 0xFFFFFFFF + 2 wraps to 1 and would pass for in range.
  EXPECT_EQ(client::signatureItemBytes(r, 0xFFFFFFFF, 2), std::nullopt);
  expectNothingHeld();
}

}  // namespace
}  // namespace urldb::testing
