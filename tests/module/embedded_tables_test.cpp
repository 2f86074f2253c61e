// The table kinds of the database embedded in the module: the values they
// publish, and every key of the signature and URL tables found again by the
// caller SDK's binary searches (and the command's), with absent keys not
// found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "client/signature_table.h"
#include "client/url_table.h"
#include "dbtools/default_database.h"
#include "tests/cli_run.h"
#include "tests/module/loaded_kind.h"

namespace urldb::testing {
namespace {

// Reads the published tables in place and checks them from the inside: the tests walk the entries
// in order, ask the search functions for each key, and derive absent keys from the gaps between
// neighbours. The walks depend on ascending keys, which they assert as they go. Two further tests
// compare totals with the generator's constants and run the lookup command on keys taken from the
// records. Every test ends by checking that nothing is still held.
class EmbeddedTables : public ModuleFixture {
 protected:
  ViewDescriptor loaded(int32_t kind) {
    EXPECT_EQ(host->load(kind), 0u) << kind;
    return descriptorOf(kind);
  }
};

TEST_F(EmbeddedTables, PublishTheShippedVersions) {
  struct Case {
    int32_t kind;
    uint32_t formatVersion, dataVersion;
  };
  for (const Case& c : {Case{URLDB_KIND_SIGNATURES, 4, 2377}, Case{URLDB_KIND_BLOCK_HEADER, 1, 2539},
                        Case{URLDB_KIND_URL_TABLE, 1, 5067}}) {
    SCOPED_TRACE(c.kind);
    const ViewDescriptor d = loaded(c.kind);
    EXPECT_EQ(d.formatVersion, c.formatVersion);
    EXPECT_EQ(d.dataVersion, c.dataVersion);
    EXPECT_EQ(d.loaded, 1u);
  }
  const auto& block = recordOf<BlockHeaderRecord>(descriptorOf(URLDB_KIND_BLOCK_HEADER));
  EXPECT_EQ(block.size, 114u);
  // With a size of 114, this leaves 8 bytes from block3 to the end of the block.
  EXPECT_EQ(block.block3, block.base + 106);
  EXPECT_EQ(block.block1, nullptr);
  EXPECT_EQ(block.block0, nullptr);
  expectNothingHeld();
}

TEST_F(EmbeddedTables, EveryUrlKeyIsFoundAndNoOther) {
  const auto& r = recordOf<UrlTableRecord>(loaded(URLDB_KIND_URL_TABLE));
  const uint64_t count = client::urlRecordCount(r);
  ASSERT_GT(count, 0u);
  // Each record takes 12 bytes, so the data range must be an exact multiple with no partial record
  // at its end.
  EXPECT_EQ(uint64_t(r.dataEnd - r.dataBegin), 12 * count);
  std::set<uint32_t> numbers;
  uint64_t absentChecked = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const client::UrlEntry e = client::urlRecordAt(r, i);
    ASSERT_EQ(client::urlNumberOf(r, e.key), e.number) << i;
    numbers.insert(e.number);
    if (i + 1 < count) {
      const uint64_t next = client::urlRecordAt(r, i + 1).key;
      ASSERT_LT(e.key, next) << i;  // strictly ascending
      // Only a gap wider than 1 has absent keys inside it. For neighbours 10 and 20 the probes are
      // 11 and 15; for 10 and 12 both are 11. Adding half the difference avoids the overflow that
      // summing two large 64-bit keys could cause.
      if (next - e.key > 1) {
        ASSERT_EQ(client::urlNumberOf(r, e.key + 1), std::nullopt) << i;
        ASSERT_EQ(client::urlNumberOf(r, e.key + (next - e.key) / 2), std::nullopt) << i;
        ++absentChecked;
      }
    }
  }
  EXPECT_EQ(numbers.size(), count);  // all distinct
  // Makes sure the gap branch ran at least once; in a table of consecutive keys the absent probes
  // would silently be skipped.
  EXPECT_GT(absentChecked, 0u);
  const uint64_t first = client::urlRecordAt(r, 0).key;
  const uint64_t last = client::urlRecordAt(r, count - 1).key;
  // The guards here and below keep the probe from wrapping: 0 - 1 would become the largest key and
  // UINT64_MAX + 1 would become 0, and neither lies just outside the table.
  if (first > 0) {
    EXPECT_EQ(client::urlNumberOf(r, first - 1), std::nullopt);
  }
  if (last < UINT64_MAX) {
    EXPECT_EQ(client::urlNumberOf(r, last + 1), std::nullopt);
  }
  expectNothingHeld();
}

TEST_F(EmbeddedTables, EverySignatureEntryIsFoundUnderItsKey) {
  const auto& r = recordOf<SignatureTableRecord>(loaded(URLDB_KIND_SIGNATURES));
  ASSERT_GT(r.entryCount, 0u);
  // Moves one key at a time, not one entry: for keys 5, 5, 9 the first range is [0, 2), so the
  // next round starts at entry 2.
  for (uint32_t i = 0; i < r.entryCount;) {
    const client::SignatureEntry e = client::signatureEntryAt(r, i);
    const client::EntryRange range = client::signatureRangeOf(r, e.key);
    // A binary search may land on any of several equal keys; this requires the range to begin at
    // the first of them.
    ASSERT_EQ(range.first, i) << e.key;  // the first entry of its key
    for (uint32_t j = range.first; j < range.last; ++j) {
      const client::SignatureEntry f = client::signatureEntryAt(r, j);
      ASSERT_EQ(f.key, e.key);
      if (j > range.first) {
        // Within one key the offsets ascend, and equal ones are allowed.
        ASSERT_LE(client::signatureEntryAt(r, j - 1).offset, f.offset);
      }
      ASSERT_TRUE(client::signatureItemNumber(r, f.offset).has_value()) << f.offset;
    }
    // The last key has no successor to compare with, and reading at range.last would go past the
    // table.
    if (range.last < r.entryCount) {
      const uint32_t next = client::signatureEntryAt(r, range.last).key;
      ASSERT_LT(e.key, next);
      if (next - e.key > 1) {
        ASSERT_TRUE(client::signatureEntriesOf(r, e.key + 1).empty());
      }
    }
    i = range.last;
  }
  expectNothingHeld();
}

// The embedded database is the generated default one: its tables have the
// shape the generator promises, seen through the published records.
TEST_F(EmbeddedTables, HaveTheDefaultDatabasesShape) {
  namespace db = dbtools::default_db;
  const auto& sig = recordOf<SignatureTableRecord>(loaded(URLDB_KIND_SIGNATURES));
  EXPECT_EQ(sig.entryCount, db::kSignatureEntries);
  EXPECT_EQ(sig.payloadSize, db::kSignaturePayloadSize);
  EXPECT_EQ(sig.stamp, db::kSignatureStamp);
  // Entries may share an offset, so the set counts distinct items rather than entries. Its
  // ascending order is also what the item number check further down relies on.
  std::set<uint32_t> offsets;
  uint32_t keys = 0, mostPerKey = 0;
  for (uint32_t i = 0; i < sig.entryCount;) {
    const client::EntryRange range =
        client::signatureRangeOf(sig, client::signatureEntryAt(sig, i).key);
    ++keys;
    mostPerKey = std::max(mostPerKey, range.last - range.first);
    for (uint32_t j = range.first; j < range.last; ++j) {
      offsets.insert(client::signatureEntryAt(sig, j).offset);
    }
    i = range.last;
  }
  EXPECT_EQ(keys, db::kSignatureDistinctKeys);
  EXPECT_EQ(mostPerKey, db::kSignatureMaxEntriesPerKey);
  EXPECT_EQ(offsets.size(), db::kSignatureItems);
  // Starting from 0 with a strict comparison also requires the first item number to be at least 1.
  uint32_t previous = 0;
  for (const uint32_t offset : offsets) {  // item numbers grow with the offset
    const auto number = client::signatureItemNumber(sig, offset);
    ASSERT_TRUE(number.has_value()) << offset;
    ASSERT_GT(*number, previous) << offset;
    previous = *number;
  }

  const auto& url = recordOf<UrlTableRecord>(loaded(URLDB_KIND_URL_TABLE));
  EXPECT_EQ(url.dataBegin, url.base + db::kUrlTableDataOffset);
  EXPECT_EQ(url.dataEnd, url.base + url.size);
  // Asserted rather than expected, because the loop below reads exactly this many records.
  ASSERT_EQ(client::urlRecordCount(url), db::kUrlTableRecords);
  // The extremes start reversed, so the first record sets both.
  uint32_t low = UINT32_MAX, high = 0;
  for (uint64_t i = 0; i < db::kUrlTableRecords; ++i) {
    const uint32_t n = client::urlRecordAt(url, i).number;
    low = std::min(low, n);
    high = std::max(high, n);
  }
  EXPECT_EQ(low, db::kUrlTableMinNumber);
  EXPECT_EQ(high, db::kUrlTableMaxNumber);
  expectNothingHeld();
}

// urldb lookup finds the embedded tables' first keys.
TEST_F(EmbeddedTables, LookupCommandReadsTheEmbeddedTables) {
  const auto& urls = recordOf<UrlTableRecord>(loaded(URLDB_KIND_URL_TABLE));
  const client::UrlEntry url = client::urlRecordAt(urls, 0);
  const auto& sigs = recordOf<SignatureTableRecord>(loaded(URLDB_KIND_SIGNATURES));
  const client::SignatureEntry sig = client::signatureEntryAt(sigs, 0);

  auto run = [](const std::string& arguments) {
    const CliRun r = runCli(arguments);
    return std::pair(r.exitCode, r.output);
  };
  const auto [urlCode, urlOut] = run("lookup url " + std::to_string(url.key));
  EXPECT_EQ(urlCode, 0) << urlOut;
  // The newline belongs to the match: without it, number 7 would also be found in the text of
  // number 70.
  EXPECT_NE(urlOut.find(": number " + std::to_string(url.number) + "\n"), std::string::npos) << urlOut;
  const auto [sigCode, sigOut] = run("lookup sig " + std::to_string(sig.key));
  EXPECT_EQ(sigCode, 0) << sigOut;
  // rfind with position 0 can match only at the start, so the output must begin with the key.
  EXPECT_EQ(sigOut.rfind("key " + std::to_string(sig.key) + ": ", 0), 0u) << sigOut;
  EXPECT_NE(sigOut.find("  offset " + std::to_string(sig.offset)), std::string::npos) << sigOut;
  expectNothingHeld();
}

}  // namespace
}  // namespace urldb::testing
