#include "rules/filter_section.h"

#include <stdexcept>

#include "dbtools/entry_order.h"

namespace urldb::rules {

bool encodeFilterSection(ImportedLists& lists, dbtools::Bytes& out, std::string& error) {
  if (lists.records.size() > 0xFFFF) {
    error = "more than 65535 rules";
    return false;
  }
  try {
    for (dbtools::NodeRecord& root : lists.roots) dbtools::settleEntryOrder(root);
    dbtools::RuleDatabaseHeader header;
    out = dbtools::encodeRuleDatabase(header, {}, lists.records, lists.roots);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace urldb::rules
