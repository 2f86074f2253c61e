#include "views/url_table_view.h"

namespace urldb {

// The parser of this kind is not built yet: a parsed load fails.
bool UrlTableView::loadParsed() { return false; }

void UrlTableView::unloadParsed() {}

}  // namespace urldb
