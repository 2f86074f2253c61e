// Reading rule tree node records on the tools' side: the inverse of
// appendNodeRecord, the layout of a whole "URSYSRLDB" section, and
// comparisons of two trees' entry orders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dbtools/section_encoders.h"

namespace urldb::dbtools {

// Deepest nesting read, as the module bounds it.
inline constexpr uint32_t kMaxRecordNesting = 256;

// Decodes one node record at `cursor` (advanced past it): entries in stored
// order, hasParams, leafFlag and hasElse as stored. Empty when the bytes
// end early, a type is outside 1 to 8 or nesting exceeds the bound.
std::optional<NodeRecord> decodeNodeRecord(std::span<const uint8_t> bytes, size_t& cursor);

// Where a section's root records begin, and how many there are. Empty
// when the header or tables are incomplete or the magic is wrong. A
// recordCount of 0 means the loader reads no roots: rootCount 0.
struct RuleSectionLayout {
  size_t rootsOffset = 0;  // bytes before it: header, tables, rootCount
  uint8_t rootCount = 0;
};
std::optional<RuleSectionLayout> ruleSectionLayout(std::span<const uint8_t> section);

struct TreeCounts {
  uint64_t nodes = 0;
  uint64_t entries = 0;
};
TreeCounts countTree(const NodeRecord& root);

// Nodes of `stored` whose entries come in another key order in `written`
// (the same tree written back). Nodes are paired through their parents'
// keys and else links; only nodes with two or more entries can differ.
uint64_t countReorderedNodes(const NodeRecord& stored, const NodeRecord& written);

}  // namespace urldb::dbtools
