// Kind 3: the block header of section 2.
#pragma once

#include "views/database_view.h"

namespace urldb {

class BlockHeaderView final : public DatabaseView {
 public:
  explicit BlockHeaderView(ByteSource& source) : DatabaseView(source) {}

  bool loadParsed() override;
  void unloadParsed() override;
  bool loadRaw() override { return commonLoadRaw(); }
  void unloadRaw() override { commonUnloadRaw(); }
};

}  // namespace urldb
