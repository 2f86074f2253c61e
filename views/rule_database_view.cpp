#include "views/rule_database_view.h"

namespace urldb {

// The parser of this kind is not built yet: a parsed load fails.
bool RuleDatabaseView::loadParsed() { return false; }

void RuleDatabaseView::unloadParsed() {}

}  // namespace urldb
