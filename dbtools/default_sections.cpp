// Sections 1 to 6 and 8 of the default database. Section 7 is built in
// default_rule_database.cpp.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "dbtools/container.h"
#include "dbtools/default_database.h"
#include "dbtools/default_rule_database.h"
#include "dbtools/deterministic_random.h"
#include "dbtools/section_encoders.h"

namespace urldb::dbtools {

namespace db = default_db;

namespace {

// Each section draws from its own stream, so changing one leaves the others'
// bytes alone.
DeterministicRandom streamFor(uint32_t sectionId) {
  // The multiplier is odd, so multiplying modulo 2^64 maps different ids to different values, and
  // the XOR keeps them apart. No two ids share a seed.
  return DeterministicRandom(db::kSeed ^ (uint64_t(sectionId) * 0x9E3779B97F4A7C15ull));
}

// `count` distinct random values, in ascending order.
template <class T>
std::vector<T> distinctSorted(size_t count, const auto& draw) {
  std::vector<T> values;
  values.reserve(count);
  // Removing duplicates can leave the vector short, so the outer loop tops it up and sorts again
  // until nothing is lost. It ends only if draw can produce at least count different values.
  while (values.size() < count) {
    while (values.size() < count) values.push_back(draw());
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
  }
  return values;
}

// ---- Section 1 ----------------------------------------------------------

std::vector<uint8_t> signatureTable() {
  // All draws below come from this one stream, so adding, dropping or moving one shifts the values
  // that later steps receive.
  DeterministicRandom rng = streamFor(1);

  // Items back to back, each beginning with a growing number.
  std::vector<uint32_t> sizes(db::kSignatureItems);
  int64_t total = 0;
  for (uint32_t& s : sizes) total += s = uint32_t(rng.between(24, 235));
  // The drawn sizes rarely sum to the payload size, so random items grow or shrink by one byte
  // until they do. The lower bound of 8 keeps room for the 4-byte number that opens an item.
  while (total != db::kSignaturePayloadSize) {
    uint32_t& s = sizes[rng.below(sizes.size())];
    if (total < db::kSignaturePayloadSize && s < 400) {
      ++s;
      ++total;
    } else if (total > db::kSignaturePayloadSize && s > 8) {
      --s;
      --total;
    }
  }
  std::vector<uint8_t> payload;
  payload.reserve(db::kSignaturePayloadSize);
  std::vector<uint32_t> itemOffsets;
  itemOffsets.reserve(sizes.size());
  uint32_t number = 0;
  for (uint32_t size : sizes) {
    // Taken before the item's bytes are appended, so the offset points at its number; the first is
    // 0.
    itemOffsets.push_back(uint32_t(payload.size()));
    // 1, 2, 3, then mostly consecutive with a few gaps.
    number += (number < 3 || rng.chance(800)) ? 1 : uint32_t(rng.between(2, 4));
    ByteSink sink(payload);
    sink.le32(number);
    for (uint32_t i = 4; i < size; ++i) sink.u8(uint8_t(rng.next()));
  }

  // Keys with repeats: every key once, one key the full 28 times, the rest
  // of the entries spread with a bias towards a set of popular keys.
  const std::vector<uint32_t> keys = distinctSorted<uint32_t>(
      db::kSignatureDistinctKeys, [&] { return uint32_t(rng.next()); });
  std::vector<uint32_t> perKey(keys.size(), 1);
  const size_t busiest = rng.below(keys.size());
  perKey[busiest] = db::kSignatureMaxEntriesPerKey;
  // The other 28448 keys have one entry and the busiest has 28, which makes 28449 + 28 - 1 = 28476
  // placed and leaves 9721 to spread.
  uint32_t placed = db::kSignatureDistinctKeys + db::kSignatureMaxEntriesPerKey - 1;
  while (placed < db::kSignatureEntries) {
    // In about three draws of ten the key comes from a popular set of 600, spaced 47 apart: 0, 47,
    // 94 and so on up to 599 * 47 = 28153. That is below the 28449 keys, so the modulo changes
    // nothing at these counts.
    const size_t k = rng.chance(300) ? rng.below(600) * 47 % keys.size() : rng.below(keys.size());
    // Other keys stop at 27 entries, so the busiest key alone reaches the maximum of 28.
    if (k == busiest || perKey[k] >= db::kSignatureMaxEntriesPerKey - 1) continue;
    ++perKey[k];
    ++placed;
  }

  // Offsets: every item named at least once, never twice under one key.
  std::vector<std::vector<uint32_t>> itemsOfKey(keys.size());
  std::vector<size_t> slots;  // one per entry, holding its key index
  slots.reserve(db::kSignatureEntries);
  for (size_t k = 0; k < keys.size(); ++k) slots.insert(slots.end(), perKey[k], k);
  rng.shuffle(slots);
  for (size_t i = 0; i < slots.size(); ++i) {
    std::vector<uint32_t>& items = itemsOfKey[slots[i]];
    // The first 6968 shuffled slots take items 0 to 6967 in turn, which names every item once.
    // Such an item cannot be under its key yet, so the loop below replaces only the random picks
    // that follow.
    uint32_t item = i < itemOffsets.size() ? uint32_t(i) : uint32_t(rng.below(itemOffsets.size()));
    while (std::find(items.begin(), items.end(), item) != items.end()) {
      item = uint32_t(rng.below(itemOffsets.size()));
    }
    items.push_back(item);
  }
  std::vector<SignatureEntry> entries;
  entries.reserve(db::kSignatureEntries);
  for (size_t k = 0; k < keys.size(); ++k) {
    std::vector<uint32_t>& items = itemsOfKey[k];
    // Item offsets grow with the index, so sorting the indices leaves the entries ordered by key
    // and then by offset.
    std::sort(items.begin(), items.end());
    for (uint32_t item : items) entries.push_back({keys[k], itemOffsets[item]});
  }

  const SignatureHeader header{.headerVersion = db::kSignatureHeaderVersion,
                               .formatVersion = db::kSignatureFormatVersion,
                               .dataVersion = db::kSignatureDataVersion,
                               .stamp = db::kSignatureStamp};
  return encodeSignatureTable(header, entries, payload);
}

// ---- Section 2 ----------------------------------------------------------

std::vector<uint8_t> blockHeader() {
  BlockHeaderFields f{.word11 = 0, .word13 = 1, .formatVersion = db::kBlockFormatVersion,
                      .dataVersion = db::kBlockDataVersion};
  // The 8 is the length of the zero-filled block3 passed to the encoder below.
  f.blocks[3] = {kBlockHeaderSize, 8};
  f.blocks[4] = {db::kBlockSectionSize, 0};
  const std::vector<uint8_t> block3(8, 0);
  return encodeBlockHeaderSection(f, ByteOrder::little, block3);
}

// ---- Section 3 ----------------------------------------------------------

std::vector<uint8_t> urlTable() {
  DeterministicRandom rng = streamFor(3);
  // Distinct numbers spanning exactly the range: both ends, and a uniform
  // selection of the values between them.
  std::vector<uint32_t> numbers = {db::kUrlTableMinNumber, db::kUrlTableMaxNumber};
  numbers.reserve(db::kUrlTableRecords);
  uint64_t needed = db::kUrlTableRecords - 2;
  uint64_t remaining = db::kUrlTableMaxNumber - db::kUrlTableMinNumber - 1;
  for (uint32_t v = db::kUrlTableMinNumber + 1; needed > 0; ++v, --remaining) {
    // Selection sampling: a value is taken with probability needed / remaining, at first 199516 /
    // 2216895 or about 9 in 100. Once the two are equal every further value is taken, so the loop
    // finds enough numbers before it reaches the maximum.
    if (rng.below(remaining) < needed) {
      numbers.push_back(v);
      --needed;
    }
  }
  // The numbers were collected in ascending order and the keys are sorted, so without this shuffle
  // numbers would rise along with keys.
  rng.shuffle(numbers);
  const std::vector<uint64_t> keys =
      distinctSorted<uint64_t>(db::kUrlTableRecords, [&] { return rng.next(); });
  std::vector<UrlRecord> records(db::kUrlTableRecords);
  for (size_t i = 0; i < records.size(); ++i) records[i] = {numbers[i], keys[i]};
  const UrlTableHeaderFields f{.formatVersion = db::kUrlTableFormatVersion,
                               .dataVersion = db::kUrlTableDataVersion,
                               .dataOffset = db::kUrlTableDataOffset};
  return encodeUrlTable(f, ByteOrder::little, records);
}

// ---- Sections 4 to 6 ----------------------------------------------------

// Random 4-byte digests; `first`, when given, replaces the first one.
std::vector<uint8_t> randomDigests(DeterministicRandom& rng, uint32_t count,
                                   const std::array<uint8_t, 4>* first) {
  std::vector<uint8_t> digests(size_t(count) * 4);
  for (size_t i = 0; i < digests.size(); i += 4) {
    const uint32_t v = uint32_t(rng.next() >> 32);
    // Shifting out the bytes, lowest first, gives the same digests whatever the byte order of the
    // build machine.
    for (size_t b = 0; b < 4; ++b) digests[i + b] = uint8_t(v >> (8 * b));
  }
  // The replaced digest has already been drawn, so the digests after it are the same with or
  // without a given first one.
  if (first && count > 0) std::copy(first->begin(), first->end(), digests.begin());
  return digests;
}

std::vector<uint8_t> digestList(uint32_t sectionId, uint32_t count, uint32_t filterBytes,
                                const std::array<uint8_t, 4>* first) {
  DeterministicRandom rng = streamFor(sectionId);
  const DigestListHeader h{.format = 2, .dataVersion = db::kFilterDataVersion,
                           .hashCount = db::kDigestListHashCount, .filterBytes = filterBytes,
                           .digestSize = 4};
  // The filter size travels only as a header field; the body is the digests. For section 4 that is
  // 145914 * 4 = 583656 bytes, 16 less than the section size.
  return encodeDigestList(h, randomDigests(rng, count, first));
}

std::vector<uint8_t> groupFilter() {
  DeterministicRandom rng = streamFor(6);
  GroupFilterHeaderFields f{.format = 2, .dataVersion = db::kFilterDataVersion,
                            .reserved = db::kGroupReserved, .digestSize = 4,
                            .groupCount = db::kGroupCount, .sliceSize = db::kGroupSliceSize,
                            .groupSizes = db::kGroupSizes, .groupTags = db::kGroupTags};
  f.groupHashCounts.fill(db::kGroupHashCount);
  // The digest total must stay the sum of the group sizes: 10752 + 6 * 10753 + 10754 = 86024.
  return encodeGroupFilter(f, randomDigests(rng, db::kGroupDigests, &db::kGroupFirstDigest));
}

// ---- Section 8 ----------------------------------------------------------

std::vector<uint8_t> trailer() {
  std::vector<uint8_t> out;
  ByteSink sink(out);
  sink.text("DRS_");
  sink.text("urldb generated");
  // The padding depends on what was written before it. Texts longer than the section size would
  // wrap this unsigned difference to a huge count.
  sink.zeros(db::kTrailerSectionSize - out.size());
  return out;
}

}  // namespace

std::vector<uint8_t> generateDefaultSection(uint32_t sectionId) {
  switch (sectionId) {
    case 1: return signatureTable();
    case 2: return blockHeader();
    case 3: return urlTable();
    case 4: return digestList(4, db::kFirstListDigests, db::kFirstListFilterBytes,
                              &db::kFirstListFirstDigest);
    case 5: return digestList(5, db::kSecondListDigests, db::kSecondListFilterBytes, nullptr);
    case 6: return groupFilter();
    case 7: return generateDefaultRuleDatabase();
    case 8: return trailer();
    default: throw std::out_of_range("no section " + std::to_string(sectionId));
  }
}

SectionPayloads generateDefaultSections() {
  SectionPayloads payloads;
  // Sections share no random stream, so the order of these calls does not affect their bytes.
  for (uint32_t id = 1; id <= 8; ++id) payloads[id - 1] = generateDefaultSection(id);
  return payloads;
}

std::vector<uint8_t> generateDefaultContainer() {
  return packContainer(generateDefaultSections());
}

}  // namespace urldb::dbtools
