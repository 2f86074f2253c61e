// The expect lines of compiled rules, matched through the module: the
// module loads the new rule section as `urldb match --container` loads a
// container's, and each URL is decomposed by the SDK and matched over every
// root (rules/expectation_check.h judges the answers).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rules/diagnostics.h"
#include "rules/syntax_tree.h"

namespace urldb::cli {

// Reports every expect line that `ruleSection` does not bear out in
// `diagnostics`. Returns "", or one line saying why the lines could not be
// checked (the module at `modulePath` did not load, start, or take the
// section). Loads nothing when there are no expect lines.
std::string checkExpectationsThroughModule(const std::string& modulePath, std::span<const uint8_t> ruleSection,
                                           const std::vector<rules::Expectation>& expectations,
                                           rules::Diagnostics& diagnostics);

}  // namespace urldb::cli
