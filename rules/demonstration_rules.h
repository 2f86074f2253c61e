// The demonstration rules of the default database, written in the rule
// language in resources/demonstration.rules, with the URLs each must and
// must not hit ("expect" lines). The build carries the file's text, so
// nothing is read at run time.
#pragma once

#include <string_view>
#include <vector>

#include "dbtools/section_encoders.h"
#include "rules/rule_section.h"
#include "rules/syntax_tree.h"

namespace urldb::rules {

inline constexpr const char* kDemonstrationRulesName = "resources/demonstration.rules";

std::string_view demonstrationRulesText();

struct DemonstrationRules {
  std::vector<dbtools::NodeRecord> roots;  // as compiled, entries in source order
  std::vector<RuleTag> tags;               // ascending by ruleId
  std::vector<Expectation> expectations;
};

// The file compiled once. Throws std::logic_error with the compiler's
// messages when it does not compile (a fault of the build, not of data).
const DemonstrationRules& demonstrationRules();

}  // namespace urldb::rules
