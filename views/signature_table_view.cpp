#include "views/signature_table_view.h"

namespace urldb {

// The parser of this kind is not built yet: a parsed load fails.
bool SignatureTableView::loadParsed() { return false; }

void SignatureTableView::unloadParsed() {}

}  // namespace urldb
