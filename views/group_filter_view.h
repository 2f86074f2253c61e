// Kind 2: the grouped Bloom filter bank built from section 6.
#pragma once

#include "views/database_view.h"

namespace urldb {

class GroupFilterView final : public DatabaseView {
 public:
  explicit GroupFilterView(ByteSource& source) : DatabaseView(source) {}

  bool loadParsed() override;
  void unloadParsed() override;
  bool loadRaw() override { return commonLoadRaw(); }
  void unloadRaw() override { commonUnloadRaw(); }
};

}  // namespace urldb
