#include "views/group_filter_view.h"

namespace urldb {

// The parser of this kind is not built yet: a parsed load fails.
bool GroupFilterView::loadParsed() { return false; }

void GroupFilterView::unloadParsed() {}

}  // namespace urldb
