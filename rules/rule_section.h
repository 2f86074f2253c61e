// Section 7 from rule trees: the one place that turns trees and rule tags
// into "URSYSRLDB" bytes, for the rule-language compiler and the importers.
//
// The output is what the module itself would write back after loading it:
// every node's entries stand in their settled order (a read and a write
// change nothing), every flag byte has its written value (hasParams,
// leafFlag, hasElse, the entry count, an Exists key as 0 or 1), the key
// table is sorted and without repeats, the record table sorted by ruleId.
// The same input gives the same bytes.
//
// Tags. The record table holds at most 65,535 records. When the rules fit,
// each gets an exact record. Otherwise the builder writes tag ranges (see
// urldb/tag_ranges.h): the marker key joins the key table and one record
// starts each run of consecutive ids, in id order, that share a tag. If the
// runs still exceed 65,535 the build fails: number the rules so that ids
// are grouped by tag.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "dbtools/section_encoders.h"

namespace urldb::rules {

struct RuleTag {
  uint32_t ruleId = 0;
  uint8_t tag = 0;
  bool operator==(const RuleTag&) const = default;
};

struct RuleSectionHeader {
  uint16_t formatVersion = 2;  // the loader takes 1 or 2
  uint16_t dataVersion = 0;
  // Keys of the key table besides the tag-range marker, which the builder
  // adds itself when it writes ranges and refuses here.
  std::vector<uint64_t> keys;
};

// A one-line reason the section cannot be built.
class RuleSectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr size_t kMaxRecords = 65535;
inline constexpr size_t kMaxKeys = 65535;
inline constexpr size_t kMaxRoots = 255;

// The record table for `rules` (any order; an id may be listed again with
// the same tag). `ranges` says whether they are tag ranges. Throws
// RuleSectionError when an id is listed with two tags or the ranges do not
// fit the table.
struct TagRecords {
  std::vector<dbtools::RuleRecordFields> records;  // ascending by ruleId
  bool ranges = false;
};
TagRecords tagRecords(std::span<const RuleTag> rules);

// Brings every node below `root` into the written form described above:
// flag overrides cleared, Exists keys 0 or 1, entries in settled order
// (reached from their given order when that is a level order, as read from
// a section; from ascending key order for large nodes whose entries are not).
// Throws RuleSectionError when a node holds two entries with equal keys,
// a type is outside 1 to 8, or nesting exceeds what the module reads.
void settleTree(dbtools::NodeRecord& root);

// The whole section. Throws RuleSectionError for more than 255 roots, more
// than 65,535 keys, a key equal to the marker, trees but no rule to tag (a
// section without records loads no roots), and for the faults above.
dbtools::Bytes buildRuleSection(std::vector<dbtools::NodeRecord> roots,
                                std::span<const RuleTag> rules,
                                const RuleSectionHeader& header = {});
// The same with the record table already made (by tagRecords, or by the
// compiler's tag table for declarations of whole id ranges).
dbtools::Bytes buildRuleSection(std::vector<dbtools::NodeRecord> roots, const TagRecords& tags,
                                const RuleSectionHeader& header = {});

}  // namespace urldb::rules
