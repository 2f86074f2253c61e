/*
 * Hands the roots, with each record's rule id and tag, to buildRuleSection and turns a thrown
 * std::exception into false with its message.
 */
#include "rules/filter_section.h"

#include <stdexcept>
#include <vector>

#include "rules/rule_section.h"

namespace urldb::rules {

bool encodeFilterSection(ImportedLists& lists, dbtools::Bytes& out, std::string& error) {
  std::vector<RuleTag> tags;
  tags.reserve(lists.records.size());
  for (const dbtools::RuleRecordFields& r : lists.records) tags.push_back({r.ruleId, r.tag});
  try {
    out = buildRuleSection(std::move(lists.roots), tags);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  // Moving may leave contents behind; clearing makes the roots surely empty.
  lists.roots.clear();
  return true;
}

}  // namespace urldb::rules
