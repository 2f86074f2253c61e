#include "views/block_header_view.h"

namespace urldb {

// The parser of this kind is not built yet: a parsed load fails.
bool BlockHeaderView::loadParsed() { return false; }

void BlockHeaderView::unloadParsed() {}

}  // namespace urldb
