// The default database: all eight sections, generated deterministically
// from a fixed seed, with the header values, counts and sizes listed below.
// The build packs them into the container that the module embeds.
//
// The bulk content is synthetic: random keys, digests and hashes shaped like
// a shipped database (sorted tables, repeated keys, deep rule trees). Beside
// it, section 7 carries the readable demonstration rules of
// resources/demonstration.rules. These functions live in the library
// urldb_default_database, over the tools and the rule language.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace urldb::dbtools {

// The figures each generated section carries. The statistics of
// section_stats.h measure the same figures from the bytes.
namespace default_db {

inline constexpr uint64_t kSeed = 0x75726C6462303031ull;  // "urldb001"

// Section 1: signature table.
inline constexpr uint16_t kSignatureHeaderVersion = 3;
inline constexpr uint16_t kSignatureFormatVersion = 4;
inline constexpr uint32_t kSignatureDataVersion = 2377;
inline constexpr uint64_t kSignatureStamp = 20114;
inline constexpr uint32_t kSignatureEntries = 38197;
inline constexpr uint32_t kSignatureDistinctKeys = 28449;
inline constexpr uint32_t kSignatureMaxEntriesPerKey = 28;
inline constexpr uint32_t kSignatureItems = 6968;
inline constexpr uint32_t kSignaturePayloadSize = 901095;
inline constexpr uint32_t kSignatureSectionSize = 1206709;

// Section 2: block header.
inline constexpr uint16_t kBlockFormatVersion = 1;
inline constexpr uint16_t kBlockDataVersion = 2539;
inline constexpr uint32_t kBlockSectionSize = 114;

// Section 3: URL table.
inline constexpr uint16_t kUrlTableFormatVersion = 1;
inline constexpr uint16_t kUrlTableDataVersion = 5067;
inline constexpr uint32_t kUrlTableDataOffset = 42;
inline constexpr uint32_t kUrlTableRecords = 199518;
inline constexpr uint32_t kUrlTableMinNumber = 31004;
inline constexpr uint32_t kUrlTableMaxNumber = 2247900;
inline constexpr uint32_t kUrlTableSectionSize = 2394258;

// Sections 4 and 5: digest lists.
inline constexpr uint16_t kFilterDataVersion = 8426;
inline constexpr uint8_t kDigestListHashCount = 10;
inline constexpr uint32_t kFirstListDigests = 145914;
inline constexpr uint32_t kFirstListFilterBytes = 273588;
inline constexpr uint32_t kFirstListSectionSize = 583672;
inline constexpr uint32_t kSecondListDigests = 475884;
inline constexpr uint32_t kSecondListFilterBytes = 892282;
inline constexpr uint32_t kSecondListSectionSize = 1903552;
inline constexpr std::array<uint8_t, 4> kFirstListFirstDigest = {0x03, 0x1A, 0x38, 0x15};

// Section 6: grouped filter.
inline constexpr uint32_t kGroupReserved = 0x3A03126F;
inline constexpr uint8_t kGroupCount = 8;
inline constexpr uint8_t kGroupHashCount = 11;
inline constexpr uint32_t kGroupSliceSize = 15642;
inline constexpr std::array<uint32_t, 8> kGroupSizes = {10752, 10753, 10753, 10753,
                                                         10753, 10753, 10753, 10754};
inline constexpr std::array<uint8_t, 8> kGroupTags = {4, 14, 33, 53, 69, 80, 89, 96};
inline constexpr uint32_t kGroupDigests = 86024;
inline constexpr uint32_t kGroupSectionSize = 344157;
inline constexpr std::array<uint8_t, 4> kGroupFirstDigest = {0x00, 0x95, 0xA2, 0x1F};

// Section 7: rule database.
inline constexpr uint16_t kRuleFormatVersion = 2;
inline constexpr uint16_t kRuleDataVersion = 418;
inline constexpr uint32_t kRuleRecords = 567;
inline constexpr uint32_t kRuleRecordsTag4 = 519;
inline constexpr uint32_t kRuleRecordsTag3 = 48;
inline constexpr uint32_t kRuleRoots = 36;
inline constexpr uint32_t kRuleNodes = 26020;
inline constexpr uint32_t kRuleEntries = 27424;
inline constexpr uint32_t kRuleEntriesWithChild = 13717;
inline constexpr uint32_t kRuleMaxDepth = 12;
inline constexpr uint32_t kRuleMaxIdsPerEntry = 2;
inline constexpr uint32_t kRuleSectionSize = 755659;

// Section 8.
inline constexpr uint32_t kTrailerSectionSize = 24;

}  // namespace default_db

using SectionPayloads = std::array<std::vector<uint8_t>, 8>;

// The eight payloads, section id i + 1 at index i. Same bytes on every run.
SectionPayloads generateDefaultSections();

// One section alone (id 1 to 8); section 7 is the most costly.
std::vector<uint8_t> generateDefaultSection(uint32_t sectionId);

// The container of all eight.
std::vector<uint8_t> generateDefaultContainer();

}  // namespace urldb::dbtools
