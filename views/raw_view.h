// Kinds 6, 7 and 8: the raw bytes of sections 8, 4 and 5. No parsed mode.
#pragma once

#include "views/database_view.h"

namespace urldb {

class RawView final : public DatabaseView {
 public:
  explicit RawView(ByteSource& source) : DatabaseView(source) {}

  bool loadParsed() override { return false; }
  void unloadParsed() override {}
  bool loadRaw() override { return commonLoadRaw(); }
  void unloadRaw() override { commonUnloadRaw(); }
};

}  // namespace urldb
