// Rule trees back into the rule language: what `urldb decompile` prints.
//
// The text compiles back to the same section 7, byte for byte, whenever the
// section is in the form the compiler writes (rule_section.h): entries in
// their settled order, flag bytes as the writer writes them, keys sorted
// once, records sorted by ruleId and nothing after the last root. Of any
// other section that loads, it gives that written form, which loads into
// the same trees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbtools/section_encoders.h"

namespace urldb::rules {

struct DecompileInput {
  uint16_t formatVersion = 2;
  uint16_t dataVersion = 0;
  std::vector<uint64_t> keys;                      // the key table, marker included
  std::vector<dbtools::RuleRecordFields> records;  // ascending by ruleId, distinct
  std::vector<dbtools::NodeRecord> roots;          // entries in stored order
  std::string origin;                              // named in the opening comment
};

// The whole database as rules; with `root`, only that tree, with the header
// and the tags of the ids it holds.
std::string decompile(const DecompileInput& input, std::optional<size_t> root = std::nullopt);

}  // namespace urldb::rules
