// Section 7 of the default database: 36 rule trees of synthetic bulk rules
// around the demonstration rules of resources/demonstration.rules (compiled
// by the rule language, rules/demonstration_rules.h), with the record table of
// every rule id they use.
#pragma once

#include <cstdint>
#include <vector>

#include "dbtools/section_encoders.h"

namespace urldb::dbtools {

struct DefaultRuleDatabase {
  std::vector<RuleRecordFields> records;  // ascending by ruleId
  std::vector<NodeRecord> roots;          // entries in their settled order
};

// The trees and records, before encoding. Throws std::logic_error if the
// generator cannot meet its targets (a fault in the generator, not in data).
DefaultRuleDatabase generateDefaultRuleTrees();

// The encoded section.
std::vector<uint8_t> generateDefaultRuleDatabase();

}  // namespace urldb::dbtools
