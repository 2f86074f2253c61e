// Kind 5: the rule database parsed from section 7.
//
// Loaded, the view publishes its ::RuleDatabase as dataPointer and keeps
// the section acquired until unloadParsed; unloaded, it holds neither.
#pragma once

#include "urldb/abi.h"
#include "views/database_view.h"

namespace urldb {

class RuleDatabaseView final : public DatabaseView {
 public:
  explicit RuleDatabaseView(ByteSource& source) : DatabaseView(source) {}

  bool loadParsed() override;
  void unloadParsed() override;
  bool loadRaw() override { return commonLoadRaw(); }
  void unloadRaw() override { commonUnloadRaw(); }

  ::RuleDatabase* database = nullptr;
};

}  // namespace urldb
