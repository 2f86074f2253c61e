// Kind 5: the rule database parsed from section 7.
#pragma once

#include "views/database_view.h"

namespace urldb {

class RuleDatabaseView final : public DatabaseView {
 public:
  explicit RuleDatabaseView(ByteSource& source) : DatabaseView(source) {}

  bool loadParsed() override;
  void unloadParsed() override;
  bool loadRaw() override { return commonLoadRaw(); }
  void unloadRaw() override { commonUnloadRaw(); }
};

}  // namespace urldb
