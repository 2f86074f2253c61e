#include "views/bloom_pair_view.h"

namespace urldb {

// The parser of this kind is not built yet: a parsed load fails.
bool BloomPairView::loadParsed() { return false; }

void BloomPairView::unloadParsed() {}

}  // namespace urldb
